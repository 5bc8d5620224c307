// issueApi's links, batches, attachment removal and test hook, searchApi, and
// userApi's follows, over HTTP against the real server.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "event/event.hpp"
#include "global/database.hpp"
#include "records/issue.hpp"
#include "records/event.hpp"
#include "support/api/api_test.hpp"
#include "support/api/event_recorder.hpp"
#include "utils/runtime.hpp"

namespace morvane::test {
namespace {

// The batch and link events, from the family that has none of its own for them.
EventRecorder<event::IssueBatchUpdatePayload>& MoreEvents() {
  return EventRecorder<event::IssueBatchUpdatePayload>::For(
      {"IssueSetMaster", "IssueBatchMaster", "IssueAddSubtask", "IssueAddSubtasks", "IssueRemoveSubtask",
       "IssueBatchMoveProject", "IssueBatchChange", "IssueBatchRecover", "IssueBatchSendmail", "IssueBatchUpdate"});
}

class IssueMore : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    MoreEvents();
    one_ = AddProject("One", "ONE").ID;
    two_ = AddProject("Two", "TWO").ID;
    three_ = AddProject("Three", "THR").ID;
    ada_ = AddUser("ada");
    bob_ = AddUser("bob");
    AddMember(ada_, one_, AllProjectKeys());
    AddMember(ada_, two_, AllProjectKeys());
    AddMember(ada_, three_, {"PermProjectView", "PermUpdateIssue"});
    AddMember(bob_, two_, AllProjectKeys());
    ada_token_ = SignIn("ada");
    bob_token_ = SignIn("bob");
  }

  std::uint64_t Create(std::uint64_t project, const std::string& summary, std::uint64_t master = 0,
                       const std::string& extra = "") {
    std::string body = R"({"project_id":)" + S(project) + R"(,"summary":")" + summary + R"(","type_key":"task")";
    if (master) body += R"(,"master_id":)" + S(master);
    body += extra + "}";
    ApiResponse r = Post("/api/v2/issue", ada_token_, body);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.data().is_object() ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }

  static std::string S(std::uint64_t id) { return std::to_string(id); }
  // An issue written straight to the table (of a project the API would not let ada write in).
  static std::uint64_t Stored(std::uint64_t project, const std::string& summary) {
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(project);
    issue.Summary = summary;
    issue.TypeKey = "task";
    EXPECT_FALSE(GlobalDB->Insert(issue));
    return issue.ID;
  }
  std::string Col(const std::string& column, std::uint64_t issue) {
    return Query("SELECT " + column + " FROM issue WHERE id = " + S(issue));
  }
  std::string In(std::uint64_t project) { return "?project_id=" + S(project); }
  // A stored JSON list without blanks ("[7, 8]" and "[7,8]" alike).
  std::string ListCol(const std::string& column, std::uint64_t issue) {
    std::string text = Col(column, issue);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
  }

  std::uint64_t one_ = 0, two_ = 0, three_ = 0;
  model::User ada_, bob_;
  std::string ada_token_, bob_token_;
};

