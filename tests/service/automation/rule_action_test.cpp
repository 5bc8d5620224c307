// Rule actions and conditions against a database of their own: issues of the
// rule's project (7) and of another one (8), and a user who holds issue keys in
// project 7 (and may add issues in 8) beside one who holds none.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

#include "global/config.hpp"
#include "orm/migrate.hpp"
#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "service/issue_write_fixture.hpp"
#include "service/automation/rule_action.hpp"
#include "service/automation/rule_condition.hpp"
#include "support/fake_peer.hpp"

namespace morvane::test {
namespace {

using service::RuleActor;
using service::RunRuleAction;

// Extends the issue fixture with role rows, so that a rule action's permission check has something
// to read. User 1 gets role 11 in project 7 with five keys and role 12 in project 8 with
// PermAddIssue alone; user 2 gets no row. A test makes issues, builds a RuleActor and hands it to
// RunRuleAction, then reads the tables back.
class RuleActionTest : public IssueWriteTest {
 protected:
  static constexpr std::uint64_t kActor = 1;
  static constexpr std::uint64_t kNobody = 2;

  void SetUp() override {
    // A fatal failure inside a called function returns from that function only, so without this
    // wrapper the set-up would go on after a failed base set-up.
    ASSERT_NO_FATAL_FAILURE(IssueWriteTest::SetUp());
    const std::vector<const orm::RecordMeta*> more{&model::ProjectUserRole::Meta(),
                                                   &model::ProjectRoleRelation::Meta(),
                                                   &model::PermissionGlobalUserRole::Meta(),
                                                   &model::PermissionGlobalRoleRelation::Meta()};
    // The role tables have to exist before the two inserts below fill them.
    orm::Error err = orm::Migrate(*GlobalDB, more);
    ASSERT_FALSE(err) << err.message();
    // Role ids 11 and 12 tie these rows to the key rows of the next statement. A user without a
    // row here, such as kNobody, holds no key through a project role.
    Exec("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (7, 1, 11), (8, 1, 12)");
    // User 1 may add issues in project 8 but not update, close or delete there. The refusal of
    // "add elsewhere" therefore comes from the rule belonging to project 7, not from a lacking
    // key.
    Exec("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES "
         "(7, 11, 'PermProjectView'), (7, 11, 'PermAddIssue'), (7, 11, 'PermUpdateIssue'), "
         "(7, 11, 'PermCloseIssue'), (7, 11, 'PermDeleteIssue'), (8, 12, 'PermAddIssue')");
  }

