// The demo commands, each run through the command line on a fresh
// installation; then the API, served by the same process, reads what they
// made as it reads any other data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>

#include <array>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "cli/command_line.hpp"
#include "global/config.hpp"
#include "global/redis.hpp"
#include "mock/faker.hpp"
#include "mock/fakers.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "support/api/api_test.hpp"
#include "support/redis.hpp"

namespace morvane::test {
namespace {

// Removes the terminal colour sequences, an escape byte, "[", digits or semicolons and "m", so the
// tests compare bare text: "\x1b[31mfailed\x1b[0m" becomes "failed". Other escape sequences stay
// as they are.
std::string Plain(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// What one run of the command line leaves. The status starts at -1, which is neither the 0 nor the
// 1 the tests expect, so an outcome that was not filled in cannot pass for a result.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Commands and API requests run in one process here and share its global configuration, database
// and Redis client. A test can therefore run a command, look at the rows with SQL and then ask the
// API for the same data.
class DemoCommands : public ApiTest {
 protected:
  // The environment outlives a test, and an ASSERT that fails leaves the test body before its own
  // unsetenv. Clearing the variables here as well keeps a seed from reaching the next test.
  void TearDown() override {
    ::unsetenv(mock::kSeedVariable);
    ::unsetenv("Morvane-Debug");
    // The client is global, while the TestRedis objects of a test are locals and already destroyed
    // when this runs. Dropping it keeps the next test from working with the cache of this one.
    GlobalRedis.reset();
    ApiTest::TearDown();
  }

  // The program's command line with these arguments after the program path.
  Outcome Morvane(std::vector<std::string> args) {
    // The arguments come by value, so the caller's list stays as it was: {"mock"} is run as
    // {"morvane", "mock"}.
    args.insert(args.begin(), "morvane");
    std::ostringstream out, err;
    Outcome o;
    // Both streams are strings, so what the command prints can be compared, and standard output
    // and error stay apart.
    o.status = cli::RunCommandLine(args, out, err);
    o.out = Plain(out.str());
    o.err = Plain(err.str());
    return o;
  }

  // The statement must answer with a number first, as COUNT(*) does even over no rows; on other
  // text std::stoi throws and the test fails.
  int Count(const std::string& sql) { return std::stoi(Query(sql)); }

  // The values of a key over the rows of a list.
  static std::vector<std::string> Column(const boost::json::value& list, const char* key) {
    // Strings are taken without their quotes and other values as JSON text, so "pending" gives
    // pending and the number 7 gives 7. One vector type then serves both kinds of column. A row
    // without the key throws.
    std::vector<std::string> out;
    for (const auto& row : list.as_array()) {
      const auto& v = row.at(key);
      out.push_back(v.is_string() ? std::string(v.as_string()) : boost::json::serialize(v));
    }
    return out;
  }
};

TEST_F(DemoCommands, MockProjectIsAProjectLikeAnyOther) {
  // The read cache on: its own database is emptied, another one of the server stays.
  TestRedis cache, other;
  // Two databases are needed at once: one is the program's cache and has to end up empty, the
  // other shows how far the emptying reaches.
  ASSERT_TRUE(cache.Acquire());
  ASSERT_TRUE(other.Acquire());
  // The settings have to be in place before Redis() is called, and the assertion after it stops
  // the test when no client came of them. Without a client the cache checks below would mean
  // nothing.
  GlobalConfig.System.EnableCache = true;
  GlobalConfig.Redis.Addr = cache.addr();
  GlobalConfig.Redis.DB = cache.db();
  Redis();
  ASSERT_TRUE(GlobalRedis);
  // One key in each database. Emptying the whole server would also take "kept", which the GET
  // below would show.
  cache.Command("SET", "stale", "1");
  other.Command("SET", "kept", "1");

  Outcome o = Morvane({"mockProject"});
  // The rest of the test reads rows this run makes, so it stops here on a failure and prints both
  // streams.
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("FakerOrg org:{"), std::string::npos) << o.out;
  EXPECT_TRUE(o.out.ends_with("runMockProject is done\n")) << o.out;
  EXPECT_EQ(o.out.find("failed"), std::string::npos) << o.out;
  // The searched text is Chinese for "turn on unit testing"; it is expected on the error stream,
  // apart from the progress text.
  EXPECT_NE(o.err.find("开启单元测试"), std::string::npos) << o.err;
  // A size of 0 says more than that "stale" is gone: the run has left no keys of its own behind
  // either.
  EXPECT_EQ(cache.Command("DBSIZE"), "0");
  EXPECT_EQ(other.Command("GET", "kept"), "1") << "another database of the Redis server stays";
  // Neither the demo password nor the token is printed.
  EXPECT_EQ((o.out + o.err).find(GlobalConfig.System.DevAdminPassword), std::string::npos);
  // The name is random after its prefix, so the user is found by pattern. An empty token would be
  // found at position 0 of the output, and the search below would say nothing about printing,
  // hence the assertion first.
  const std::string token = Query("SELECT jwt FROM user WHERE username LIKE 'Mock-%'");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ((o.out + o.err).find(token), std::string::npos);

  // The ids are kept as text because they are joined into the SQL and the request paths that
  // follow.
  const std::string project = Query("SELECT id FROM project WHERE name LIKE 'Mock-%'");
  const std::string user = Query("SELECT id FROM user WHERE username LIKE 'Mock-%'");
  const std::string name = Query("SELECT username FROM user WHERE id = " + user);
  EXPECT_TRUE(std::regex_match(name, std::regex("Mock-[A-Z]{16}"))) << name;
  // Joining the rows in id order puts their number, order, names and colours into one comparison;
  // an additional label or a swapped colour changes the string.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(CONCAT(name, ' ', color) ORDER BY id) FROM project_label WHERE project_id = " +
                  project),
            "label-1 #f50,label-2 #2db7f5,label-3 #87d068,label-4 #108ee9");
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(name ORDER BY id) FROM project_sprint WHERE project_id = " + project),
            "Sprint-1,Sprint-2");
  // Two role rows are expected between user 1 and the new user, so the project is not tied to the
  // demo user alone.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM project_user_role WHERE project_id = " + project + " AND user_id IN (1, " +
                  user + ")"),
            2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM permission_global_user_role WHERE role_id = 1 AND user_id = " + user), 1);

  // The token the generator stored signs the demo user in; the issues are listed,
  // read and changed as any others.
  const std::string p = "project_id=" + project;
  // Ascending id is the order of creation, which makes index 2 the third issue made. The page size
  // of 20 is above the eight issues, so one page holds them all.
  ApiResponse list = Get("/api/v2/issues?" + p + "&page=1&page_size=20&sort=asc&order_by=id", token);
  ASSERT_EQ(list.ret(), 200) << list.body;
  const auto& issues = list.data().at("list");
  // Comparing whole vectors checks the count too: a ninth issue or a different order fails.
  EXPECT_EQ(Column(issues, "summary"), (std::vector<std::string>{"Mock-xxx1", "Mock-xxx2", "Mock-xxx3", "Mock-xxx4",
                                                                 "Mock-xxx5", "Mock-xxx6", "Mock-xxx7", "Mock-xxx8"}));
  EXPECT_EQ(Column(issues, "status_key"), (std::vector<std::string>{"pending", "doing", "complete", "complete", "delay",
                                                                    "near_complete", "pause", "pause"}));
  for (const auto& issue : issues.as_array()) {
    const std::string id = boost::json::serialize(issue.at("id"));
    // The number of an issue is built from both ids: project 3 and issue 12 give "p3-12".
    EXPECT_EQ(issue.at("no").as_string(), "p" + project + "-" + id);
    EXPECT_EQ(boost::json::serialize(issue.at("assignee_id")), user);
  }
  const std::string third = boost::json::serialize(issues.at(2).at("id"));
  // For user 5 the expected text is "5/[5]": the demo user created the issue and is also its one
  // assistant, stored as a JSON array in the column.
  EXPECT_EQ(Query("SELECT CONCAT(create_by_id, '/', assistants_id_arr) FROM issue WHERE id = " + third),
            user + "/[" + user + "]");
  // Sixteen rows for eight issues, two labels each on average.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM issue_label_data WHERE issue_id IN (SELECT id FROM issue WHERE project_id = " +
                  project + ")"),
            16);
  // An assistant is kept in two places, the array column checked above and a row of
  // issue_assistant; both have to name the same single user.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM issue_assistant WHERE issue_id = " + third), 1);

  ApiResponse one = Get("/api/v2/issue/" + third + "?" + p, token);
  ASSERT_EQ(one.ret(), 200) << one.body;
  // Status and resolve are separate fields: this issue has the status "complete" and still the
  // resolve "in_complete".
  EXPECT_EQ(one.data().at("resolve_key"), "in_complete");
  // Only the summary is sent. The GET that follows reads the issue again, so it shows that the
  // change was stored and not merely repeated in the answer.
  ApiResponse change = Call("PATCH", "/api/v2/issue/" + third + "?" + p, token, R"({"summary":"Changed demo"})");
  ASSERT_EQ(change.ret(), 200) << change.body;
  EXPECT_EQ(Get("/api/v2/issue/" + third + "?" + p, token).data().at("summary"), "Changed demo");

  // The demo user also signs in with the demo password, and a second run
  // makes a project of its own.
  EXPECT_EQ(Login(name, GlobalConfig.System.DevAdminPassword).ret(), 200);
  ASSERT_EQ(Morvane({"mockProject"}).status, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM project WHERE name LIKE 'Mock-%'"), 2);
  // Counting distinct organisations shows that the second run made a new one instead of adding its
  // project to the first.
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT org_id) FROM project WHERE name LIKE 'Mock-%'"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user WHERE username LIKE 'Mock-%'"), 2);
}