TEST_F(IssueMore, ParentsAndSubtasksChangeLinksAndCounters) {
  const std::uint64_t p = Create(one_, "P"), a = Create(one_, "A"), b = Create(one_, "B");
  const std::uint64_t c = Create(one_, "C", a);
  const std::uint64_t other = Create(two_, "Other");
  MoreEvents().Take();

  // From parent A to parent B: A counts one less, B one more.
  ApiResponse moved = Call("PUT", "/api/v2/issue/set/master/" + S(c) + "/" + S(b) + In(one_), ada_token_);
  ASSERT_EQ(moved.ret(), 200) << moved.body;
  EXPECT_EQ(Col("master_id", c), S(b));
  EXPECT_EQ(Col("have_children", a), "0");
  EXPECT_EQ(Col("have_children", b), "1");
  // The present parent and 0 change nothing, and still answer and publish.
  for (const std::string& same : {S(b), std::string("0"), std::string("abc")}) {
    EXPECT_EQ(Call("PUT", "/api/v2/issue/set/master/" + S(c) + "/" + same + In(one_), ada_token_).ret(), 200);
  }
  EXPECT_EQ(Col("master_id", c), S(b));
  EXPECT_EQ(Col("have_children", b), "1");
  EXPECT_EQ(MoreEvents().Take(), std::vector<std::string>(4, "IssueSetMaster"));

  // A parent that names no issue, or an issue of another project, is refused
  // alike; so is a cycle; nothing changes and nothing is published.
  ApiResponse none = Call("PUT", "/api/v2/issue/set/master/" + S(c) + "/999999" + In(one_), ada_token_);
  ApiResponse foreign = Call("PUT", "/api/v2/issue/set/master/" + S(c) + "/" + S(other) + In(one_), ada_token_);
  EXPECT_EQ(none.ret(), 500);
  EXPECT_EQ(none.msg(), foreign.msg());
  EXPECT_NE(none.msg().find("master_id"), std::string::npos) << none.body;
  EXPECT_EQ(Call("PUT", "/api/v2/issue/set/master/" + S(b) + "/" + S(c) + In(one_), ada_token_).ret(), 500);
  EXPECT_EQ(Call("PUT", "/api/v2/issue/set/master/abc/" + S(b) + In(one_), ada_token_).msg(), "Invalid parameter");
  EXPECT_EQ(Col("master_id", c), S(b));
  EXPECT_EQ(Col("master_id", b), "0");
  EXPECT_TRUE(MoreEvents().Take().empty());

  // One parent for several: an empty list, or one issue that is not the
  // project's, refuses the whole request.
  const std::string batch = "/api/v2/issue/batch/set/master/" + S(p) + In(one_);
  EXPECT_EQ(Call("PUT", batch, ada_token_, "[]").msg(), "Invalid parameter");
  EXPECT_EQ(Call("PUT", batch, ada_token_, "[" + S(a) + "," + S(other) + "]").ret(), 500);
  EXPECT_EQ(Col("master_id", a), "0");
  ApiResponse both = Call("PUT", batch, ada_token_, "[" + S(a) + "," + S(b) + "]");
  ASSERT_EQ(both.ret(), 200) << both.body;
  EXPECT_EQ(Col("master_id", a), S(p));
  EXPECT_EQ(Col("have_children", p), "2");
  EXPECT_EQ(MoreEvents().Take(), std::vector<std::string>{"IssueBatchMaster"});

  // Adding a subtask that already is one changes no counter; of three
  // subtasks of which one already is, the counter rises by two.
  EXPECT_EQ(Call("POST", "/api/v2/issue/add/subtask/" + S(p) + "/" + S(a) + In(one_), ada_token_).ret(), 200);
  EXPECT_EQ(Col("have_children", p), "2");
  const std::uint64_t d = Create(one_, "D"), e = Create(one_, "E");
  ApiResponse three = Call("POST", "/api/v2/issue/add/subtasks/" + S(b) + In(one_), ada_token_,
                           "[" + S(c) + "," + S(d) + "," + S(e) + "]");
  ASSERT_EQ(three.ret(), 200) << three.body;
  EXPECT_EQ(Col("have_children", b), "3");
  EXPECT_EQ(Call("POST", "/api/v2/issue/add/subtasks/" + S(b) + In(one_), ada_token_, "[]").ret(), 200);
  EXPECT_EQ(Call("POST", "/api/v2/issue/add/subtasks/" + S(b) + In(one_), ada_token_, "{}").ret(), 500);
  EXPECT_EQ(Call("POST", "/api/v2/issue/add/subtask/" + S(b) + "/" + S(other) + In(one_), ada_token_).ret(), 500);
  EXPECT_EQ(Col("master_id", other), "0");

  // Removing: only from the subtask's own parent.
  EXPECT_EQ(Call("DELETE", "/api/v2/issue/remove/subtask/" + S(p) + "/" + S(c) + In(one_), ada_token_).ret(), 200);
  EXPECT_EQ(Col("master_id", c), S(b));
  EXPECT_EQ(Call("DELETE", "/api/v2/issue/remove/subtask/" + S(b) + "/" + S(c) + In(one_), ada_token_).ret(), 200);
  EXPECT_EQ(Col("master_id", c), "0");
  EXPECT_EQ(Col("have_children", b), "2");
  EXPECT_EQ(MoreEvents().Take(), (std::vector<std::string>{"IssueAddSubtask", "IssueAddSubtasks",
                                                                "IssueAddSubtasks", "IssueRemoveSubtask",
                                                                "IssueRemoveSubtask"}));

  // A link that crosses projects (older data) shows nothing of the other
  // project in the subtask tree.
  Sql("UPDATE issue SET master_id = " + S(p) + " WHERE id = " + S(other));
  ApiResponse tree = Get("/api/v2/issue/subtask/" + S(p) + In(one_), ada_token_);
  ASSERT_EQ(tree.ret(), 200) << tree.body;
  EXPECT_EQ(tree.body.find("\"Other\""), std::string::npos) << tree.body;
  EXPECT_NE(tree.body.find("\"A\""), std::string::npos) << tree.body;
}