  // The project is fixed to kProject whichever user acts, so an issue counts as foreign in these
  // tests when it lies outside that project.
  RuleActor Actor(std::uint64_t user = kActor) {
    RuleActor a;
    a.UserID = user;
    a.ProjectID = kProject;
    return a;
  }
  // COALESCE turns a NULL column into empty text, so a check can compare strings without a
  // separate NULL case. The column name is spliced into the statement as it stands, so pass
  // literals only.
  std::string Col(std::uint64_t id, const std::string& column) {
    return Value("SELECT COALESCE(" + column + ", '') FROM issue WHERE id = " + std::to_string(id));
  }
};

TEST_F(RuleActionTest, EachActionActsOnlyOnTheRulesProjectAndWithinTheUsersKeys) {
  // Issues a to e lie in the rule's project. Each summary equals its letter, which is how a check
  // can tell that a refused update left the row alone.
  const std::uint64_t a = Create("a").ID, b = Create("b").ID, c = Create("c").ID, d = Create("d").ID;
  const std::uint64_t e = Create("e").ID;
  const std::uint64_t f = Create("f", 0, kOtherProject).ID;
  auto id = [](std::uint64_t v) { return std::to_string(v); };

  struct Case {
    const char* what;
    const char* type;
    std::string args;
    std::uint64_t user;
    // True when the action must return an error; the check still runs then, to show that nothing
    // was written.
    bool refused;
    std::function<void()> check;
  };
  // The cases share one database and run in order, so moving one can break others. "update without
  // the key" expects the summary "changed" left by an earlier case, "follow twice" needs the row
  // from "follow", and "unfollow" must empty the table before the foreign follow counts zero.
  // Issue d must have no master until "add subtask" gives it a, and issue c has to survive the
  // refused batch delete before "delete" removes it.
  const std::vector<Case> cases = {
      {"add", "IssueAdd", R"({"summary":"made by rule","type_key":"task"})", kActor, false,
       [&] { EXPECT_EQ(Count("issue", "summary = 'made by rule' AND project_id = 7"), 1); }},
      {"add elsewhere", "IssueAdd", R"({"summary":"foreign","type_key":"task","project_id":8})", kActor, true,
       [&] { EXPECT_EQ(Count("issue", "summary = 'foreign'"), 0); }},
      {"update as the acting user", "IssueUpdate",
       R"({"user_id":99,"issue_id":)" + id(a) + R"(,"data":{"summary":"changed"}})", kActor, false,
       [&] {
         EXPECT_EQ(Col(a, "summary"), "changed");
         // The arguments name user 99, yet the row must record user 1: the acting user comes from
         // the RuleActor, not from the JSON.
         EXPECT_EQ(Col(a, "modifier_id"), "1");
       }},
      {"update a foreign issue", "IssueUpdate", R"({"issue_id":)" + id(f) + R"(,"data":{"summary":"x"}})", kActor,
       true, [&] { EXPECT_EQ(Col(f, "summary"), "f"); }},
      {"update without the key", "IssueUpdate", R"({"issue_id":)" + id(a) + R"(,"data":{"summary":"y"}})", kNobody,
       true, [&] { EXPECT_EQ(Col(a, "summary"), "changed"); }},
      {"batch update", "IssueBatchUpdate",
       R"({"issue_id_arr":[)" + id(a) + "," + id(b) + R"(],"data":{"priority_key":"high"}})", kActor, false,
       [&] { EXPECT_EQ(Count("issue", "priority_key = 'high'"), 2); }},
      {"batch update with a foreign issue", "IssueBatchUpdate",
       R"({"issue_id_arr":[)" + id(c) + "," + id(f) + R"(],"data":{"priority_key":"low"}})", kActor, true,
       [&] { EXPECT_EQ(Count("issue", "priority_key = 'low'"), 0); }},
      {"close", "IssueClose", R"({"issue_id":)" + id(c) + "}", kActor, false,
       [&] { EXPECT_EQ(Col(c, "status_key"), "close"); }},
      {"close without the key", "IssueClose", R"({"issue_id":)" + id(d) + "}", kNobody, true,
       [&] { EXPECT_NE(Col(d, "status_key"), "close"); }},
      {"follow", "Follow", R"({"issue_id":)" + id(a) + "}", kActor, false,
       [&] { EXPECT_EQ(Count("issue_follow", "issue_id = " + id(a) + " AND user_id = 1"), 1); }},
      {"follow twice", "Follow", R"({"issue_id":)" + id(a) + "}", kActor, false,
       [&] { EXPECT_EQ(Count("issue_follow", "issue_id = " + id(a)), 1); }},
      {"unfollow", "UnFollow", R"({"issue_id":)" + id(a) + "}", kActor, false,
       [&] { EXPECT_EQ(Count("issue_follow"), 0); }},
      {"follow a foreign issue", "Follow", R"({"issue_id":)" + id(f) + "}", kActor, true,
       [&] { EXPECT_EQ(Count("issue_follow"), 0); }},
      {"set master", "SetMaster", R"({"issue_id":)" + id(b) + R"(,"issue_master_id":)" + id(a) + "}", kActor, false,
       [&] { EXPECT_EQ(Master(b), a); }},
      {"set a foreign master", "SetMaster", R"({"issue_id":)" + id(d) + R"(,"issue_master_id":)" + id(f) + "}",
       kActor, true, [&] { EXPECT_EQ(Master(d), 0u); }},
      {"add subtask", "IssueAddSubtask", R"({"issue_id":)" + id(a) + R"(,"issue_subtask_id":)" + id(d) + "}", kActor,
       false, [&] { EXPECT_EQ(Master(d), a); }},
      {"add a foreign subtask", "IssueAddSubtask",
       R"({"issue_id":)" + id(a) + R"(,"issue_subtask_id":)" + id(f) + "}", kActor, true,
       [&] { EXPECT_EQ(Master(f), 0u); }},
      {"move out without rights", "BatchMoveProject", R"({"project_id":8,"issue_id_arr":[)" + id(e) + "]}", kNobody,
       true, [&] { EXPECT_EQ(Col(e, "project_id"), "7"); }},
      {"move a foreign issue", "BatchMoveProject", R"({"project_id":7,"issue_id_arr":[)" + id(f) + "]}", kActor,
       true, [&] { EXPECT_EQ(Col(f, "project_id"), "8"); }},
      {"move", "BatchMoveProject", R"({"project_id":8,"issue_id_arr":[)" + id(e) + R"(],"label_id_arr":[4]})",
       kActor, false,
       [&] {
         EXPECT_EQ(Col(e, "project_id"), "8");
         // The move has to rewrite the project key stored with the issue as well as its project
         // id.
         EXPECT_EQ(Col(e, "pkey"), "P8");
         // The label comes from label_id_arr in the arguments, so the move also sets the labels
         // given for the target project.
         EXPECT_EQ(SideIds("issue_label_data", "label_id", e), "4");
       }},
      {"delete a foreign issue", "IssueDelete", R"({"issue_id":)" + id(f) + "}", kActor, true,
       [&] { EXPECT_EQ(Count("issue", "id = " + id(f)), 1); }},
      {"batch delete of nothing", "IssueBatchDelete", R"({"issue_id_arr":[]})", kActor, false,
       [&] { EXPECT_EQ(Count("issue_recycle"), 0); }},
      {"batch delete with a foreign issue", "IssueBatchDelete",
       R"({"issue_id_arr":[)" + id(c) + "," + id(f) + "]}", kActor, true,
       [&] { EXPECT_EQ(Count("issue", "id = " + id(c)), 1); }},
      {"delete", "IssueDelete", R"({"issue_id":)" + id(c) + "}", kActor, false,
       [&] { EXPECT_EQ(Count("issue", "id = " + id(c)), 0); }},
      {"not JSON", "IssueClose", "{not json", kActor, true, [] {}},
      {"a wrong kind keeps the zero value", "IssueClose", R"({"issue_id":"3"})", kActor, true, [] {}},
      {"unknown action", "NoSuchAction", "{}", kActor, false, [] {}},
  };
  for (const Case& k : cases) {
    // Output is captured per case because the log line is checked below. GoogleTest allows one
    // stdout capture at a time, so each must be fetched before the next begins.
    testing::internal::CaptureStdout();
    utils::Error err = RunRuleAction(k.type, k.args, Actor(k.user));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(static_cast<bool>(err), k.refused) << k.what << ": " << err.message();
    // Each known action must log its command even when it is refused or its arguments are not
    // JSON. The leading "Command " keeps "Follow" from matching inside "UnFollow", and the
    // trailing space keeps a longer name from matching a shorter one.
    if (std::string(k.type) != "NoSuchAction") {
      EXPECT_NE(out.find(std::string("Command ") + k.type + " "), std::string::npos) << k.what;
    }
    k.check();
  }
}

// Sends the same request twice to a local peer, first with private hosts forbidden and then
// allowed, so only the setting can explain the different outcome.
TEST_F(RuleActionTest, HttpRequestReachesLoopbackOnlyWhenTheConfigurationAllowsIt) {
  std::vector<std::string> seen;
  std::mutex mu;
  FakePeer peer([&](PeerConnection& conn) {
    // Lines keep their CRLF, so a bare "\r\n" marks the end of the headers. The body is not read,
    // which is why the checks below look at the request line and headers only.
    std::string line, request;
    while (conn.ReadLine(line) && line != "\r\n") request += line;
    {
      std::lock_guard lock(mu);
      seen.push_back(request);
    }
    conn.Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  // The values come in two sorts: pw-1, key-1 and tok-1 must stay out of the log, while t-1 and
  // n-1 must appear in it.
  const std::string args = R"({"url":"http://)" + peer.address() +
                           R"(/hook","method":"post","password":"pw-1","username":"u",
      "headers":{"X-Api-Key":"key-1","X-Trace":"t-1"},"post_params":{"token":"tok-1","name":"n-1"}})";
  const Server saved = GlobalConfig;

  GlobalConfig.Worker.RuleAllowPrivateHosts = false;
  testing::internal::CaptureStdout();
  utils::Error refused = RunRuleAction("HttpRequest", args, Actor());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.message(), "address refused");
  // No connection was accepted, so the refusal came before connecting rather than after a reply.
  EXPECT_EQ(peer.accepted(), 0);
  // The log line leaves out the password and secret-looking values.
  for (const char* secret : {"pw-1", "key-1", "tok-1"}) EXPECT_EQ(out.find(secret), std::string::npos) << out;
  // Finding the plain values proves that the arguments were logged at all; otherwise the absence
  // of the secrets would show nothing.
  for (const char* plain : {"t-1", "n-1", "/hook"}) EXPECT_NE(out.find(plain), std::string::npos) << out;