TEST_F(DemoCommands, MockNeedsTheMasterUserThenFillsTheDemoProject) {
  Outcome refused = Morvane({"mock"});
  EXPECT_EQ(refused.status, 1);
  // The message says that the system administrator does not exist and the mock failed. It goes to
  // standard output, with status 1.
  EXPECT_EQ(refused.out, "系统管理员不存在, mock失败\n");
  // The refusal comes before the project is made, so no part of the demo data stays behind.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM project WHERE `key` = 'dev_web3_demo'"), 0);

  // This user is what the first run lacked. Counting after adding it leaves just the demo users in
  // the difference checked below.
  const model::User master = AddUser("master");
  const int users = Count("SELECT COUNT(*) FROM user");
  ::setenv(mock::kSeedVariable, "11", 1);
  // The seed set above makes this run draw the same values each time. It is removed right after,
  // since with it the second run would repeat the sequence instead of giving 20 further users.
  Outcome o = Morvane({"mock"});
  ::unsetenv(mock::kSeedVariable);
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, "The Mock data is ready\n");
  const std::string project = Query("SELECT id FROM project WHERE `key` = 'dev_web3_demo'");
  // The project name is "Demo-" and the key, and the leader is the master user.
  EXPECT_EQ(Query("SELECT CONCAT(name, '/', leader_id) FROM project WHERE id = " + project),
            "Demo-dev_web3_demo/" + std::to_string(master.ID));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user"), users + 20);
  // DISTINCT counts a user once, however many roles the user has in the project. The text is kept
  // because the same count is taken again after the second run.
  const std::string members = "SELECT COUNT(DISTINCT user_id) FROM project_user_role WHERE project_id = " + project;
  EXPECT_EQ(Count(members), 21) << "the leader and the demo users";
  // The demo users were added after the master user and so have higher ids, which is how they are
  // told from the accounts of the installation.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user WHERE id > " + std::to_string(master.ID) + " AND language <> 'en'"), 0);

  // An active demo user signs in with the demo password and sees the project.
  const std::string demo =
      Query("SELECT username FROM user WHERE id > " + std::to_string(master.ID) + " AND status = 1 LIMIT 1");
  // Login gives the whole answer, so the password itself is checked here; SignIn on the line after
  // the assertion supplies the token for the request.
  ApiResponse login = Login(demo, GlobalConfig.System.DevAdminPassword);
  ASSERT_EQ(login.ret(), 200) << login.body;
  ApiResponse projects = Get("/api/v2/projects?page=1&page_size=10", SignIn(demo));
  ASSERT_EQ(projects.ret(), 200) << projects.body;
  EXPECT_NE(projects.body.find("dev_web3_demo"), std::string::npos) << projects.body;

  // A second run keeps the project and adds 20 more.
  ASSERT_EQ(Morvane({"mock"}).status, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM project WHERE `key` = 'dev_web3_demo'"), 1);
  // 21 members and 20 more give 41: the leader stays one member and the second 20 are new users.
  EXPECT_EQ(Count(members), 41);
}

