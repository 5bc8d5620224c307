// Access that ends with what granted it, over HTTP on this test's server and
// on a second server on the same database: an issue's comments and side rows
// move with it, people who leave a project (or lose their account) lose its
// follows, assistant places and mail, contact details go only to those who
// share a project, open-API tokens end with the grant, a user's open
// websockets close when the user's access ends, the guesses at one-time codes
// are counted for all servers, and the operation records keep no one-time
// value and lose no record beside one the database refuses.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "global/config.hpp"
#include "middleware/record_queue.hpp"
#include "service/shared/clock.hpp"
#include "service/account/jwt.hpp"
#include "service/shared/change_feed.hpp"
#include "service/mail/mail_notify.hpp"
#include "mail_api_fixture.hpp"
#include "support/api/second_server.hpp"
#include "support/http_client.hpp"
#include "support/orm_db.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

std::string S(std::uint64_t id) { return std::to_string(id); }
// A member's text; "(none)" when it is missing or no text.
std::string Text(const boost::json::object& o, const char* key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : "(none)";
}

// Each test changes something through this test's server, the administrator's API or SQL, then
// looks at the effect on one or both servers. Mail delivery is switched on and the change feed
// runs for the whole test. The second server is not started here: other_ stays null until a test
// calls StartOther, so requests to server 1 need that call first.
class AccessEnds : public MailApiTest {
 protected:
  void SetUp() override {
    // The macro leaves SetUp when the base fixture failed, so nothing below runs against a
    // half-built server or database.
    ASSERT_NO_FATAL_FAILURE(MailApiTest::SetUp());
    service::SetNotifyDelivery(service::NotifyDelivery::kMail);
    service::WatchSessionChanges();
    service::StartChangeFeed();
    admin_ = SignIn(kAdminName);
  }
  void TearDown() override {
    // The second server goes first, while the feed, the database and the base fixture it was
    // started on are still there. The delivery mode is set back so that later tests do not inherit
    // kMail.
    other_.reset();
    service::StopChangeFeed();
    service::SetNotifyDelivery(service::NotifyDelivery::kByMode);
    MailApiTest::TearDown();
  }

  // The second server; start it once the fixture's users and projects exist
  // (it loads its caches when it starts).
  void StartOther() {
    other_ = std::make_unique<SecondServer>();
    // Start answers with an error text, and "" means success; comparing with "" puts the reason
    // into the failure message.
    ASSERT_EQ(other_->Start(tdb_), "");
  }