TEST_F(IssueMore, AMoveTakesTheIssuesToTheTargetProjectAndCutsTheLinksItWouldCross) {
  const std::uint64_t parent = Create(one_, "Parent");
  const std::uint64_t child = Create(one_, "Child", parent);
  const std::uint64_t grandchild = Create(one_, "Grandchild", child);
  const std::uint64_t loose = Create(one_, "Loose");
  const std::uint64_t elsewhere = Create(two_, "Elsewhere");
  MoreEvents().Take();
  auto move = [&](std::uint64_t target, const std::string& ids, const std::string& extra = "") {
    return Post("/api/v2/issues/batch/move" + In(one_), ada_token_,
                R"({"target_project_id":)" + S(target) + R"(,"id_arr":[)" + ids + "]" + extra + "}");
  };

  // Refused before anything moves: no right to add issues in the target, an
  // issue of another project, no issue at all, a list given as text.
  ApiResponse no_right = move(three_, S(loose));
  EXPECT_EQ(no_right.ret(), 500);
  EXPECT_EQ(move(two_, S(loose) + "," + S(elsewhere)).ret(), 500);
  EXPECT_EQ(move(two_, "").msg().find("Invalid parameter"), 0u);
  EXPECT_EQ(move(two_, S(loose), R"(,"fix_version_id_arr":"7,8")").ret(), 104);
  ApiResponse form = Call("POST", "/api/v2/issues/batch/move" + In(one_), ada_token_,
                          "target_project_id=" + S(two_) + "&id_arr=" + S(loose) + "&fix_version_id_arr=7,8",
                          "application/x-www-form-urlencoded");
  EXPECT_NE(form.ret(), 200) << form.body;
  EXPECT_EQ(Col("project_id", loose), S(one_));
  EXPECT_EQ(ListCol("fix_version_id_arr", loose), "[]");
  EXPECT_TRUE(MoreEvents().Take().empty());

  // The child leaves its parent behind and its own subtask too: no tree
  // spans two projects, and both counters follow.
  ApiResponse moved = move(two_, S(child) + "," + S(loose), R"(,"fix_version_id_arr":[7,8])");
  ASSERT_EQ(moved.ret(), 200) << moved.body;
  EXPECT_EQ(boost::json::serialize(moved.data()), "{\"moved\":[" + S(child) + "," + S(loose) + "]}");
  EXPECT_EQ(Col("project_id", child), S(two_));
  EXPECT_EQ(Col("no", child), "TWO" + S(child));
  EXPECT_EQ(ListCol("fix_version_id_arr", loose), "[7,8]");
  EXPECT_EQ(Col("master_id", child), "0");
  EXPECT_EQ(Col("have_children", parent), "0");
  EXPECT_EQ(Col("master_id", grandchild), "0");
  EXPECT_EQ(Col("have_children", child), "0");
  EXPECT_EQ(Col("project_id", grandchild), S(one_));
  EXPECT_EQ(MoreEvents().Take(), std::vector<std::string>{"IssueBatchMoveProject"});

  // A parent that moves along keeps its subtask.
  const std::uint64_t p2 = Create(one_, "P2"), c2 = Create(one_, "C2", p2);
  ASSERT_EQ(move(two_, S(p2) + "," + S(c2)).ret(), 200);
  EXPECT_EQ(Col("master_id", c2), S(p2));
  EXPECT_EQ(Col("have_children", p2), "1");
}