TEST_F(DemoCommands, MockUsersTakesACountAndASeed) {
  const int before = Count("SELECT COUNT(*) FROM user");
  // A count that is no number is not an error: the command echoes its arguments, ends with status
  // 0 and adds nobody.
  Outcome none = Morvane({"mockUsers", "three"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "[three]\n");
  EXPECT_EQ(none.err, "mockUsers\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user"), before);

  // With the seed fixed, the users are the ones the generator gives for it.
  ::setenv(mock::kSeedVariable, "2024", 1);
  ASSERT_EQ(Morvane({"mockUsers", "3"}).status, 0);
  // A second generator with the same seed is run beside the command. It yields the same names only
  // while the command fills its users through the same draws in the same order; one more draw
  // between two users would shift the later ones.
  mock::Faker same(2024);
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    model::User u;
    mock::FillDemoUser(same, u);
    expected.push_back(u.Username);
  }
  std::vector<std::string> made;
  for (const std::string& name : expected)
    made.push_back(Query("SELECT CONCAT(username, '/', status) FROM user WHERE username = '" + name + "'"));
  // A name that was not stored cannot give its "name/1" text, so this checks that each user exists
  // and has status 1.
  EXPECT_EQ(made, (std::vector<std::string>{expected[0] + "/1", expected[1] + "/1", expected[2] + "/1"}));

  // They are in the user list the server answers at once.
  ApiResponse dict = Get("/api/v2/dict/users", SignIn(kAdminName));
  for (const std::string& name : expected) EXPECT_NE(dict.body.find(name), std::string::npos) << name;
  EXPECT_EQ(Login(expected[0], GlobalConfig.System.DevAdminPassword).ret(), 200);
}