  GlobalConfig.Worker.RuleAllowPrivateHosts = true;
  testing::internal::CaptureStdout();
  utils::Error sent = RunRuleAction("HttpRequest", args, Actor());
  testing::internal::GetCapturedStdout();
  // Restored before the ASSERT below, which would leave the test at once on failure.
  GlobalConfig = saved;
  EXPECT_FALSE(sent) << sent.message();
  // The vector is read without the mutex from here on, so the peer is stopped first.
  peer.Stop();
  // One request over both calls; the assertion also guards the seen[0] accesses that follow.
  ASSERT_EQ(seen.size(), 1u);
  // rfind with position 0 tests for a prefix. The method was given as "post" and must go out in
  // capitals.
  EXPECT_EQ(seen[0].rfind("POST /hook HTTP/1.1", 0), 0u) << seen[0];
  // The real header value is sent, though the log hides it.
  EXPECT_NE(seen[0].find("X-Api-Key: key-1"), std::string::npos);
  EXPECT_NE(seen[0].find("Authorization: Basic"), std::string::npos);
}

TEST(RuleHttpAddress, PrivateRangesAreRefusedByDefault) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {{"127.0.0.1", false}, {"10.1.2.3", false},   {"172.20.0.1", false}, {"192.168.1.1", false},
                        {"169.254.169.254", false}, {"0.0.0.0", false}, {"100.64.0.1", false}, {"8.8.8.8", true},
                        {"::1", false},       {"fe80::1", false},    {"fd00::1", false},    {"::ffff:127.0.0.1", false},
                        {"2001:4860::8888", true}};
  for (const Case& c : cases) {
    // sockaddr_storage is large enough and suitably aligned for both address families, so one
    // buffer serves either cast.
    sockaddr_storage storage{};
    // Only IPv6 text holds a colon, so this picks the family; the mapped address takes this branch
    // too.
    if (std::string(c.address).find(':') != std::string::npos) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &in->sin_addr), 1);
    }
    const auto* a = reinterpret_cast<const sockaddr*>(&storage);
    EXPECT_EQ(service::RuleHttpAddressAllowed(a, false), c.allowed) << c.address;
    // With private hosts allowed, the same addresses must all pass, loopback included.
    EXPECT_TRUE(service::RuleHttpAddressAllowed(a, true)) << c.address;
  }
}

