/*
 * Follows user accounts and project members through their life over HTTP: an administrator creates
 * and changes users, users edit their own profile, and members join, change roles and leave.
 * Answers are compared with the database rows, so a refusal has to leave the stored data as it
 * was. Tokens run through most of it: a password change or a sign-out must end the earlier ones,
 * and a replaceable clock lets a test issue tokens at distinct times. Rows written by direct SQL
 * are followed by a cache reload where the server must see them. Websocket clients are connected
 * before the change whose push they are to receive.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "global/hub.hpp"
#include "orm/db.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "service/shared/clock.hpp"
#include "support/api/api_test.hpp"
#include "support/http_client.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

// Adds to the base fixture a clock under the test's control and helpers that write projects and
// roles straight to the database.
class PeopleApi : public ApiTest {
 protected:
  void TearDown() override {
    // The clock is shared by the whole process, so the replacement is taken out after each test;
    // otherwise the next one would run on a time that stands still.
    service::SetClock({});
    ApiTest::TearDown();
  }
  // Runs the sign-in clock from now on in steps that the test makes.
  void StepClock() {
    // Static, so that the clock function needs no capture and stays valid whatever happens to the
    // fixture. Atomic, because the server reads the time while the test moves it.
    static std::atomic<std::int64_t> now;
    // Starts from the current time, so that tokens issued under the stepped clock look like
    // freshly issued ones.
    now = service::Now();
    service::SetClock([] { return now.load(); });
    step_ = [] { ++now; };
  }
  // Moves the clock on by one unit. It is empty until StepClock has run, and calling an empty
  // std::function throws.
  std::function<void()> step_;

  ApiResponse Send(const std::string& method, const std::string& target, const std::string& token,
                   const boost::json::object& body) {
    return Call(method, target, token, boost::json::serialize(body));
  }
  // The column is put into the SELECT as it is, so an expression works too: a CONCAT of several
  // columns, or a comparison that yields "1" or "0".
  std::string UserValue(const std::string& column, const std::string& name) {
    return Query("SELECT " + column + " FROM user WHERE username = '" + name + "'");
  }
  // Hides the base fixture's AddProject, which takes a name and a key; here the name serves as
  // both, and only the id is returned.
  std::uint64_t AddProject(const std::string& name) {
    model::Project p;
    p.Name = name;
    p.Key = name;
    p.OrgPath = "";
    EXPECT_FALSE(GlobalDB->Insert(p));
    return p.ID;
  }
  // A role of the project with the project keys.
  std::uint64_t AddRole(std::uint64_t project_id, const std::string& name, std::vector<std::string> keys) {
    model::ProjectRole role;
    role.ProjectID = static_cast<decltype(role.ProjectID)>(project_id);
    role.Name = name;
    EXPECT_FALSE(GlobalDB->Insert(role));
    // Each permission is a row of its own, tied to the project and the role. With an empty list
    // the role exists but grants nothing.
    for (const auto& key : keys) {
      Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (" + std::to_string(project_id) +
          ", " + std::to_string(role.ID) + ", '" + key + "')");
    }
    return role.ID;
  }
  // Every user record of a list answer without a password digest or a token.
  static void ExpectNoSecrets(const boost::json::value& user) {
    // The password key stays in the answer with an empty value, while the token key must be
    // missing altogether.
    EXPECT_EQ(user.at("password"), "") << user;
    EXPECT_FALSE(user.as_object().contains("jwt")) << user;
  }
};

TEST_F(PeopleApi, AdministratorsAddAndChangeUsersThroughTheDictionary) {
  const std::string admin = SignIn(kAdminName);
  // The password is posted as an MD5 digest, the form in which the sign-in form sends it too, so
  // the login below can use the plain word.
  boost::json::object grace{{"username", "grace"},      {"email", "grace@example.test"},
                            {"password", utils::MD5V("hopper")}, {"display_name", "Grace"},
                            {"status", 1},              {"title", "Rear admiral"}};
  ApiResponse added = Send("POST", "/api/v2/dict/users", admin, grace);
  ASSERT_EQ(added.ret(), 200) << added.body;
  ExpectNoSecrets(added.data().at("user"));
  const std::int64_t id = added.data().at("user").at("id").as_int64();
  EXPECT_GT(id, 0);
  EXPECT_EQ(Login("grace", "hopper").ret(), 200);
  // A new user also gets rows in the settings table; the creation has to write them along with the
  // account.
  EXPECT_NE(Query("SELECT COUNT(*) FROM user_setting WHERE user_id = " + std::to_string(id)), "0");

  // Taken addresses and names, e-mail first; a user without the right is refused.
  boost::json::object same_name = grace;
  same_name["email"] = "other@example.test";
  // This body repeats both the address and the name, and the address is the one reported. Only
  // same_name, with a free address, gets as far as the name check.
  EXPECT_EQ(Send("POST", "/api/v2/dict/users", admin, grace).msg(), "This e-mail address is already registered");
  EXPECT_EQ(Send("POST", "/api/v2/dict/users", admin, same_name).msg(), "This user name is already taken");
  EXPECT_EQ(Send("POST", "/api/v2/dict/users", SignIn("grace"), same_name).status, 401);

  const std::string one = "/api/v2/dict/users/" + std::to_string(id);
  ApiResponse read = Get(one, admin);
  ASSERT_EQ(read.ret(), 200) << read.body;
  EXPECT_EQ(read.data().at("username"), "grace");
  ExpectNoSecrets(read.data());
  EXPECT_EQ(Get("/api/v2/dict/users/x", admin).msg(), "param_err");
  // An unknown id is not an error on this route: the answer is an empty user with id 0.
  EXPECT_EQ(Get("/api/v2/dict/users/987654", admin).data().at("id"), 0);
  ApiResponse all = Get("/api/v2/dict/users", admin);
  ASSERT_TRUE(all.data().is_array()) << all.body;
  EXPECT_GE(all.data().as_array().size(), 2u);
  for (const auto& user : all.data().as_array()) ExpectNoSecrets(user);

  // A change may post the user's own address again and leaves the password
  // unless a new one is posted; the answer never shows it.
  const std::string hash = UserValue("password", "grace");
  ApiResponse changed = Send("PATCH", one, admin, {{"email", "grace@example.test"}, {"title", "Admiral"}, {"jwt", "x"}});
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  // The answer repeats just the accepted changes. The posted "jwt" is not among them, so a token
  // cannot be planted through this route.
  EXPECT_EQ(changed.data(), boost::json::parse(R"({"email":"grace@example.test","title":"Admiral"})"));
  EXPECT_EQ(UserValue("title", "grace"), "Admiral");
  EXPECT_EQ(UserValue("password", "grace"), hash);
  // Gives the administrator a known address, so that the next request collides with another user's
  // row and not with grace's own.
  Sql("UPDATE user SET email = 'admin@example.test' WHERE id = 1");
  EXPECT_EQ(Send("PATCH", one, admin, {{"email", "admin@example.test"}}).msg(), "This e-mail address is already registered");
  // A number in place of the digest is refused instead of being converted to text and stored.
  EXPECT_EQ(Send("PATCH", one, admin, {{"password", 5}}).ret(), 500);
  // A reset by the administrator ends the user's sessions, as the user's own
  // change does; other changes leave them.
  const std::string graces = SignIn("grace");
  ASSERT_EQ(Send("PATCH", one, admin, {{"title", "Commodore"}}).ret(), 200);
  // The title change in between must not touch the session. Only after this check does the 401
  // below prove that the password reset ended it.
  EXPECT_EQ(Get("/api/v2/user", graces).ret(), 200);
  changed = Send("PATCH", one, admin, {{"password", utils::MD5V("amazing")}});
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  // The password was the only field sent and is not repeated in the answer, which leaves an empty
  // object.
  EXPECT_TRUE(changed.data().as_object().empty()) << changed.body;
  EXPECT_EQ(Get("/api/v2/user", graces).status, 401);
  // The reset ends the sessions of the user it concerns; the administrator who made it stays
  // signed in.
  EXPECT_EQ(Get("/api/v2/user", admin).ret(), 200);
  EXPECT_EQ(Login("grace", "amazing").ret(), 200);
}

TEST_F(PeopleApi, TheSignedInUserKeepsTheOwnAccountAndSignsOut) {
  AddUser("grace", "hopper");
  // The clock is replaced before the first sign-in, so that the tokens get times the test
  // controls: one unit apart, without waiting for real time to pass.
  StepClock();
  ApiResponse first = Login("grace", "hopper");
  // Puts the second token one unit after the first. Issued within the same unit they could not be
  // told apart by time.
  step_();
  ApiResponse second = Login("grace", "hopper");  // another browser
  step_();
  ASSERT_EQ(second.ret(), 200) << second.body;
  const std::string token(first.data().at("token").as_string());
  const std::string other(second.data().at("token").as_string());

  ApiResponse me = Get("/api/v2/user", token);
  ASSERT_EQ(me.ret(), 200) << me.body;
  EXPECT_EQ(me.msg(), "Done");
  EXPECT_EQ(me.data().at("username"), "grace");
  EXPECT_TRUE(me.data().at("global_perms").is_array());
  ExpectNoSecrets(me.data());

  // Only the profile keys are written; the change is pushed with the users.
  webtest::WsClient ws(port(), "/ws?jwt=" + token);
  ASSERT_TRUE(WaitForClients(1));
  ApiResponse profile = Send("PATCH", "/api/v2/user", token,
                             {{"display_name", "Amazing Grace"}, {"sign", "COBOL"}, {"username", "hacker"},
                              {"status", 0}, {"email", "x@example.test"}, {"password", "x"}, {"jwt", ""}});
  ASSERT_EQ(profile.ret(), 200) << profile.body;
  // Seven keys were posted and two come back. The user name, status, address, password and token
  // are dropped without an error, so the request still succeeds.
  EXPECT_EQ(profile.data(), boost::json::parse(R"({"display_name":"Amazing Grace","sign":"COBOL"})"));
  // One query reads a key that should have changed beside two that should not: status was posted
  // as 0 and must still be 1.
  EXPECT_EQ(UserValue("CONCAT(display_name, '/', status, '/', email)", "grace"), "Amazing Grace/1/grace@example.test");
  boost::json::value push = boost::json::parse(ws.Next());
  EXPECT_EQ(push.at("type"), "SyncDict");
  EXPECT_EQ(push.at("action"), "users");
  // The push carries the list of users, so the loop both looks for the new display name and checks
  // each record for secrets.
  bool seen = false;
  for (const auto& user : push.at("param").as_array()) {
    ExpectNoSecrets(user);
    seen = seen || user.at("display_name") == "Amazing Grace";
  }
  EXPECT_TRUE(seen) << push;

  // The avatar change: required, and a path must stay inside the attachments.
  EXPECT_EQ(Send("PATCH", "/api/v2/user/avatar", token, {}).ret(), 104);
  // The path climbs out of the attachment folder and is refused.
  EXPECT_EQ(Send("PATCH", "/api/v2/user/avatar", token, {{"avatar", "../../etc/passwd"}}).ret(), 500);
  // The profile route accepts an avatar as well and needs the same check. This path starts inside,
  // but "a/.." leads back to the root and the second ".." above it.
  EXPECT_EQ(Send("PATCH", "/api/v2/user", token, {{"avatar", "a/../../x"}}).ret(), 500);
  ApiResponse avatar = Send("PATCH", "/api/v2/user/avatar", token, {{"avatar", "2026/me.png"}});
  ASSERT_EQ(avatar.ret(), 200) << avatar.body;
  EXPECT_EQ(avatar.data(), boost::json::parse(R"({"avatar":"2026/me.png"})"));
  EXPECT_EQ(UserValue("avatar", "grace"), "2026/me.png");

  // A wrong current password changes nothing; a right one ends every other
  // token and hands this browser a fresh one.
  const std::string hash = UserValue("password", "grace");
  boost::json::object change{{"password", utils::MD5V("wrong")}, {"newPassword", utils::MD5V("amazing")}};
  ApiResponse refused = Send("PATCH", "/api/v2/user/password", token, change);
  EXPECT_EQ(refused.ret(), 500);
  // The answer to a wrong current password is the general error text, without naming the field at
  // fault.
  EXPECT_EQ(refused.msg(), "Server error") << refused.body;
  EXPECT_EQ(UserValue("password", "grace"), hash);
  // A failed attempt must not sign out the other browser; its token is checked before the
  // successful change ends it.
  EXPECT_EQ(Get("/api/v2/user", other).ret(), 200);
  change["password"] = utils::MD5V("hopper");
  ApiResponse changed = Send("PATCH", "/api/v2/user/password", token, change);
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  // The comparison runs in the database and "0" means that the stored digest is no longer the old
  // one.
  EXPECT_EQ(UserValue("password = '" + hash + "'", "grace"), "0");
  // The change ends the token that made the request too, so the replacement arrives in this
  // header; a client that ignored it would be signed out.
  const std::string fresh(changed.headers.Get("new-jwt"));
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(Get("/api/v2/user", token).status, 401);
  EXPECT_EQ(Get("/api/v2/user", other).status, 401);
  EXPECT_EQ(Get("/api/v2/user", fresh).ret(), 200);
  EXPECT_EQ(Login("grace", "hopper").ret(), 500);
  EXPECT_EQ(Login("grace", "amazing").ret(), 200);

  // The sign-out ends the presented token and every earlier one.
  step_();
  const std::string latest = SignIn("grace");
  ApiResponse out = Get("/api/v2/user/logout", latest);
  ASSERT_EQ(out.ret(), 200) << out.body;
  EXPECT_EQ(out.msg(), "Done");
  EXPECT_EQ(Get("/api/v2/user", latest).status, 401);
  EXPECT_EQ(Get("/api/v2/user", fresh).status, 401);
  // The row is cleared as well, so no token remains stored for the user.
  EXPECT_EQ(UserValue("jwt", "grace"), "");
}

// The phone push tokens and the password digest are secrets: no answer and
// no push about a user carries them.
TEST_F(PeopleApi, NoAnswerOrPushCarriesAUsersSecrets) {
  model::User grace = AddUser("grace", "hopper");
  // Both planted values contain "secret-token", so a single search finds either of them in an
  // answer.
  Sql("UPDATE user SET ios_token = 'ios-secret-token', android_token = 'android-secret-token' WHERE id = " +
      std::to_string(grace.ID));
  const std::string digest = UserValue("password", "grace");
  // The SQL above went past the server's caches. Without the reload they could hold users without
  // these tokens, and the search below would pass for nothing.
  ReloadCaches();
  const std::string token = SignIn("grace");
  const std::string admin = SignIn(kAdminName);
  const std::uint64_t apollo = AddProject("Apollo");
  const std::uint64_t crew = AddRole(apollo, "crew", {"PermProjectView"});
  Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (" + std::to_string(apollo) + ", " +
      std::to_string(grace.ID) + ", " + std::to_string(crew) + ")");
  // The membership was also written by SQL, and the member routes need it to include grace.
  ReloadCaches();
  // Looks through the raw text and not through single keys, so a secret is found under any name or
  // depth. The failure message shows at most 300 characters of the body.
  auto expect_clean = [&](const std::string& body, const std::string& what) {
    EXPECT_EQ(body.find("secret-token"), std::string::npos) << what << ": " << body.substr(0, 300);
    EXPECT_EQ(body.find(digest), std::string::npos) << what;
  };

  // Must be connected before the list below is built: its last request changes the profile and
  // sets off the push read at the end.
  webtest::WsClient ws(port(), "/ws?jwt=" + token);
  ASSERT_TRUE(WaitForClients(1));
  const std::string members = "/api/v2/project/members/" + std::to_string(apollo);
  // The requests run while the vector is being built, in the order written, and the loop then
  // checks the finished answers. The login and the profile change have therefore both happened
  // before the first check.
  for (const auto& [what, answer] : std::vector<std::pair<std::string, ApiResponse>>{
           {"own account", Get("/api/v2/user", token)},
           {"dictionary users", Get("/api/v2/dict/users", token)},
           {"one dictionary user", Get("/api/v2/dict/users/" + std::to_string(grace.ID), token)},
           {"whole dictionary", Get("/api/v2/dict/global/users", token)},
           {"members", Get(members, admin)},
           {"one member", Get(members + "/" + std::to_string(grace.ID), admin)},
           {"not joined", Get(members + "/un/joined", admin)},
           {"sign-in", Login("grace", "hopper")},
           {"profile", Send("PATCH", "/api/v2/user", token, {{"sign", "COBOL"}})},
       }) {
    // An error answer would contain no secrets either, so success is required before the search
    // means anything.
    EXPECT_EQ(answer.ret(), 200) << what << ": " << answer.body;
    expect_clean(answer.body, what);
  }
  const std::string push = ws.Next();
  EXPECT_NE(push.find("SyncDict"), std::string::npos) << push;
  expect_clean(push, "the users' push");
}

TEST_F(PeopleApi, MembersJoinWithTheProjectsOwnRolesAndLeave) {
  const std::string admin = SignIn(kAdminName);
  model::User grace = AddUser("grace", "hopper");
  const std::uint64_t apollo = AddProject("Apollo");
  const std::uint64_t gemini = AddProject("Gemini");
  const std::uint64_t crew = AddRole(apollo, "crew", {"PermProjectView"});
  const std::uint64_t pilot = AddRole(apollo, "pilot", {"PermProjectView"});
  // The role belongs to Gemini and carries the manage permission, so accepting it for Apollo would
  // give a member rights that another project defined.
  const std::uint64_t foreign = AddRole(gemini, "commander", {"PermProjectView", "PermProjectManage"});
  const std::string members = "/api/v2/project/members/" + std::to_string(apollo);
  const std::string member = members + "/" + std::to_string(grace.ID);
  // Counts the rows of the user across all projects, so a membership stored under the wrong
  // project would show up as well.
  auto rows = [&] {
    return Query("SELECT COUNT(*) FROM project_user_role WHERE user_id = " + std::to_string(grace.ID));
  };
  // Member events are told in the activity stream, one per stored change.
  auto events = [&](const std::string& name) {
    return Query("SELECT COUNT(*) FROM main_activity WHERE catalog = '" + name + "'");
  };
  // Posts to Apollo as the administrator, whatever ids are given; the two lists are the only part
  // the checks vary.
  auto add = [&](std::vector<std::uint64_t> users, std::vector<std::uint64_t> roles) {
    boost::json::object body{{"project_id", apollo},
                             {"user_id_arr", boost::json::value_from(users)},
                             {"role_id_arr", boost::json::value_from(roles)}};
    return Send("POST", members, admin, body);
  };

  // A role of another project is answered as a missing one; one missing id
  // refuses the whole list.
  EXPECT_EQ(add({grace.ID}, {foreign}).msg(), "Server error: role_id_arr The data was not found");
  // Crew alone would be valid. It must not be stored when a later id in the same list is refused,
  // which the row count of 0 below confirms.
  EXPECT_EQ(add({grace.ID}, {crew, foreign}).msg(), "Server error: role_id_arr The data was not found");
  EXPECT_EQ(add({987654}, {crew}).msg(), "Server error: user_id_arr The data was not found");
  EXPECT_EQ(add({grace.ID, 987654}, {crew}).msg(), "Server error: user_id_arr The data was not found");
  EXPECT_EQ(add({grace.ID}, {987654}).msg(), "Server error: role_id_arr The data was not found");
  EXPECT_EQ(rows(), "0");
  ASSERT_EQ(add({grace.ID}, {crew}).ret(), 200);
  // The user is named twice and already holds the role, so nothing is left to store. The request
  // still succeeds, and both the row count and the event count stay at 1.
  EXPECT_EQ(add({grace.ID, grace.ID}, {crew}).ret(), 200) << "a pair held already is skipped";
  EXPECT_EQ(rows(), "1");
  EXPECT_EQ(events("ProjectMemberAdd"), "1");

  // The member sees the project's members with their roles.
  const std::string token = SignIn("grace");
  ApiResponse list = Get(members, token);
  ASSERT_EQ(list.ret(), 200) << list.body;
  ASSERT_EQ(list.data().as_array().size(), 1u) << list.body;
  const auto& entry = list.data().as_array()[0];
  EXPECT_EQ(entry.at("user_info").at("username"), "grace");
  ExpectNoSecrets(entry.at("user_info"));
  EXPECT_EQ(entry.at("roles").as_array().size(), 1u);
  EXPECT_EQ(entry.at("roles").as_array()[0].at("id"), crew);
  ApiResponse unjoined = Get(members + "/un/joined", token);
  // Somebody who already belongs to the project must not be offered for joining.
  for (const auto& user : unjoined.data().as_array()) {
    EXPECT_NE(user.at("id"), grace.ID);
    ExpectNoSecrets(user);
  }
  // User 1 exists but has no role here, so the answer is the user with an empty role list. An id
  // without a user is an error instead, as the next request shows.
  ApiResponse one = Get(members + "/1", token);
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_TRUE(one.data().at("roles").as_array().empty()) << "no member";
  EXPECT_EQ(Get(members + "/987654", token).ret(), 500);
  EXPECT_EQ(Get(members, SignIn(kAdminName)).ret(), 200);

  // Replacing the roles: the body's project and the roles must be the path's.
  auto put = [&](std::uint64_t project, std::vector<std::uint64_t> roles) {
    boost::json::object body{{"project_id", project}, {"role_id_arr", boost::json::value_from(roles)}};
    return Send("PUT", member, admin, body);
  };
  // The address names Apollo and the body Gemini. The pilot role is valid for Apollo, so the
  // refusal comes from the mismatch alone.
  EXPECT_EQ(put(gemini, {pilot}).msg(), "Server error: project_id The data was not found");
  EXPECT_EQ(put(apollo, {foreign}).msg(), "Server error: role_id_arr The data was not found");
  EXPECT_EQ(Get(member, token).data().at("roles").as_array()[0].at("id"), crew) << "refusals change nothing";
  // A write that fails half-way leaves the member's roles as they were.
  Sql("CREATE TRIGGER refuse_pilot BEFORE INSERT ON project_user_role FOR EACH ROW BEGIN IF NEW.role_id = " +
      std::to_string(pilot) + " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
  EXPECT_EQ(put(apollo, {crew, pilot}).ret(), 500);
  // Dropped before the next replacement, which stores the pilot role. Only non-fatal checks stand
  // between the two statements, so a failed expectation does not leave the trigger behind.
  Sql("DROP TRIGGER refuse_pilot");
  EXPECT_EQ(rows(), "1");
  EXPECT_EQ(Get(member, token).data().at("roles").as_array()[0].at("id"), crew);
  // The refused and the rolled-back replacements must leave no event; the stream tells only of
  // changes that were stored.
  EXPECT_EQ(events("ProjectMemberUpdate"), "0");
  ASSERT_EQ(put(apollo, {pilot, crew}).ret(), 200);
  EXPECT_EQ(rows(), "2");
  // DISTINCT reduces the two rows to their creators, and "1" alone means that both carry the
  // administrator's id.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(DISTINCT create_by) FROM project_user_role WHERE user_id = " +
                  std::to_string(grace.ID)),
            "1");
  // The member now has two roles, yet the replacement counts as one change and is told once.
  EXPECT_EQ(events("ProjectMemberUpdate"), "1");
  EXPECT_EQ(Get(member, token).data().at("roles").as_array().size(), 2u);

  // Removed, the user's project routes are refused.
  ASSERT_EQ(Call("DELETE", member, admin).ret(), 200);
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(events("ProjectMemberDelete"), "1");
  // Grace's token was not touched; the refusal comes from her lost membership, so it must take
  // effect without a new sign-in.
  EXPECT_EQ(Get(members, token).status, 401);
  // Read as the administrator, because grace can no longer open the project's routes. Having left,
  // she must be among those who may be added again.
  bool listed = false;
  unjoined = Get(members + "/un/joined", admin);
  for (const auto& user : unjoined.data().as_array()) listed |= user.at("id") == grace.ID;
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace morvane::test