TEST_F(DemoCommands, FlushActivityRemovesTheDemoRowsAndNothingElse) {
  const model::User ada = AddUser("ada");
  const std::string id = std::to_string(ada.ID);
  // Real rows that share words, a module or a catalog with the demo rows.
  for (const auto& [title, module, catalog, description] :
       std::vector<std::array<std::string, 4>>{{"Review of the mock-up", "issue", "IssueUpdate", "更新了多个事项字段："},
                                               {"mock-update-Website", "project", "ProjectUpdate", "Renamed the site"},
                                               {"Mock-add Website", "project", "ProjectAdd", "新增项目Website"}}) {
    // Each row comes close to a demo row in its own way: "mock" inside the title, "mock-update-"
    // at its start, and "Mock-add" with a capital. A flush by a loose title pattern, or by module
    // or catalog alone, would take them too.
    model::MainActivity a;
    a.UserID = ada.ID;
    a.Title = title;
    a.Module = module;
    a.Catalog = catalog;
    a.Description = description;
    // Insert gives back an error, so false means the row was stored.
    ASSERT_FALSE(GlobalDB->Insert(a));
  }

  Outcome o = Morvane({"mockActivity", id});
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "[" + id + "]\n");
  EXPECT_EQ(o.err, "mockActivity\n");
  // Eleven is the three real rows and eight demo rows, all under project 0.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM main_activity WHERE user_id = " + id + " AND project_id = 0"), 11);
  // Catalog and title together pick one row: the real IssueUpdate row has "mock" later in its
  // title, and "mock-update-Website" has another catalog. The JSON is compared as a whole, so the
  // order of keys and the empty ones count as well.
  EXPECT_EQ(Query("SELECT detail FROM main_activity WHERE catalog = 'IssueUpdate' AND title LIKE 'mock-%'"),
            R"([{"field":"no","field_text":"","before":[{"id":0,"text":"beforeNO","color":"","link":""}],)"
            R"("after":[{"id":0,"text":"afterNO","color":"","link":""}]},)"
            R"({"field":"project_id","field_text":"","before":[{"id":1,"text":"before","color":"","link":""}],)"
            R"("after":[{"id":2,"text":"afterLeader","color":"","link":""}]},)"
            R"({"field":"org_id","field_text":"","before":[{"id":1,"text":"beforeOrgName","color":"","link":""}],)"
            R"("after":[{"id":2,"text":"afterOrgName","color":"","link":""}]},)"
            R"({"field":"type_key","field_text":"","before":[{"id":1,"text":"before_type_key","color":"#66666","link":""}],)"
            R"("after":[{"id":2,"text":"after_type_key","color":"#33333","link":""}]}])");

  // The user reads the rows in the activity stream.
  ApiResponse stream = Get("/api/v2/activities?page=1&page_size=20", SignIn("ada"));
  ASSERT_EQ(stream.ret(), 200) << stream.body;
  EXPECT_EQ(stream.data().at("total"), 11) << stream.body;

  // Another project's id removes none of them; 0 removes the demo rows of every project.
  ASSERT_EQ(Morvane({"flushActivity", "7"}).status, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM main_activity"), 11);
  Outcome flush = Morvane({"flushActivity", "0"});
  ASSERT_EQ(flush.status, 0);
  EXPECT_EQ(flush.err, "flushActivity\n");
  // Eight of the eleven rows go. The titles are joined in id order with "|", which shows exactly
  // which three stayed.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(title ORDER BY id SEPARATOR '|') FROM main_activity"),
            "Review of the mock-up|mock-update-Website|Mock-add Website");

  // An argument that is no number stands for user 0.
  ASSERT_EQ(Morvane({"mockActivity", "ada"}).status, 0);
  // A user named "ada" exists, yet the argument is not looked up as a name. The eight new rows
  // belong to user 0, and her three real rows are not counted.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM main_activity WHERE user_id = 0"), 8);
}