TEST_F(RuleActionTest, ConditionsTestTheEventsOwnIssueAndProject) {
  const std::uint64_t hot = Create("hot").ID;
  const std::uint64_t cold = Create("cold").ID;
  // Has the same summary as the first issue but lies in the other project.
  const std::uint64_t foreign = Create("hot", 0, kOtherProject).ID;
  auto arg = [](const char* type, const char* field, const char* opt, std::string value, std::uint64_t issue,
                std::uint64_t project = kProject) {
    service::FilterArg a;
    a.Type = type;
    a.Field = field;
    a.Opt = opt;
    a.Value = std::move(value);
    a.CurrentIssueID = issue;
    a.CurrentProjectID = project;
    a.CurrentUserID = 1;
    return a;
  };
  // The spacing after the commas is uneven on purpose of the test data: the list must still match
  // its first and its middle entry.
  const std::string three = std::to_string(hot) + ", " + std::to_string(cold) + ",  " + std::to_string(foreign);
  struct Case {
    service::FilterArg arg;
    bool held;
    // Kept apart from held because a condition that is merely false returns no error, while an
    // unknown column, operator or type returns one and also does not hold.
    bool error;
  };
  // "like %...%" wraps the value, so "ol" becomes %ol% and finds "cold"; "regexp ^...$" anchors
  // it, so "c.*" must cover the whole summary. Issue id 0 matches nothing without an error.
  // AnyIssueMatch stays within the given project: "cold" exists in 7, so asking in 8 is false. The
  // time cases compare now with an hour ago, so ">" holds and "<" does not; ">=" is false there
  // without an error, whereas on an issue column it is an error.
  const std::vector<Case> cases = {
      {arg("CurrentIssueMatch", "summary", "=", "hot", hot), true, false},
      {arg("CurrentIssueMatch", "summary", "=", "hot", cold), false, false},  // another issue matches, not this one
      {arg("CurrentIssueMatch", "summary", "=", "hot", 0), false, false},
      {arg("CurrentIssueMatch", "summary", "like %...%", "ol", cold), true, false},
      {arg("CurrentIssueMatch", "summary", "regexp ^...$", "c.*", cold), true, false},
      {arg("CurrentIssueMatch", "summary", "regexp", "^h", cold), false, false},
      {arg("CurrentIssueMatch", "id", "in", three, hot), true, false},
      {arg("CurrentIssueMatch", "id", "in", three, cold), true, false},
      {arg("CurrentIssueMatch", "id", "not in", three, cold), false, false},
      {arg("CurrentIssueMatch", "no_such_column", "=", "1", hot), false, true},
      {arg("CurrentIssueMatch", "summary", ">=", "hot", hot), false, true},
      {arg("AnyIssueMatch", "summary", "=", "cold", hot), true, false},
      {arg("AnyIssueMatch", "summary", "=", "cold", 0, kOtherProject), false, false},
      {arg("CurrentProjectMatch", "key", "=", "P7", hot), true, false},
      {arg("CurrentProjectMatch", "key", "=", "P8", hot), false, false},
      {arg("CurrentUserMatch", "password", "=", "", hot), false, true},  // secret columns are never tested
      {arg("CurrentTimeMatch", "", ">", std::to_string(std::time(nullptr) - 3600), 0), true, false},
      {arg("CurrentTimeMatch", "", "<", std::to_string(std::time(nullptr) - 3600), 0), false, false},
      {arg("CurrentTimeMatch", "", ">=", std::to_string(std::time(nullptr) - 3600), 0), false, false},
      {arg("NoSuchMatch", "", "=", "", 0), false, true},
  };
  for (const Case& c : cases) {
    service::Condition condition;
    testing::internal::CaptureStdout();
    auto [err, held] = condition.InvokeConditionMethod(c.arg.Type, c.arg);
    // Ends the capture before the expectations, so their failure messages reach the real output.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(held, c.held) << service::FilterArgText(c.arg);
    EXPECT_EQ(static_cast<bool>(err), c.error) << service::FilterArgText(c.arg) << err.message();
  }
}

}  // namespace
}  // namespace morvane::test