TEST_F(IssueMore, BatchChangeRecoverAndMail) {
  const std::uint64_t a = Create(one_, "A"), b = Create(one_, "B");
  const std::uint64_t elsewhere = Create(two_, "Elsewhere");
  MoreEvents().Take();
  const std::string change = "/api/v2/issues/batch/change" + In(one_);

  // One change for each listed issue; "id" and "project_id" are dropped.
  ApiResponse changed = Call("PATCH", change, ada_token_,
                             R"({"id_arr":[)" + S(a) + "," + S(b) +
                                 R"(],"data":{"summary":"Same","id":1,"project_id":)" + S(two_) + "}}");
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  EXPECT_EQ(boost::json::serialize(changed.data()), "{\"changed\":[" + S(a) + "," + S(b) + "],\"failed\":[]}");
  EXPECT_EQ(Col("summary", a), "Same");
  EXPECT_EQ(Col("project_id", b), S(one_));
  EXPECT_EQ(MoreEvents().Take(), std::vector<std::string>{"IssueBatchChange"});
  // Nothing to do is no success: no issue, no key of an issue, an issue of
  // another project (nothing changes then).
  for (const std::string& body : {std::string(R"({"id_arr":[],"data":{"summary":"x"}})"),
                                  R"({"id_arr":[)" + S(a) + R"(],"data":{"nothing":"x"}})",
                                  R"({"id_arr":[)" + S(a) + "," + S(elsewhere) + R"(],"data":{"summary":"x"}})"}) {
    EXPECT_EQ(Call("PATCH", change, ada_token_, body).ret(), 500) << body;
  }
  EXPECT_EQ(Col("summary", a), "Same");
  EXPECT_EQ(Col("summary", elsewhere), "Elsewhere");
  EXPECT_TRUE(MoreEvents().Take().empty());

  // Recovery takes the ids of this project's recycle records.
  ASSERT_EQ(Call("DELETE", "/api/v2/issue/" + S(a) + In(one_), ada_token_).ret(), 200);
  ASSERT_EQ(Call("DELETE", "/api/v2/issue/" + S(elsewhere) + In(two_), bob_token_).ret(), 200);
  const std::string mine = Query("SELECT id FROM issue_recycle WHERE issue_id = " + S(a));
  const std::string theirs = Query("SELECT id FROM issue_recycle WHERE issue_id = " + S(elsewhere));
  const std::string recover = "/api/v2/issues/batch/recover/" + S(one_);
  EXPECT_EQ(Post(recover, ada_token_, "[]").ret(), 500);
  EXPECT_EQ(Post(recover, ada_token_, "[" + S(b) + "]").ret(), 500);  // an issue id is no recycle id
  EXPECT_EQ(Post(recover, ada_token_, "[" + mine + "," + theirs + "]").ret(), 500);
  EXPECT_EQ(Post(recover, ada_token_, "{").ret(), 104);
  EXPECT_EQ(Col("count(*)", a), "0");
  ApiResponse back = Post(recover, ada_token_, "[" + mine + "]");
  ASSERT_EQ(back.ret(), 200) << back.body;
  ASSERT_EQ(back.data().as_array().size(), 1u);
  EXPECT_EQ(back.data().as_array()[0].at("id"), a);
  EXPECT_EQ(Col("summary", a), "Same");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue_recycle WHERE id = " + theirs), "1");
  EXPECT_EQ(MoreEvents().Take(), std::vector<std::string>{"IssueBatchRecover"});

  // Mail: to the given addresses and the listed users; nothing to mail, a
  // malformed address or no recipient at all is refused.
  const std::string mail = "/api/v2/issues/batch/sendmail/" + S(one_);
  const std::string written = utils::ProgramDir() + "resource/test/" + S(ada_.ID) + "@issue_batch_sendmail.txt";
  std::remove(written.c_str());
  EXPECT_EQ(Post(mail, ada_token_, R"({"issue_id_arr":[],"address":"x@example.com"})").ret(), 500);
  EXPECT_EQ(Post(mail, ada_token_, R"({"issue_id_arr":[)" + S(a) + R"(],"address":"not an address"})").ret(), 500);
  EXPECT_EQ(Post(mail, ada_token_, R"({"issue_id_arr":[)" + S(a) + R"(],"address":""})").ret(), 500);
  EXPECT_EQ(Post(mail, ada_token_, R"({"issue_id_arr":[)" + S(elsewhere) + R"(],"address":"x@example.com"})").ret(),
            500);
  EXPECT_FALSE(std::ifstream(written).good());
  ApiResponse sent = Post(mail, ada_token_, R"({"issue_id_arr":[)" + S(a) + R"(],"address":"x@example.com"})");
  ASSERT_EQ(sent.ret(), 200) << sent.body;
  std::ifstream in(written);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("#x@example.com"), std::string::npos) << text;
  EXPECT_NE(text.find("#" + Col("no", a) + " Same"), std::string::npos) << text;
  EXPECT_EQ(MoreEvents().Take(), std::vector<std::string>{"IssueBatchSendmail"});
  std::remove(written.c_str());
  std::error_code ec;
  std::filesystem::remove(utils::ProgramDir() + "resource/test", ec);  // only when it holds nothing else
}