TEST_F(DemoCommands, UserMessagesAndTheirFlush) {
  const model::User ada = AddUser("ada");
  const std::string id = std::to_string(ada.ID);
  // Messages that look like demo ones in part only.
  Sql("INSERT INTO user_message (sender_user_id, sender_name, direction, receiver_user_id, title, prefix, content, "
      "detail_url, `read`, type) VALUES "
      "(0, '系统', 0, " + id + ", 'Mock-up review is due', '', 'x', '', 1, 2), "
      "(9, 'bob', 0, " + id + ", 'Mock-ABCDEFGHIJKLMNOP', '', 'x', '', 1, 1), "
      "(0, '系统', 0, " + id + ", 'mock-ABCDEFGHIJKLMNOP', '', 'x', '', 1, 2)");

  // The three messages above each miss one mark of a demo message: the first has another title
  // form, the second another sender, the third a small "m".
  Outcome o = Morvane({"mockUserMessages", id});
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "[" + id + "]\n");
  EXPECT_EQ(o.err, "mockUserMessages\n");
  // The fragment starts at FROM so that different SELECT lists can precede it. The binary
  // collation makes the pattern respect case; without it "mock-ABCDEFGHIJKLMNOP" could match as
  // well. The sender's name shuts out bob's message.
  const std::string demo = "FROM user_message WHERE receiver_user_id = " + id + " AND sender_name = '系统' AND title COLLATE utf8mb4_bin REGEXP '^Mock-[A-Z]{16}$'";
  // In each pair of the list below the first digit is the read mark and the second the type.
  // Counting the twenty from 0, even ones have read 2 and odd ones 1; the type is 3 for multiples
  // of 3, otherwise 2 for even and 1 for odd. Number 4 gives "22" and number 9 gives "13".
  EXPECT_EQ(Count("SELECT COUNT(*) " + demo), 23);
  // Read and kind: the three fixed ones, then twenty numbered.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(CONCAT(`read`, type) ORDER BY id SEPARATOR ' ') " + demo),
            "11 22 23 23 11 22 13 22 11 23 11 22 13 22 11 23 11 22 13 22 11 23 11");
  // The limit stands inside the subquery because GROUP_CONCAT makes a single row, and a limit
  // outside would not cut the messages. The fourth length, 32, belongs to the first of the twenty.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(CHAR_LENGTH(content) ORDER BY id) FROM (SELECT id, content " + demo +
                  " ORDER BY id LIMIT 4) first"),
            "32,128,256,32");

  ApiResponse list = Get("/api/v2/user/messages?page=1&page_size=50", SignIn("ada"));
  ASSERT_EQ(list.ret(), 200) << list.body;
  EXPECT_EQ(list.data().at("total"), 26) << list.body;
  // Read 1 counts as unread. Of the demo messages one fixed and ten numbered ones have it, which
  // is 11, and the three inserted by hand have it too: 14 together.
  EXPECT_EQ(Get("/api/v2/user/messages/unread/amount", SignIn("ada")).data(), 11 + 3);

  // "Flush" is no "flush": a user id, 0.
  ASSERT_EQ(Morvane({"mockUserMessages", "Flush"}).status, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user_message WHERE receiver_user_id = 0"), 23);
  Outcome flush = Morvane({"mockUserMessages", "flush"});
  ASSERT_EQ(flush.status, 0);
  EXPECT_EQ(flush.out, "[flush]\n");
  // The flush is not bound to a receiver: the 23 messages of ada and the 23 of user 0 are both
  // gone, and the three that only resemble them remain.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(title ORDER BY id SEPARATOR '|') FROM user_message"),
            "Mock-up review is due|Mock-ABCDEFGHIJKLMNOP|mock-ABCDEFGHIJKLMNOP");
}