  // One request on this test's server (0) or on the second one (1).
  ApiResponse On(int server, const std::string& method, const std::string& target, const std::string& token,
                 const std::string& body = "") {
    // Server 0 goes through the fixture's own Call. Any other number goes to the second server,
    // where the headers have to be put together here; an empty token sends no x-jwt header at all,
    // which makes the request anonymous.
    if (server == 0) return Call(method, target, token, body);
    Headers headers;
    if (!token.empty()) headers.emplace_back("x-jwt", token);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return ToApiResponse(other_->client().Send(method, target, headers, body));
  }
  // "" when the request is answered with success, else its refusal's message.
  std::string Answer(int server, const std::string& method, const std::string& target, const std::string& token,
                     const std::string& body = "") {
    ApiResponse r = On(server, method, target, token, body);
    // Success needs both the HTTP status and the code inside the body to be 200. The last line
    // always yields a text that is not empty, so a refusal without a message cannot be taken for
    // success.
    if (r.status == 200 && r.ret() == 200) return "";
    if (!r.msg().empty()) return r.msg();
    return "status " + std::to_string(r.status) + ": " + r.body;
  }
  std::string TokenOf(const ApiResponse& login) {
    EXPECT_EQ(login.ret(), 200) << login.body;
    return login.data().is_object() ? std::string(login.data().at("token").as_string()) : "";
  }
  std::uint64_t CreateIssue(std::uint64_t project, const std::string& token, const std::string& summary) {
    // The summary is pasted into the JSON without escaping, so callers must pass text free of
    // quotes and backslashes. A refused request is recorded as a failure and gives the id 0.
    ApiResponse r = Post("/api/v2/issue", token,
                         R"({"project_id":)" + S(project) + R"(,"summary":")" + summary + R"(","type_key":"task"})");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.data().is_object() ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  // The user follows the issue and assists on it.
  void FollowAndAssist(std::uint64_t issue, const model::User& user, const std::string& token) {
    // The follow goes through the API, while the assistant place is written by SQL in both forms
    // in which it is stored: a row of issue_assistant and an entry in the issue's JSON array.
    // IFNULL is needed because appending to NULL gives NULL; with it, NULL becomes [9] for user 9,
    // and [7] becomes [7, 9].
    ASSERT_EQ(Post("/api/v2/user/follows/" + S(issue), token, "{}").ret(), 200);
    Sql("INSERT INTO issue_assistant (issue_id, user_id) VALUES (" + S(issue) + ", " + S(user.ID) + ")");
    Sql("UPDATE issue SET assistants_id_arr = JSON_ARRAY_APPEND(IFNULL(assistants_id_arr, '[]'), '$', " +
        S(user.ID) + ") WHERE id = " + S(issue));
  }
  std::string Count(const std::string& table, const std::string& where) {
    // The number comes back as text, which is why the tests compare it with "0", "1" or "2".
    return Query("SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }

  std::string admin_;
  std::unique_ptr<SecondServer> other_;
};

// The three users separate the cases: ada belongs to both projects, cid to the old one and bob to
// the new one. After the move cid must lose sight of the issue, bob must gain it, and ada must
// keep what she had.
TEST_F(AccessEnds, AMovedIssueTakesItsCommentsAndSideRowsToItsNewProject) {
  const model::Project one = AddProject("One", "ONE"), two = AddProject("Two", "TWO");
  const model::User ada = AddUser("ada"), cid = AddUser("cid"), bob = AddUser("bob");
  AddMember(ada, one.ID, AllProjectKeys());
  AddMember(ada, two.ID, AllProjectKeys());
  AddMember(cid, one.ID, AllProjectKeys());
  AddMember(bob, two.ID, AllProjectKeys());
  const std::string ada_token = SignIn("ada"), cid_token = SignIn("cid"), bob_token = SignIn("bob");
  const std::uint64_t issue = CreateIssue(one.ID, ada_token, "Moves along");
  // A reply value of 0 makes a comment of its own, and the id of a comment makes a reply to it.
  // The test needs one of each, since the two are read through different paths later.
  auto comment = [&](const std::string& token, const std::string& text, std::uint64_t reply) {
    boost::json::object body{{"project_id", one.ID}, {"issue_id", issue}, {"content", text}, {"reply_id", reply}};
    ApiResponse r = Post("/api/v2/issue/" + S(issue) + "/comments?project_id=" + S(one.ID), token,
                         boost::json::serialize(body));
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.data().is_object() ? r.data().at("id").to_number<std::uint64_t>() : 0;
  };
  const std::uint64_t top = comment(ada_token, "said-by-ada", 0);
  comment(cid_token, "said-by-cid", top);
  ASSERT_EQ(Post("/api/v2/user/follows/" + S(issue), ada_token, "{}").ret(), 200);
  FollowAndAssist(issue, cid, cid_token);
  // The custom value and the attachment are plain rows written by SQL, because the test is about
  // their project_id alone; no file has to exist behind relate_path.
  Sql("INSERT INTO issue_field_custom_value (issue_id, project_id, field_id, value, value_type) VALUES (" + S(issue) +
      ", " + S(one.ID) + ", 1, 'v', 'text')");
  Sql("INSERT INTO main_file_attachment (uuid, tmp_issue_id, origin_name, file_ext, relate_path, issue_id, project_id) "
      "VALUES ('u-move', '', 'a.txt', 'txt', 'nowhere/a.txt', " + S(issue) + ", " + S(one.ID) + ")");
  // Started before the move, so the second server has loaded its caches with the issue still in
  // the old project and must answer correctly all the same.
  ASSERT_NO_FATAL_FAILURE(StartOther());

  ApiResponse moved = Post("/api/v2/issues/batch/move?project_id=" + S(one.ID), ada_token,
                           R"({"target_project_id":)" + S(two.ID) + R"(,"id_arr":[)" + S(issue) + "]}");
  ASSERT_EQ(moved.ret(), 200) << moved.body;
  // Two comments are expected, ada's and cid's reply; the other two tables hold one row each.
  // Matching on both issue_id and project_id also fails when a row was left behind in the old
  // project.
  for (const char* table : {"issue_comment", "issue_field_custom_value", "main_file_attachment"}) {
    EXPECT_EQ(Count(table, "issue_id = " + S(issue) + " AND project_id = " + S(two.ID)),
              std::string(table) == "issue_comment" ? "2" : "1")
        << table;
  }
  // Removed follows may remain as rows with deleted_at set, so the count takes those where it is
  // NULL or 0.
  EXPECT_EQ(Count("issue_follow", "issue_id = " + S(issue) + " AND IFNULL(deleted_at, 0) = 0"), "1")
      << "ada sees the new project and keeps her follow; cid's went";
  EXPECT_EQ(Count("issue_assistant", "issue_id = " + S(issue)), "0");
  EXPECT_EQ(Query("SELECT assistants_id_arr FROM issue WHERE id = " + S(issue)), "[]");

  // One reading after the move. An empty `shows` or `hides` means that this side is not checked.
  // Several targets appear twice with different tokens, for instance ada's comments: cid must not
  // find "said-by-ada" there, while bob must, which proves that the text is hidden from one reader
  // and not simply gone.
  struct Row {
    std::string name, token, target;
    bool refused;
    std::string shows, hides;  // texts the answer holds and does not hold
  } rows[] = {
      {"the replies in the old project", cid_token, "/api/v2/issue/" + S(top) + "/sub/comments?project_id=" + S(one.ID),
       true, "", ""},
      {"the comments in the old project", cid_token, "/api/v2/issue/" + S(issue) + "/comments?project_id=" + S(one.ID),
       true, "", ""},
      {"the replies in the new project", bob_token, "/api/v2/issue/" + S(top) + "/sub/comments?project_id=" + S(two.ID),
       false, "said-by-cid", ""},
      {"the comments in the new project", bob_token,
       "/api/v2/issue/" + S(issue) + "/comments?project_id=" + S(two.ID), false, "said-by-ada", ""},
      {"a colleague's comments from the old project", cid_token, "/api/v2/members/" + S(ada.ID) + "/comments", false,
       "", "said-by-ada"},
      {"a colleague's comments from the new project", bob_token, "/api/v2/members/" + S(ada.ID) + "/comments", false,
       "said-by-ada", ""},
      {"the follows of the old member", cid_token, "/api/v2/user/follow/issues", false, "", "Moves along"},
      {"the assistant places of the old member", cid_token, "/api/v2/user/my/assistant/issues", false, "",
       "Moves along"},
      {"the follows of who sees both projects", ada_token, "/api/v2/user/follow/issues", false, "Moves along", ""},
  };
  for (int server : {0, 1}) {
    for (const Row& row : rows) {
      ApiResponse r = On(server, "GET", row.target, row.token);
      const std::string where = row.name + " on server " + std::to_string(server) + ": ";
      // Compares two booleans, so any code other than 200 counts as a refusal and the exact
      // message does not matter.
      EXPECT_EQ(r.ret() != 200, row.refused) << where << r.body;
      if (!row.shows.empty()) {
        EXPECT_NE(r.body.find(row.shows), std::string::npos) << where << r.body;
      }
      if (!row.hides.empty()) {
        EXPECT_EQ(r.body.find(row.hides), std::string::npos) << where << r.body;
      }
    }
  }
}

// Five ways of ending access are tried on one issue, each with a user of its own. The mail must
// stop in all five, but the stored follow and assistant place go only where membership or the
// account itself is removed; a disabled user keeps them.
TEST_F(AccessEnds, WhoLeavesAProjectOrLosesTheAccountGetsNoMoreOfItsMail) {
  const model::Project one = AddProject("One", "ONE");
  const model::User ada = AddUser("ada");
  AddMember(ada, one.ID, AllProjectKeys());
  const std::string ada_token = SignIn("ada");
  // Limits the recipients of an issue update to followers and assistants. A watcher holding both
  // places is then addressed twice, which is where the expected 2 below comes from.
  Sql("UPDATE main_notify_scheme_data SET user_type_arr = '[\"follower\",\"assistants\"]' WHERE event = "
      "'IssueUpdate'");
  const std::uint64_t issue = CreateIssue(one.ID, ada_token, "Watched");
  // Some role of the project, used by the row that disables a user with the roles kept. Without a
  // role in that request the row would be the same as the one that empties project_roles.
  const std::string role = Query("SELECT MIN(id) FROM project_role WHERE project_id = " + S(one.ID));

  struct Row {
    std::string name;
    std::function<ApiResponse(const model::User&)> end;
    bool rows_go;  // the follow and the assistant place go too
  } rows[] = {
      {"removed from the project",
       [&](const model::User& u) {
         return Call("DELETE", "/api/v2/project/members/" + S(one.ID) + "/" + S(u.ID) + "?project_id=" + S(one.ID),
                     admin_);
       },
       true},
      {"left with no role by the administrator",
       [&](const model::User& u) {
         return Call("PUT", "/api/v2/admin/user/" + S(u.ID), admin_, R"({"display_name":"Gone","project_roles":[]})");
       },
       true},
      {"disabled with the roles kept",
       [&](const model::User& u) {
         return Call("PUT", "/api/v2/admin/user/" + S(u.ID), admin_,
                     R"({"display_name":"Off","status":2,"project_roles":[{"project_id":)" + S(one.ID) +
                         R"(,"role_id":)" + role + "}]}");
       },
       false},
      {"disabled in the user dictionary",
       [&](const model::User& u) { return Call("PATCH", "/api/v2/dict/users/" + S(u.ID), admin_, R"({"status":2})"); },
       false},
      {"deleted", [&](const model::User& u) { return Call("DELETE", "/api/v2/admin/users/" + S(u.ID), admin_); },
       true},
  };
  int n = 0;
  for (const Row& row : rows) {
    // A new user for each row, because an ended access is not restored. Watchers of earlier rows
    // stay in the database, and those merely disabled keep their places, so mail is counted by the
    // address of the current user.
    const model::User u = AddUser("watcher" + std::to_string(n++));
    AddMember(u, one.ID, {"PermProjectView"});
    ASSERT_NO_FATAL_FAILURE(FollowAndAssist(issue, u, SignIn(u.Username)));
    // Changes the summary and counts how often the user's address occurs among the mails added
    // since. The count is of occurrences, not of mails, so one mail as follower and one as
    // assistant give 2. The caller passes a new summary each time so that the issue really
    // changes.
    auto mailed = [&](const std::string& summary) {
      const std::size_t before = Mails().size();
      ApiResponse changed = Call("PATCH", "/api/v2/issue/" + S(issue) + "?project_id=" + S(one.ID), ada_token,
                                 R"({"summary":")" + summary + R"("})");
      EXPECT_EQ(changed.ret(), 200) << changed.body;
      int to_u = 0;
      const auto mails = Mails();
      for (std::size_t i = before; i < mails.size(); ++i)
        for (const auto& to : mails[i].recipients) to_u += to == u.Email;
      return to_u;
    };
    // The count before the end is as necessary as the one after it: without it, a 0 afterwards
    // could come from mail that never worked.
    EXPECT_EQ(mailed("Watched by " + u.Username), 2) << row.name << ": as follower and as assistant, before";
    ApiResponse ended = row.end(u);
    ASSERT_EQ(ended.ret(), 200) << row.name << ended.body;
    EXPECT_EQ(mailed("Watched after " + u.Username), 0) << row.name;
    const std::string follows = Count("issue_follow", "user_id = " + S(u.ID) + " AND IFNULL(deleted_at, 0) = 0");
    EXPECT_EQ(follows, row.rows_go ? "0" : "1") << row.name;
    EXPECT_EQ(Count("issue_assistant", "user_id = " + S(u.ID)), row.rows_go ? "0" : "1") << row.name;
    // Checks the JSON array on the issue apart from the issue_assistant rows, since the assistant
    // place is stored in both and one could be cleared without the other.
    EXPECT_EQ(Count("issue", "id = " + S(issue) + " AND JSON_CONTAINS(assistants_id_arr, '" + S(u.ID) + "')"),
              row.rows_go ? "0" : "1")
        << row.name;
  }
}

// The readers stand for the possible relations: ada and bob share project One, dave is in Two
// alone, newcomer is in no project, and keeper is in none either but holds the global key for
// managing users.
TEST_F(AccessEnds, ContactDetailsGoOnlyToThemselvesCoMembersAndUserAdministrators) {
  const model::Project one = AddProject("One", "ONE"), two = AddProject("Two", "TWO");
  const model::User ada = AddUser("ada"), bob = AddUser("bob"), dave = AddUser("dave");
  const model::User newcomer = AddUser("newcomer"), keeper = AddUser("keeper");
  // The number is built from the id, so user 12 gets "555-12" and the phone of a wrong person
  // cannot pass the checks by chance.
  Sql("UPDATE user SET phone = CONCAT('555-', id)");
  AddMember(ada, one.ID, {"PermProjectView"});
  AddMember(bob, one.ID, {"PermProjectView"});
  AddMember(dave, two.ID, {"PermProjectView"});
  GrantGlobalKeys(keeper, {"perm_global_manage_user"});
  // The phones were written by SQL, past the server, so its caches are loaded again before
  // anything is read.
  ReloadCaches();
  ASSERT_NO_FATAL_FAILURE(StartOther());
  const std::string phone_of_dave = "555-" + S(dave.ID);

  // The entry of the person in an answer: from a list, or the answer itself.
  auto entry_of = [](const boost::json::value& data, std::uint64_t id) -> boost::json::object {
    // Handles three shapes: an object with a "users" list, a bare list, and a single person as the
    // answer itself. A list without the id gives an empty object, which callers check for. For a
    // single person the id is not compared.
    const boost::json::value* list = &data;
    if (data.is_object() && data.as_object().contains("users")) list = &data.at("users");
    if (list->is_array()) {
      for (const auto& u : list->as_array())
        if (u.is_object() && u.at("id").to_number<std::uint64_t>() == id) return u.as_object();
      return {};
    }
    return data.is_object() ? data.as_object() : boost::json::object();
  };
  struct Reader {
    std::string name;
    std::uint64_t person;
    bool sees;
  } readers[] = {
      {"newcomer", dave.ID, false},   {"newcomer", bob.ID, false}, {"newcomer", newcomer.ID, true},
      {"ada", bob.ID, true},          {"ada", dave.ID, false},     {"keeper", dave.ID, true},
  };
  for (int server : {0, 1}) {
    for (const Reader& reader : readers) {
      const std::string token = SignIn(reader.name);
      const model::User person = reader.person == dave.ID ? dave : reader.person == bob.ID ? bob : newcomer;
      // Four ways to the same person: the list, the single entry, the global list and the search
      // by name. Contact details must be treated alike in each, on both servers.
      for (const std::string& target :
           {std::string("/api/v2/dict/users"), "/api/v2/dict/users/" + S(person.ID), std::string("/api/v2/dict/global/users"),
            "/api/v2/search/autocomplete?range=user&keyword=" + person.Username}) {
        ApiResponse r = On(server, "GET", target, token);
        const std::string where = reader.name + " reads " + person.Username + " in " + target + " on server " +
                                  std::to_string(server);
        ASSERT_EQ(r.ret(), 200) << where << r.body;
        boost::json::value data = r.data();
        if (target.find("search") != std::string::npos) data = data.at("users");
        boost::json::object user = entry_of(data, person.ID);
        // The person must be listed even when the reader may not see the details; what is withheld
        // is the content of the fields, not the entry.
        ASSERT_FALSE(user.empty()) << where << r.body;
        // Text gives "(none)" for a missing member, so expecting "" demands that the field is
        // present and blank, not left out.
        EXPECT_EQ(Text(user, "email"), reader.sees ? person.Email : "") << where;
        EXPECT_EQ(Text(user, "phone"), reader.sees ? "555-" + S(person.ID) : "") << where;
      }
    }
  }
  // The search box finds nobody by an address its reader may not read.
  ApiResponse by_address = Get("/api/v2/search/autocomplete?range=user&keyword=dave@example", SignIn("newcomer"));
  ASSERT_EQ(by_address.ret(), 200) << by_address.body;
  EXPECT_EQ(by_address.data().at("users"), boost::json::array()) << by_address.body;
  // The same search by a reader who may see the address finds dave, so the empty result above
  // comes from the reader's rights and not from a keyword that matches nobody.
  EXPECT_EQ(Get("/api/v2/search/autocomplete?range=user&keyword=dave@example", SignIn("keeper"))
                .data()
                .at("users")
                .as_array()
                .size(),
            1u);

  // The push of the users list, on both servers, as each reader may read it.
  webtest::WsClient newcomer_here(port(), "/ws?jwt=" + SignIn("newcomer"));
  webtest::WsClient keeper_here(port(), "/ws?jwt=" + SignIn("keeper"));
  webtest::WsClient newcomer_there(other_->port(), "/ws?jwt=" + SignIn("newcomer"));
  // Both sockets of this server must be registered before the change is made, or they would miss
  // the push. The socket on the second server is not part of this count, so a ping and its pong
  // show that it is being served.
  ASSERT_TRUE(WaitForClients(2));
  newcomer_there.SendText("ping");
  ASSERT_EQ(newcomer_there.Next(), "pong");
  // Reordering the users is what sets off the push. The request goes to this server alone, so
  // newcomer_there receives its message through the change having been passed on to the second
  // server.
  ASSERT_EQ(Call("PUT", "/api/v2/admin/users/weight", admin_,
                 R"({"id_arr":[)" + S(dave.ID) + "," + S(ada.ID) + "]}").ret(), 200);
  struct Push {
    webtest::WsClient* ws;
    std::string name;
    bool sees;
  } pushes[] = {{&newcomer_here, "newcomer here", false},
                {&keeper_here, "keeper here", true},
                {&newcomer_there, "newcomer there", false}};
  for (const Push& p : pushes) {
    boost::json::value got;
    // Other pushes may arrive first, so up to five messages are read until one has the action
    // "users". A text that is not JSON sets ec and leaves a null value, which fails is_object and
    // lets the loop go on.
    for (int i = 0; i < 5 && !(got.is_object() && got.as_object().contains("action") && got.at("action") == "users");
         ++i) {
      boost::system::error_code ec;
      got = boost::json::parse(p.ws->Next(), ec);
    }
    ASSERT_TRUE(got.is_object() && got.at("type") == "SyncDict") << p.name << " " << boost::json::serialize(got);
    const boost::json::object user = entry_of(got.at("param"), dave.ID);
    ASSERT_FALSE(user.empty()) << p.name;
    EXPECT_EQ(Text(user, "email"), p.sees ? dave.Email : "") << p.name;
    EXPECT_EQ(Text(user, "phone"), p.sees ? phone_of_dave : "") << p.name;
  }
}

TEST_F(AccessEnds, OpenApiTokensEndWithTheirGrantAndAreNotRenewedByUse) {
  ASSERT_NO_FATAL_FAILURE(StartOther());
  const std::string key = Query("SELECT value FROM main_setting WHERE `key` = 'app_key'");
  // The secret is read from the database at each call, not once, because the last row of the table
  // replaces it and the tokens after that need the new one.
  auto secret = [&] { return Query("SELECT value FROM main_setting WHERE `key` = 'app_secret'"); };
  auto token = [&] {
    ApiResponse r = Get("/api/v2/access/token/" + key + "/" + secret());
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.data().is_string() ? std::string(r.data().as_string()) : "";
  };
  // Goes through the administrator's API and not through SQL, so that the server itself handles
  // the change and ends the tokens where it has to.
  auto setting = [&](const std::string& name, const std::string& value) {
    boost::json::object body{{"key", name}, {"value", value}};
    ApiResponse r = Call("PATCH", "/api/v2/admin/setting", admin_, boost::json::serialize(body));
    EXPECT_EQ(r.ret(), 200) << r.body;
  };
  // One change of a setting and whether it ends tokens issued before. The first two rows guard
  // against ending too much: writing the same secret again or changing an unrelated setting must
  // leave a token valid.
  struct Row {
    std::string name;
    std::function<void()> change;
    bool ends;
  } rows[] = {
      {"the same secret written again", [&] { setting("app_secret", secret()); }, false},
      {"another setting", [&] { setting("title", "Ours"); }, false},
      {"the open API turned off and on again",
       [&] {
         // By the time the old token is tried the API is on again, so a refusal shows that the
         // token itself has ended and not just that the API is closed.
         setting("enable_api", "2");
         setting("enable_api", "1");
       },
       true},
      {"a new secret", [&] { setting("app_secret", "rotated-" + secret()); }, true},
  };
  for (const Row& row : rows) {
    const std::string old = token();
    // The token is used on both servers before the change, so each has accepted it once; a server
    // that went on trusting what it remembers of the token would be caught below.
    for (int server : {0, 1}) ASSERT_EQ(Answer(server, "GET", "/api/v2/user", old), "") << row.name << server;
    row.change();
    for (int server : {0, 1}) {
      const std::string want = row.ends ? "Auth jwt not exists" : "";
      // The second server hears of the change with some delay, so the answer is polled until it is
      // the wanted one.
      EXPECT_TRUE(Becomes([&] { return Answer(server, "GET", "/api/v2/user", old); }, want))
          << row.name << " on server " << server << ": " << Answer(server, "GET", "/api/v2/user", old);
    }
    // A token issued after the change must work on both servers, so ending the old ones has not
    // closed the API itself.
    const std::string fresh = token();
    for (int server : {0, 1}) EXPECT_EQ(Answer(server, "GET", "/api/v2/user", fresh), "") << row.name << server;
  }

  // Near its end an open-API token is answered without a renewed one; a
  // user's token is renewed.
  const std::string api = token();
  const model::User ada = AddUser("ada");
  const std::string user = SignIn("ada");
  service::CustomClaims claims;
  // ParseToken returns an error that is false on success. It is used here to learn when the token
  // runs out.
  ASSERT_FALSE(service::JWT::FromConfig().ParseToken(api, claims));
  const std::int64_t near_end = claims.ExpiresAt - 10;
  // The clock is set ten seconds before the end of the API token and set back right after the two
  // requests. There is no ASSERT in between, because leaving the test there would keep the false
  // clock for whatever runs next.
  service::SetClock([near_end] { return near_end; });
  ApiResponse api_answer = Get("/api/v2/user", api);
  ApiResponse user_answer = Get("/api/v2/user", user);
  service::SetClock(nullptr);
  EXPECT_EQ(api_answer.ret(), 200) << api_answer.body;
  EXPECT_EQ(api_answer.headers.Get("new-jwt"), "");
  EXPECT_EQ(user_answer.ret(), 200) << user_answer.body;
  EXPECT_NE(user_answer.headers.Get("new-jwt"), "");
}

// For each way of ending access, one socket is opened on each server with the same token. Both
// must close, although the change is made through this server alone, and the sockets of an
// uninvolved user must stay open.
TEST_F(AccessEnds, AUsersWebsocketsCloseWhenTheirAccessEnds) {
  struct Row {
    std::string name;
    std::function<ApiResponse(const model::User&, const std::string& token)> end;
    // False for the two rows that disable the user: for them the test checks that the sockets
    // close and makes no statement about the token.
    bool token_ends;  // the socket's token is refused afterwards
  } rows[] = {
      {"signed out", [&](const model::User&, const std::string& t) { return Get("/api/v2/user/logout", t); }, true},
      {"own password changed",
       [&](const model::User&, const std::string& t) {
         // Passwords travel as their MD5V value, and the old one must be the password with which
         // the loop below signs the user in.
         boost::json::object body{{"password", utils::MD5V("typed-password")}, {"newPassword", utils::MD5V("next")}};
         return Call("PATCH", "/api/v2/user/password", t, boost::json::serialize(body));
       },
       true},
      {"given a new password by the administrator",
       [&](const model::User& u, const std::string&) {
         return Call("PATCH", "/api/v2/admin/user/change/password/" + S(u.ID), admin_,
                     R"({"newPassword":")" + utils::MD5V("given") + R"("})");
       },
       true},
      {"given a new password in the user dictionary",
       [&](const model::User& u, const std::string&) {
         return Call("PATCH", "/api/v2/dict/users/" + S(u.ID), admin_,
                     R"({"password":")" + utils::MD5V("given") + R"("})");
       },
       true},
      {"disabled",
       [&](const model::User& u, const std::string&) {
         return Call("PATCH", "/api/v2/dict/users/" + S(u.ID), admin_, R"({"status":2})");
       },
       false},
      {"disabled by the administrator",
       [&](const model::User& u, const std::string&) {
         return Call("PUT", "/api/v2/admin/user/" + S(u.ID), admin_, R"({"display_name":"Off","status":2})");
       },
       false},
      {"deleted",
       [&](const model::User& u, const std::string&) {
         return Call("DELETE", "/api/v2/admin/users/" + S(u.ID), admin_);
       },
       true},
  };
  std::vector<model::User> users;
  // One account for each row, since an ended one cannot be used again, and all of them exist
  // before the second server loads its caches.
  for (std::size_t i = 0; i < std::size(rows); ++i) users.push_back(AddUser("socket" + std::to_string(i)));
  AddUser("bystander");
  ASSERT_NO_FATAL_FAILURE(StartOther());
  const std::string refusal = R"({"action":"auth","type":"error","message":"jwt error"})";
  // Pushes can arrive ahead of the pong, so up to five messages are read. An empty message ends
  // the wait, since nothing more is coming.
  auto answered = [](webtest::WsClient& ws) {
    ws.SendText("ping");
    std::string got;
    for (int i = 0; i < 5; ++i) {
      got = ws.Next();
      if (got == "pong" || got.empty()) break;
    }
    return got == "pong";
  };
  // Whether the socket is closed by the server within a few seconds (pushes
  // that come first are read past).
  auto closes = [](webtest::WsClient& ws) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::string message;
    while (std::chrono::steady_clock::now() < deadline) {
      // Read also returns false when 500 ms pass without a message, so closed() is asked as well;
      // a quiet socket that is still open is read again until the four seconds are over.
      if (!ws.Read(message, 500) && ws.closed()) return true;
    }
    return false;
  };
  const std::string bystander = SignIn("bystander");
  // These two sockets stay open across all rows, so a row that closes more than its own user's
  // connections is noticed.
  webtest::WsClient bystander_here(port(), "/ws?jwt=" + bystander);
  webtest::WsClient bystander_there(other_->port(), "/ws?jwt=" + bystander);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const std::string token = TokenOf(Login(users[i].Username, "typed-password"));
    webtest::WsClient here(port(), "/ws?jwt=" + token);
    webtest::WsClient there(other_->port(), "/ws?jwt=" + token);
    // The pong shows that both sockets are accepted and served before access ends. Without it, a
    // socket refused from the start would look like one closed by the change.
    ASSERT_TRUE(answered(here) && answered(there)) << row.name;
    ApiResponse ended = row.end(users[i], token);
    ASSERT_EQ(ended.ret(), 200) << row.name << ended.body;
    EXPECT_TRUE(closes(here)) << row.name << " here";
    EXPECT_TRUE(closes(there)) << row.name << " there";
    if (row.token_ends) {
      // Opening a new socket with the old token must be answered with the refusal as its first
      // message, on both servers.
      webtest::WsClient again_here(port(), "/ws?jwt=" + token);
      webtest::WsClient again_there(other_->port(), "/ws?jwt=" + token);
      EXPECT_EQ(again_here.Next(), refusal) << row.name;
      EXPECT_EQ(again_there.Next(), refusal) << row.name;
    }
    EXPECT_TRUE(answered(bystander_here) && answered(bystander_there)) << row.name << ": other users stay";
  }
}

// The guesses at the codes of an address are counted for every server
// together, and a new code does not renew them on either.
TEST_F(AccessEnds, GuessesAtTheCodesOfAnAddressAreCountedAcrossServers) {
  ASSERT_NO_FATAL_FAILURE(StartOther());
  auto ask = [&] {
    // The stamps of codes sent earlier are moved back by 60 first, so that the second request,
    // which follows right after the guesses, is accepted like the first.
    Sql("UPDATE passport_email_active SET created_at = created_at - 60");
    ApiResponse asked = Post("/api/v2/passport/send/email/vcode", "", R"({"email":"twice@example.test"})");
    EXPECT_EQ(asked.ret(), 200) << asked.body;
    return FromLastMail("<strong>([A-Z]{6})</strong>");
  };
  auto registration = [&](const std::string& with) {
    boost::json::object body{{"username", "twice"},
                             {"password", utils::MD5V("typed-twice")},
                             {"display_name", "Twice"},
                             {"email", "twice@example.test"},
                             {"verify_code", with}};
    return boost::json::serialize(body);
  };
  // The answer of a registration: its message on this server; the second
  // server reads no language files, so there only whether it was refused.
  auto attempt = [&](int server, const std::string& code) -> std::string {
    ApiResponse r = On(server, "POST", "/api/v2/passport/register", "", registration(code));
    if (r.ret() == 200) return "";
    return server == 0 ? r.msg() : "refused";
  };
  // Gives a code of the right form that is certain to be wrong, even if the real one happens to be
  // "AAAAAA".
  auto wrong_of = [](const std::string& code) { return code == "AAAAAA" ? "BBBBBB" : "AAAAAA"; };
  const std::string first = ask();
  // Three wrong guesses here and two on the second server make five. The right code is then
  // refused on both, although neither server saw five wrong guesses itself and a new code was sent
  // in between.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt(0, wrong_of(first)), "The verification code is wrong");
  const std::string second = ask();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(attempt(1, wrong_of(second)), "refused");
  EXPECT_EQ(attempt(1, second), "refused") << "no guess left there";
  EXPECT_EQ(attempt(0, second), "The verification code is wrong") << "nor here";
  // Moves the counted window into the past. The same second code is then accepted, which shows
  // that the refusals came from the used-up guesses and not from the code having been spoiled.
  Sql("UPDATE middle_code_budget SET window_start = window_start - 900");
  EXPECT_EQ(attempt(1, second), "");
}

// The operation records name the caller of a sign-out, mask the one-time
// values and the invitation code of a path while keeping members that merely
// look alike, and a record the database refuses loses no other record of its
// batch.
TEST_F(AccessEnds, OperationRecordsNameTheCallerAndKeepNoOneTimeValue) {
  GlobalConfig.System.LogOperationRecord = true;
  const model::User ada = AddUser("ada");
  ASSERT_EQ(Get("/api/v2/user/logout", SignIn("ada")).ret(), 200);
  // The first three secrets must vanish from the stored body. The names type_key, keyword and
  // max_tokens resemble those of secrets but hold ordinary values, which have to stay readable.
  const boost::json::object posted{{"username", "x"},       {"verify_code", "CODE-ONE"}, {"captcha", "CAPTCHA-TWO"},
                                   {"invite_code", "INV-3"}, {"type_key", "kept-type"}, {"keyword", "kept-word"},
                                   {"max_tokens", 77}};
  Post("/api/v2/passport/register", "", boost::json::serialize(posted));
  Get("/api/v2/invite/INVITATION-CODE-4");
  Get("/api/v2/invite/register");
  // Records are written by a queue behind the requests, so the queue is emptied before the table
  // is read.
  middleware::FlushOperationRecords();
  // Takes the newest record of exactly this path, so older requests to the same path do not
  // matter.
  auto last = [&](const std::string& column, const std::string& path) {
    return Query("SELECT " + column + " FROM middle_operation_record WHERE path = '" + path +
                 "' ORDER BY id DESC LIMIT 1");
  };
  EXPECT_EQ(last("user_id", "/api/v2/user/logout"), S(ada.ID)) << "the caller as the request came";
  const std::string body = last("body", "/api/v2/passport/register");
  for (const char* gone : {"CODE-ONE", "CAPTCHA-TWO", "INV-3"}) EXPECT_EQ(body.find(gone), std::string::npos) << body;
  for (const char* kept : {"kept-type", "kept-word", "77"}) EXPECT_NE(body.find(kept), std::string::npos) << body;
  EXPECT_EQ(Count("middle_operation_record", "path LIKE '%INVITATION-CODE-4%'"), "0");
  // The code in the path is replaced by asterisks, while "register" in the same position is a
  // fixed word of the API and must be stored as it is.
  EXPECT_EQ(Count("middle_operation_record", "path = '/api/v2/invite/******'"), "1");
  EXPECT_EQ(Count("middle_operation_record", "path = '/api/v2/invite/register'"), "1");

  // The writers wait on the rows locked by a reading transaction while
  // records gather; one of them holds text that the database refuses.
  std::string error;
  // A connection of its own, because the lock must be held by a transaction separate from the ones
  // that write the records.
  std::unique_ptr<orm::Db> locker = OpenOrmDb(tdb_, error);
  ASSERT_TRUE(locker) << error;
  // `locked` tells the test whether the lock was obtained, and `release` tells the holder thread
  // when to end its transaction.
  std::promise<bool> locked;
  std::promise<void> release;
  std::thread holder([&] {
    // A promise can be set just once. When the transaction fails before its body runs, told is
    // still false and the value is set after it instead; otherwise the test would wait forever on
    // `locked`.
    bool told = false;
    orm::Error e = locker->Transaction([&](orm::Session& s) -> orm::Error {
      orm::Error read = s.Query("SELECT id FROM middle_operation_record FOR UPDATE", {},
                                [](orm::Row) -> orm::Error { return {}; });
      locked.set_value(!read);
      told = true;
      if (read) return read;
      release.get_future().wait();
      return {};
    });
    if (!told) locked.set_value(false);
    EXPECT_FALSE(e) << e.message();
  });
  if (!locked.get_future().get()) {
    // The thread has to be joined before FAIL leaves the test, since destroying a std::thread that
    // is still joinable ends the whole program.
    release.set_value();
    holder.join();
    FAIL() << "the record table could not be locked";
  }
  // The condition "1" holds for each row, so this counts the whole table.
  const std::string before = Count("middle_operation_record", "1");
  for (int i = 0; i < 6; ++i) Get("/api/v2/passport/settings/basic?round=" + std::to_string(i));
  // Gives the writers time to take up the first six records and wait on the lock, so that the
  // refused record and the six after it gather in the queue together.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The agent's column takes only text: bytes that are none make the
  // database refuse the row.
  Call("POST", "/api/v2/passport/register", "", "not text \xff\xfe of any kind", "text/plain",
       {{"User-Agent", "not text \xff\xfe of any kind"}});
  for (int i = 6; i < 12; ++i) Get("/api/v2/passport/settings/basic?round=" + std::to_string(i));
  // The lock must go before the flush: the flush waits for the records to be written, and those
  // writes are held back as long as the transaction is open.
  release.set_value();
  holder.join();
  middleware::FlushOperationRecords();
  // Six requests before the refused one and six after it make 12.
  EXPECT_EQ(Count("middle_operation_record", "path = '/api/v2/passport/settings/basic'"), "12")
      << "every record beside the refused one is stored";
  // The one record is that of the registration posted near the start of the test; the second
  // request to this path, with the bad bytes, must not have added another.
  EXPECT_EQ(Count("middle_operation_record", "path = '/api/v2/passport/register'"), "1")
      << "the record with text the database refuses is the only one lost";
  EXPECT_GE(std::stoi(Count("middle_operation_record", "1")), std::stoi(before) + 12);
}

}  // namespace
}  // namespace morvane::test