TEST_F(IssueMore, AnAttachmentIsRemovedOnlyFromItsOwnIssue) {
  const std::uint64_t a = Create(one_, "A"), b = Create(one_, "B");
  Sql("INSERT INTO main_file_attachment (uuid, tmp_issue_id, origin_name, file_ext, relate_path) VALUES ('u-1', '', "
      "'one.txt', 'txt', 'nowhere/one.txt')");
  const std::string attachment = Query("SELECT id FROM main_file_attachment WHERE uuid = 'u-1'");
  Sql("UPDATE issue SET attachment_id_arr = '[" + attachment + "]' WHERE id = " + S(a));

  for (const std::string& path : {S(b) + "/u-1", std::string("abc/u-1"), S(a) + "/u-2", std::string("99999/u-1")}) {
    ApiResponse r = Call("DELETE", "/api/v2/issue/attachment/" + path + In(one_), ada_token_);
    EXPECT_EQ(r.ret(), 500) << path << " " << r.body;
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_file_attachment WHERE uuid = 'u-1'"), "1");
  ApiResponse removed = Call("DELETE", "/api/v2/issue/attachment/" + S(a) + "/u-1" + In(one_), ada_token_);
  ASSERT_EQ(removed.ret(), 200) << removed.body;
  EXPECT_EQ(removed.msg(), "ok");
  EXPECT_EQ(removed.data().at("uuid"), "u-1");
  EXPECT_EQ(Col("attachment_id_arr", a), "[]");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_file_attachment WHERE uuid = 'u-1'"), "0");
}

TEST_F(IssueMore, TheTestHookPublishesAFixedChangeOfTheProjectsIssuesOnly) {
  // The seeded installation has no issue; 1 lies in project one, 2 in two.
  const std::uint64_t first = Create(one_, "First");
  const std::uint64_t second = Create(two_, "Second");
  ASSERT_EQ(first, 1u);
  ASSERT_EQ(second, 2u);
  MoreEvents().Take();
  ApiResponse r = Get("/api/v2/issue/test" + In(one_), ada_token_);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(MoreEvents().Take(), std::vector<std::string>{"IssueBatchUpdate"});
  ASSERT_EQ(MoreEvents().Payloads().size(), 1u);
  const auto& payload = MoreEvents().Payloads()[0];
  ASSERT_EQ(payload.IssueUpdateObjs.size(), 1u);
  EXPECT_EQ(payload.IssueUpdateObjs[0].ID, first);
  EXPECT_EQ(payload.ProjectId, one_);
  EXPECT_EQ(payload.UpdateData[0].at("resolve_key"), "close");
  EXPECT_EQ(Col("resolve_key", first), "");
}

TEST_F(IssueMore, TheSearchBoxOffersOnlyWhatTheCallerMaySee) {
  Create(one_, "Needle in one");
  Create(two_, "Needle in two");
  const std::string bobs = Post("/api/v2/issue", bob_token_,
                                R"({"project_id":)" + S(two_) + R"(,"summary":"Bob needle","type_key":"task"})")
                               .body;
  ASSERT_NE(bobs.find("\"ret\":200"), std::string::npos) << bobs;
  const std::uint64_t lone = AddProject("Lone", "LON").ID;
  Stored(lone, "Needle alone");

  auto search = [&](const std::string& query, const std::string& token) {
    ApiResponse r = Get("/api/v2/search/autocomplete?" + query, token);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.data().as_object();
  };
  auto count = [](const boost::json::object& data, const char* list) { return data.at(list).as_array().size(); };

  boost::json::object all = search("keyword=Needle", ada_token_);
  EXPECT_EQ(count(all, "issues"), 3u);  // never the issue of a project she is not in
  EXPECT_EQ(count(all, "project_files"), 0u);
  for (const char* list : {"issues", "projects", "users", "project_files"}) {
    EXPECT_TRUE(search("keyword=N", ada_token_).at(list).as_array().empty()) << list;
    EXPECT_TRUE(search("keyword=Needle&range=other", ada_token_).at(list).as_array().empty()) << list;
  }
  boost::json::object projects = search("keyword=Tw&range=project", ada_token_);
  EXPECT_EQ(count(projects, "projects"), 1u);
  EXPECT_EQ(count(projects, "issues"), 0u);
  EXPECT_EQ(count(search("keyword=bob&range=user", ada_token_), "users"), 1u);
  EXPECT_EQ(count(search("keyword=Needle&range=issue", bob_token_), "issues"), 2u);
  EXPECT_EQ(count(search("keyword=Needle&range=document", ada_token_), "project_files"), 0u);

  // One character of three bytes is searched.
  Create(one_, "Ticket 中 wide");
  EXPECT_EQ(count(search("keyword=%E4%B8%AD&range=issue", ada_token_), "issues"), 1u);

  // A user in no project finds people only.
  AddUser("carol");
  boost::json::object carol = search("keyword=Needle", SignIn("carol"));
  EXPECT_EQ(count(carol, "issues") + count(carol, "projects"), 0u);
}

TEST_F(IssueMore, FollowingNeedsAnIssueTheCallerCanSee) {
  const std::uint64_t mine = Create(one_, "Mine");
  const std::uint64_t also = Create(one_, "Also");
  const std::uint64_t hidden = Stored(three_ + 1000, "Hidden");
  const std::string follows = "SELECT COUNT(*) FROM issue_follow WHERE user_id = " + S(ada_.ID);

  ApiResponse follow = Post("/api/v2/user/follows/" + S(mine), ada_token_, "");
  ASSERT_EQ(follow.ret(), 200) << follow.body;
  EXPECT_EQ(follow.data().at("issue_id"), mine);
  EXPECT_EQ(follow.data().at("user_id"), ada_.ID);
  EXPECT_EQ(Post("/api/v2/user/follows/" + S(mine), ada_token_, "").ret(), 200);  // still one row
  EXPECT_EQ(Query(follows), "1");
  // An issue of a project she cannot see answers as a missing one.
  ApiResponse unseen = Post("/api/v2/user/follows/" + S(hidden), ada_token_, "");
  EXPECT_EQ(unseen.body, Post("/api/v2/user/follows/99999", ada_token_, "").body);
  EXPECT_EQ(unseen.msg(), "The data was not found");
  EXPECT_EQ(Post("/api/v2/user/follows/abc", ada_token_, "").msg(), "Invalid parameter");
  // Bob sees project two only.
  EXPECT_EQ(Post("/api/v2/user/follows/" + S(mine), bob_token_, "").ret(), 500);

  // A batch names what it could not follow.
  ApiResponse batch = Post("/api/v2/user/batch/follows", ada_token_,
                           "[" + S(also) + "," + S(hidden) + ",99999]");
  ASSERT_EQ(batch.ret(), 200) << batch.body;
  EXPECT_EQ(boost::json::serialize(batch.data()),
            "{\"followed\":[" + S(also) + "],\"not_followed\":[" + S(hidden) + ",99999]}");
  EXPECT_EQ(Query(follows), "2");
  EXPECT_EQ(Post("/api/v2/user/batch/follows", ada_token_, "[" + S(hidden) + "]").ret(), 500);
  for (const char* bad : {"[]", R"({"id_arr":[1]})", "[-1]", R"(["x"])"}) {
    EXPECT_EQ(Post("/api/v2/user/batch/follows", ada_token_, bad).msg().find("Invalid parameter"), 0u) << bad;
    EXPECT_EQ(Call("DELETE", "/api/v2/user/batch/unfollows", ada_token_, bad).msg().find("Invalid parameter"), 0u)
        << bad;
  }

  // Stopping: an issue she did not follow answers success; another user's follows stay.
  ASSERT_EQ(Post("/api/v2/user/follows/" + S(mine), SignIn("administrator"), "").ret(), 200);
  EXPECT_EQ(Call("DELETE", "/api/v2/user/follows/" + S(mine), ada_token_).ret(), 200);
  EXPECT_EQ(Call("DELETE", "/api/v2/user/follows/" + S(mine), ada_token_).ret(), 200);
  EXPECT_EQ(Query(follows), "1");
  EXPECT_EQ(Call("DELETE", "/api/v2/user/batch/unfollows", ada_token_, "[" + S(also) + "," + S(hidden) + "]").ret(),
            500);
  EXPECT_EQ(Query(follows), "1");
  EXPECT_EQ(Call("DELETE", "/api/v2/user/batch/unfollows", ada_token_, "[" + S(also) + "," + S(mine) + "]").ret(),
            200);
  EXPECT_EQ(Query(follows), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue_follow WHERE issue_id = " + S(mine)), "1");

  // A follow of an issue deleted since is removed, alone or in a batch; a
  // deleted issue she does not follow is missing.
  // The deletions mail no one (in test mode a mail is a file in the program folder).
  Sql("UPDATE project_option SET is_disable_push_notify = 1 WHERE project_id = " + S(one_));
  const std::uint64_t gone = Create(one_, "Gone");
  const std::uint64_t gone_too = Create(one_, "Gone too");
  ASSERT_EQ(Post("/api/v2/user/batch/follows", ada_token_, "[" + S(gone) + "," + S(gone_too) + "]").ret(), 200);
  for (std::uint64_t id : {gone, gone_too}) ASSERT_EQ(Call("DELETE", "/api/v2/issue/" + S(id) + In(one_), ada_token_).ret(), 200);
  EXPECT_EQ(Query(follows), "2");
  EXPECT_EQ(Call("DELETE", "/api/v2/user/follows/" + S(gone), ada_token_).ret(), 200);
  EXPECT_EQ(Call("DELETE", "/api/v2/user/batch/unfollows", ada_token_, "[" + S(gone_too) + "]").ret(), 200);
  EXPECT_EQ(Query(follows), "0");
  EXPECT_EQ(Call("DELETE", "/api/v2/user/follows/" + S(gone), ada_token_).msg(), "The data was not found");
}

}  // namespace
}  // namespace morvane::test