TEST_F(DemoCommands, ArgumentsTheRuleDoesNotAdmitAreRefused) {
  // The first four lists give two arguments to commands that take one, the fifth gives none, and
  // the last two give one to commands that take none.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"mockActivity", "1", "2"}, {"mockUserMessages", "1", "5"}, {"flushActivity", "0", "1"},
           {"mockUsers", "2", "3"}, {"mockActivity"}, {"mockProject", "x"}, {"mock", "x"}}) {
    Outcome o = Morvane(args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_NE(o.out.find("Failed to run app with [morvane "), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("Usage:"), std::string::npos) << "the usage text: " << o.err;
    // The size includes the command name, so three elements mean two arguments received. The other
    // lists have no fixed wording checked here, only the status, the failure line and the usage
    // text.
    if (args.size() == 3) {
      EXPECT_NE(o.err.find("accepts 1 arg(s), received 2"), std::string::npos) << o.err;
    }
  }
  // The argument check comes before any work, so none of the refused runs has left a row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM main_activity"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user_message"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM project WHERE name LIKE 'Mock-%'"), 0);
}

// The generators run from the command line in the working folder (the build
// folder here, which has neither "cmd" nor "database/migrations"): nothing is
// written where a folder is missing.
TEST(MakeCommandLine, RefusesAMissingFolder) {
  // Both paths are relative to the working folder. If one existed, the generator could succeed and
  // write there, so the test stops before running anything.
  ASSERT_FALSE(std::filesystem::exists("cmd"));
  ASSERT_FALSE(std::filesystem::exists("database/migrations"));
  for (const char* generator : {"cmd", "migration"}) {
    std::ostringstream out, err;
    EXPECT_EQ(cli::RunCommandLine({"morvane", "make", generator, "backup"}, out, err), 1) << generator;
    EXPECT_NE(Plain(out.str()).find("No such file or directory"), std::string::npos) << out.str();
  }
  // The refused run must not create the folder on its own.
  EXPECT_FALSE(std::filesystem::exists("cmd"));
}

}  // namespace
}  // namespace morvane::test
