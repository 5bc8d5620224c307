// Report data sources: typed parameters, the checks in front of a statement,
// the report account's own refusals and the views of one project's rows that
// are all it reads, the scope of pooled connections, the time limit and the
// row cap, and the catalogue of tables and columns.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orm/json.hpp"
#include "service/report_fixture.hpp"
#include "service/report/data_source.hpp"
#include "utils/sqlcheck/scoped_sql.hpp"

namespace morvane::service {
namespace {

using utils::SqlParams;

class DataSourceTest : public test::ReportDbTest {
 protected:
  model::Issue PutIssue(const std::string& summary, std::int64_t weight) {
    model::Issue i;
    i.ProjectId = 1;
    i.Summary = summary;
    i.Weight = weight;
    return Put(i);
  }
  static std::string Text(const boost::json::value& v) {
    return v.is_string() ? std::string(v.get_string()) : orm::json::Serialize(v);
  }
  // Projects 1, 2 and 3 with as many issues as their id, each issue's summary
  // "p" and the project's id.
  void PutIssuesOfThreeProjects() {
    for (std::int64_t project : {1, 2, 3}) {
      for (int n = 0; n < project; ++n) {
        model::Issue i;
        i.ProjectId = project;
        i.Summary = "p" + std::to_string(project);
        Put(i);
      }
    }
  }
  static constexpr const char* kCountOfProject = "SELECT COUNT(*) AS n, MIN(summary) AS a, MAX(summary) AS b FROM issue";
  // kCountOfProject for `project` counts that project's issues only.
  static void ExpectOwnIssues(std::uint64_t project) {
    QuerySqlResult r = QuerySql(nullptr, project, kCountOfProject, {});
    ASSERT_EQ(r.msg, "") << project;
    ASSERT_EQ(r.rows.size(), 1u);
    const std::string mark = "p" + std::to_string(project);
    EXPECT_EQ(r.rows[0].at("n").to_number<std::uint64_t>(), project);
    EXPECT_EQ(Text(r.rows[0].at("a")), mark);
    EXPECT_EQ(Text(r.rows[0].at("b")), mark);
  }
};

TEST(DataSourceArgs, TypedParametersFromJson) {
  auto [params, error] = ParseArgsByJson(R"([
    {"name": "n", "type": "int", "value": "42"},
    {"name": "bad_int", "type": "int", "value": "42a"},
    {"name": "f", "type": "float", "value": "2.5"},
    {"name": "yes", "type": "bool", "value": "yes"},
    {"name": "t", "type": "bool", "value": "True"},
    {"name": "s", "type": "string", "value": "x'y"},
    {"name": "d", "type": "date", "value": "2024-03-01"},
    {"name": "plain", "value": "p", "other": "ignored"},
    {"name": "odd", "type": "uuid", "value": "1"},
    {"type": "int", "value": "7"},
    {"name": "n", "type": "int", "value": "43"}
  ])");
  EXPECT_EQ(error, "");
  EXPECT_EQ(params.at("n"), utils::SqlParamValue(std::int64_t{43}));  // the later one replaces
  EXPECT_EQ(params.at("bad_int"), utils::SqlParamValue(std::int64_t{0}));
  EXPECT_EQ(params.at("f"), utils::SqlParamValue(2.5));
  EXPECT_EQ(params.at("yes"), utils::SqlParamValue(false));
  EXPECT_EQ(params.at("t"), utils::SqlParamValue(true));
  EXPECT_EQ(params.at("s"), utils::SqlParamValue(std::string("x'y")));
  EXPECT_EQ(params.at("d"), utils::SqlParamValue(std::string("2024-03-01")));
  EXPECT_EQ(params.at("plain"), utils::SqlParamValue(std::string("p")));
  EXPECT_EQ(params.at(""), utils::SqlParamValue(std::int64_t{7}));
  EXPECT_FALSE(params.count("odd"));

  EXPECT_TRUE(ParseArgsByJson("").first.empty());
  EXPECT_EQ(ParseArgsByJson("").second, "");
  auto [none, number_error] = ParseArgsByJson(R"([{"name": "n", "type": "int", "value": 5}])");
  EXPECT_NE(number_error, "");
  EXPECT_TRUE(none.empty());

  StoredData stored = ParseDataByJson(R"({"columns": [{"dataIndex": "a", "title": "a"}], "rows": [{"a": 1}], "msg": "x"})");
  EXPECT_EQ(stored.error, "");
  ASSERT_EQ(stored.rows.size(), 1u);
  EXPECT_EQ(stored.rows[0].at("a"), boost::json::value(1));
  EXPECT_EQ(stored.columns[0].at("title"), "a");
  EXPECT_TRUE(ParseDataByJson("").rows.empty());
  EXPECT_NE(ParseDataByJson("{").error, "");
}

TEST_F(DataSourceTest, StatementsRunWithBoundParameters) {
  PutIssue("alpha", 3);
  PutIssue("beta", 5);
  PutIssue("x' OR '1'='1", 8);
  ReportDb();

  auto [params, error] = ParseArgsByJson(
      R"([{"name": "w", "type": "int", "value": "4"}, {"name": "s", "type": "string", "value": "x' OR '1'='1"}])");
  ASSERT_EQ(error, "");
  // ":name" and "@name" are both bound: a quote in a value stays a value.
  QuerySqlResult r = QuerySql(nullptr, 1, "SELECT summary, weight FROM issue WHERE weight >= :w AND summary <> @s ORDER BY id",
                              params);
  EXPECT_EQ(r.msg, "");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(Text(r.rows[0].at("summary")), "beta");
  EXPECT_EQ(r.rows[0].at("weight").to_number<std::int64_t>(), 5);
  ASSERT_EQ(r.columns.size(), 2u);
  for (const auto& c : r.columns) EXPECT_EQ(c.at("dataIndex"), c.at("title"));

  r = QuerySql(nullptr, 1, "SELECT summary FROM issue WHERE summary = :s", params);
  EXPECT_EQ(r.msg, "");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(Text(r.rows[0].at("summary")), "x' OR '1'='1");

  r = QuerySql(nullptr, 1, "\n  select 1 AS one", {});
  EXPECT_EQ(r.msg, "");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.columns.size(), 1u);

  r = QuerySql(nullptr, 1, "SELECT id FROM issue WHERE weight > 100", {});
  EXPECT_EQ(r.msg, "");
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(r.columns.empty());

  EXPECT_EQ(QuerySql(nullptr, 1, "", {}).msg, "sql is empty");
}

TEST_F(DataSourceTest, RestrictedTablesAndColumnsAreRefused) {
  PutUser("ann");
  ReportDb();
  const std::string restricted_table = "Query to restricted table main_setting is not allowed";
  struct Case {
    const char* sql;
    std::string message;
  } cases[] = {
      {"SELECT ms.value FROM main_setting ms", restricted_table},
      {"SELECT i.id FROM issue i JOIN main_setting m ON m.id = i.id", restricted_table},
      {"SELECT u.password AS p FROM user u", "Query to restricted field password in table user is not allowed"},
      {"SELECT id FROM issue; DELETE FROM issue", "SQL contains unsafe characters"},
      {"UPDATE issue SET weight = 1", "Only SELECT queries are allowed"},
  };
  for (const Case& c : cases) {
    QuerySqlResult r = QuerySql(nullptr, 1, c.sql, {});
    EXPECT_EQ(r.msg, c.message) << c.sql;
    EXPECT_TRUE(r.rows.empty()) << c.sql;
  }

  // The plan check alone, on a handle that may read everything.
  struct PlanCase {
    const char* sql;
    bool passed;
    std::string message;
  } plans[] = {
      {"SELECT 1 AS one", true, "SQL is valid"},
      {"SELECT (SELECT COUNT(*) FROM main_setting) AS n", false, "Table main_setting is not allowed"},
      {"SELECT ms.id FROM main_setting ms", false, "Table main_setting is not allowed"},
      {"SELECT i.id FROM issue i JOIN dict_rule r ON r.id = i.id", false, "Table dict_rule is not allowed"},
      {"SELECT u.password FROM user u", false, "Query to restricted field password in table user is not allowed"},
      // Every column reference counts, not only those of the select list.
      {"SELECT COUNT(*) AS n FROM user WHERE email <> ''", false,
       "Query to restricted field email in table user is not allowed"},
      {"SELECT i.id FROM issue i JOIN user u ON u.id = i.create_by_id ORDER BY phone", false,
       "Query to restricted field phone in table user is not allowed"},
      // One alias for two tables in two scopes: both are checked.
      {"SELECT a.id FROM issue a WHERE a.id IN (SELECT a.id FROM main_setting a)", false,
       "Table main_setting is not allowed"},
      {"SELECT (SELECT a.email FROM user a LIMIT 1) AS e FROM issue a", false,
       "Query to restricted field email in table user is not allowed"},
      // A plan row without a table (the outer SELECT) ends nothing: later rows are read.
      {"SELECT (SELECT COUNT(*) FROM issue) AS n, (SELECT COUNT(*) FROM dict_rule) AS r", false,
       "Table dict_rule is not allowed"},
      {"SELECT (SELECT COUNT(*) FROM issue) AS n", true, "SQL is valid"},
      {"  \nselect id from issue", true, "SQL is valid"},
      {"SHOW TABLES", false, "Only SELECT statements are allowed"},
  };
  for (const PlanCase& c : plans) {
    auto [passed, message] = ValidSqlByExplain(*GlobalDB, c.sql);
    EXPECT_EQ(passed, c.passed) << c.sql;
    EXPECT_EQ(message, c.message) << c.sql;
  }
  EXPECT_EQ(ValidSqlByExplain(*GlobalDB, "SELECT nonsense FROM").second.rfind("SQL syntax error: ", 0), 0u);
}

TEST_F(DataSourceTest, TheAccountReadsNothingButTheViewsOfItsScope) {
  PutUser("ann");
  PutIssue("alpha", 1);
  model::Issue theirs;
  theirs.ProjectId = 2;
  theirs.Summary = "theirs";
  Put(theirs);
  orm::Db& report = ReportDb();
  ReportLimits limits;
  const std::string database = tdb_.name();
  auto run = [&](const std::string& sql, std::vector<std::string>* rows = nullptr, std::uint64_t project = 0) {
    ReportScope scope{project, GlobalDB.get(), database};
    return RunReportStatement(
        report, sql, {}, limits,
        [&](orm::Row row) -> orm::Error {
          if (rows && !row.empty()) rows->push_back(row[0].IsNull() ? "NULL" : row[0].Text());
          return {};
        },
        &scope);
  };
  // Statements that never pass the check, given straight to the runner: no
  // table is readable, the scope table least of all, and nothing is writable.
  for (const char* sql : {"SELECT summary FROM issue", "SELECT username FROM user", "SELECT password FROM user",
                          "SELECT value FROM main_setting", "SELECT * FROM user", "SELECT user FROM mysql.user",
                          "SELECT project_id FROM report_scope", "DELETE FROM report_scope",
                          "REPLACE INTO report_scope VALUES (CONNECTION_ID(), 2)",
                          "UPDATE report_scope SET project_id = 2",
                          "CREATE TEMPORARY TABLE report_scope (connection_id BIGINT, project_id BIGINT)",
                          "CREATE OR REPLACE VIEW report_view_issue AS SELECT 1 AS id",
                          "SELECT password FROM report_view_user"}) {
    orm::Error e = run(sql, nullptr, 1);
    ASSERT_TRUE(e) << sql;
    EXPECT_EQ(e.message().rfind(kSqlSyntaxError, 0), 0u) << sql << ": " << e.message();
  }
  EXPECT_TRUE(run("DELETE FROM issue"));
  std::vector<std::string> file;
  EXPECT_FALSE(run("SELECT LOAD_FILE('/etc/hostname')", &file));
  EXPECT_EQ(file, std::vector<std::string>{"NULL"});  // no FILE right

  // A view shows the rows of the scope's project, and none without a project;
  // a statement without a scope is refused on a connection that reads one's.
  std::vector<std::string> rows;
  EXPECT_FALSE(run("SELECT summary FROM report_view_issue ORDER BY id", &rows, 1));
  EXPECT_EQ(rows, std::vector<std::string>{"alpha"});
  rows.clear();
  EXPECT_FALSE(run("SELECT summary FROM report_view_issue ORDER BY id", &rows, 2));
  EXPECT_EQ(rows, std::vector<std::string>{"theirs"});
  rows.clear();
  EXPECT_TRUE(RunReportStatement(report, "SELECT summary FROM report_view_issue", {}, limits,
                                 [&](orm::Row) -> orm::Error { return {}; }));
  EXPECT_FALSE(run("SELECT summary FROM report_view_issue", &rows));
  EXPECT_TRUE(rows.empty());
  // Dictionaries belong to no project: every row, with a scope or without.
  rows.clear();
  Sql("INSERT INTO dict_issue_type (`key`, name) VALUES ('task', 'Task')");
  EXPECT_FALSE(run("SELECT name FROM report_view_dict_issue_type", &rows));
  EXPECT_EQ(rows, std::vector<std::string>{"Task"});

  // A statement that the check passes but that the view cannot answer (a
  // column added after the set-up): the server's reason, before anything runs.
  Sql("ALTER TABLE issue ADD COLUMN later_note varchar(8)");
  QuerySqlResult r = QuerySql(nullptr, 1, "SELECT later_note FROM issue", {});
  EXPECT_EQ(r.msg.rfind(kSqlSyntaxError, 0), 0u) << r.msg;
  EXPECT_NE(r.msg.find("later_note"), std::string::npos) << r.msg;
  EXPECT_TRUE(r.rows.empty());
}

TEST_F(DataSourceTest, AConnectionCarriesNoProjectIntoItsNextStatement) {
  PutIssuesOfThreeProjects();
  // One connection: every statement runs on the one before's.
  orm::Db& report = ReportDb();
  report.SetPoolLimits(1, 1);
  const std::string sql = kCountOfProject;
  for (std::uint64_t project : {1, 2, 1, 3, 3, 2}) ExpectOwnIssues(project);
  // A failed statement (the row cap) and a refused one leave nothing behind.
  EXPECT_EQ(QuerySql(nullptr, 3, "SELECT id FROM issue", {}, ReportLimits{5, 1}).msg, RowCapMessage(1));
  EXPECT_NE(QuerySql(nullptr, 3, "SELECT nonsense FROM issue", {}).msg, "");
  ExpectOwnIssues(2);

  // Several requests at once over fewer connections than requests.
  report.SetPoolLimits(2, 2);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (std::uint64_t t = 0; t < 6; ++t) {
    threads.emplace_back([&, project = t % 3 + 1] {
      for (int k = 0; k < 15; ++k) {
        QuerySqlResult r = QuerySql(nullptr, project, sql, {});
        if (!r.msg.empty() || r.rows.size() != 1 || r.rows[0].at("n").to_number<std::uint64_t>() != project ||
            Text(r.rows[0].at("a")) != "p" + std::to_string(project))
          ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM report_scope WHERE project_id NOT IN (1, 2, 3)"), "0");
}

// Statements of projects in turn take the idle connection that already reads
// their project: on two connections, two projects write one scope row each.
// A third project takes over the connection used longest ago, and when the
// first two come back they take both again rather than each other's in turn.
// Every statement still reads its own project's rows only.
TEST_F(DataSourceTest, ProjectsInTurnTakeTheConnectionThatReadsTheirOwn) {
  PutIssuesOfThreeProjects();
  const std::string database = tdb_.name();
  orm::Db& report = ReportDb();
  report.SetPoolLimits(2, 2);
  std::atomic<int> writes{0};
  GlobalDB->SetTrace([&](const orm::TraceEvent& e) {
    if (e.sql.rfind("REPLACE INTO", 0) == 0 && e.sql.find("report_scope") != std::string_view::npos) ++writes;
  });
  struct Untrace {
    ~Untrace() { GlobalDB->SetTrace(nullptr); }
  } untrace;
  // Both connections open: project 2's statement runs while project 1's reads.
  const ReportScope first{1, GlobalDB.get(), database};
  bool nested = false;
  ASSERT_FALSE(RunReportStatement(
      report, "SELECT summary FROM report_view_issue", {}, ReportLimits{},
      [&](orm::Row) -> orm::Error {
        if (!std::exchange(nested, true)) ExpectOwnIssues(2);
        return {};
      },
      &first));
  ASSERT_TRUE(nested);
  EXPECT_EQ(report.Stats().idle, 2);
  EXPECT_EQ(writes.load(), 2);

  struct Step {
    std::vector<std::uint64_t> projects;
    int writes;  // scope rows written by the end of the step
  } steps[] = {
      {{1, 2, 1, 2, 2, 1, 1, 2}, 2},  // each finds its own
      {{3}, 3},                       // project 1's connection is taken over
      {{1, 2, 1, 2}, 5},              // 1 takes 2's, 2 takes 3's
      {{1, 2, 2, 1, 1, 2}, 5},
  };
  for (const Step& step : steps) {
    for (std::uint64_t project : step.projects) ExpectOwnIssues(project);
    EXPECT_EQ(writes.load(), step.writes) << step.projects.size() << " statements from project " << step.projects[0];
  }
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM report_scope WHERE project_id NOT IN (1, 2)"), "0");
}

// A connection keeps its scope row from one statement to the next; the row is
// written by the application's account alone, before the first statement of a
// project on the connection. Nothing the report account runs changes it, and a
// connection opened anew reads no project's rows until its own row is written,
// whatever row an earlier connection left for its id.
TEST_F(DataSourceTest, OnlyTheServerWritesAConnectionsScope) {
  PutIssue("alpha", 1);
  PutIssue("beta", 1);
  model::Issue theirs;
  theirs.ProjectId = 2;
  theirs.Summary = "theirs";
  Put(theirs);
  const std::string database = tdb_.name();
  // A database set up by an earlier version: the scope table without the
  // typed columns, the key table and the procedure that the account could run.
  ASSERT_EQ(tdb_.Execute("DROP TABLE report_scope"), "");
  ASSERT_EQ(tdb_.Execute("CREATE TABLE report_scope (connection_id BIGINT UNSIGNED NOT NULL PRIMARY KEY, "
                         "project_id BIGINT UNSIGNED NOT NULL) ENGINE=InnoDB"),
            "");
  ASSERT_EQ(tdb_.Execute("CREATE TABLE report_scope_key (id TINYINT UNSIGNED NOT NULL PRIMARY KEY, secret CHAR(64))"), "");
  ASSERT_EQ(tdb_.Execute("CREATE PROCEDURE report_set_project(IN p BIGINT UNSIGNED) SQL SECURITY DEFINER "
                         "REPLACE INTO report_scope VALUES (CONNECTION_ID(), p)"),
            "");
  ASSERT_FALSE(GrantReportColumns(*GlobalDB, account_, database));
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE()"), "0");
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                            "TABLE_NAME = 'report_scope_key'"),
            "0");
  orm::Db& report = ReportDb();
  report.SetPoolLimits(1, 1);
  std::vector<std::string> rows;
  auto run = [&](const std::string& sql, std::uint64_t project = 1) {
    rows.clear();
    const ReportScope scope{project, GlobalDB.get(), database};
    return RunReportStatement(
        report, sql, {}, ReportLimits{},
        [&](orm::Row row) -> orm::Error {
          rows.push_back(row[0].IsNull() ? "NULL" : row[0].Text());
          return {};
        },
        &scope);
  };
  auto own_id = [&] {
    std::uint64_t id = 0;
    EXPECT_FALSE(report.Transaction([&](orm::Session& tx) -> orm::Error {
      id = tx.ConnectionId();
      return {};
    }));
    return std::to_string(id);
  };
  const std::vector<std::string> ours{"alpha", "beta"};
  ASSERT_FALSE(run("SELECT summary FROM report_view_issue ORDER BY id"));
  EXPECT_EQ(rows, ours);
  std::string id = own_id();
  EXPECT_EQ(tdb_.QueryValue("SELECT project_id FROM report_scope WHERE connection_id = " + id), "1");

  // The account itself can neither write the row nor reach it another way
  // (the procedure of earlier versions is gone), on the very connection.
  for (const std::string& sql : {std::string("REPLACE INTO report_scope (connection_id, project_id) VALUES (CONNECTION_ID(), 2)"),
                                 std::string("UPDATE report_scope SET project_id = 2"),
                                 std::string("DELETE FROM report_scope"),
                                 std::string("UPDATE report_view_issue SET project_id = 2"),
                                 "CALL `" + database + "`.report_set_project(REPEAT('0', 64), 2, 5)",
                                 "BEGIN NOT ATOMIC UPDATE `" + database + "`.report_scope SET project_id = 2; END"}) {
    orm::Error e = report.Transaction([&](orm::Session& tx) -> orm::Error { return tx.Exec(sql); });
    EXPECT_TRUE(e) << sql;
    ASSERT_FALSE(run("SELECT summary FROM report_view_issue ORDER BY id")) << sql;
    EXPECT_EQ(rows, ours) << sql;
  }

  // Another project on the same connection, then ours again.
  ASSERT_FALSE(run("SELECT summary FROM report_view_issue ORDER BY id", 2));
  EXPECT_EQ(rows, std::vector<std::string>{"theirs"});
  ASSERT_FALSE(run("SELECT summary FROM report_view_issue ORDER BY id"));
  EXPECT_EQ(rows, ours);
  EXPECT_EQ(own_id(), id);

  // Rows that name project 2 for the ids that the next connections will get
  // (as a server restarted with rows of its former connections would leave
  // them): a new connection reads ours only, and the rows of ids below its
  // own that no open connection of the report account has are cleared. The
  // database is shared with other tests whose report connections may hold
  // ids of the range, so what is checked is the rows of connections of
  // other accounts that are open now (and so were open at the clearing),
  // one of them held here.
  const std::string next = tdb_.QueryValue("SELECT CONNECTION_ID()");
  orm::Error open_error;
  auto held = orm::Db::Open(test::OrmOptions(tdb_), open_error);
  ASSERT_TRUE(held) << open_error.message();
  std::string held_id;
  ASSERT_FALSE(held->QueryValue("SELECT CONNECTION_ID()", {}, held_id));
  Sql("INSERT IGNORE INTO report_scope (connection_id, project_id) SELECT " + next + " + seq, 2 FROM seq_1_to_2000");
  ASSERT_EQ(tdb_.QueryValue("SELECT project_id FROM report_scope WHERE connection_id = " + held_id), "2");
  report.CloseIdle(0);
  ASSERT_FALSE(run("SELECT summary FROM report_view_issue ORDER BY id"));
  EXPECT_EQ(rows, ours);
  const std::string fresh = own_id();
  EXPECT_NE(fresh, id);
  EXPECT_EQ(tdb_.QueryValue("SELECT project_id FROM report_scope WHERE connection_id = " + fresh), "1");
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM report_scope WHERE connection_id = " + held_id), "0");
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM report_scope WHERE connection_id < " + fresh +
                            " AND project_id = 2 AND connection_id IN (SELECT `ID` FROM information_schema.PROCESSLIST "
                            "WHERE `USER` <> '" + account_.user + "')"),
            "0");
  held.reset();

  // A connection killed from outside: its statement fails, and the one that
  // opens in its place reads ours once its row is written.
  Sql("KILL " + fresh);
  for (int k = 0; k < 2 && run("SELECT summary FROM report_view_issue ORDER BY id"); ++k) {
    EXPECT_TRUE(std::find(rows.begin(), rows.end(), "theirs") == rows.end());
  }
  EXPECT_EQ(rows, ours);
  EXPECT_NE(own_id(), fresh);
  // Without a project, nothing.
  ASSERT_FALSE(run("SELECT summary FROM report_view_issue", 0));
  EXPECT_TRUE(rows.empty());
}

TEST_F(DataSourceTest, ATableThatCannotBeScopedIsRefusedByName) {
  PutIssue("alpha", 1);
  // A table without the column that tells its project gets no view at the
  // next set-up; a view dropped behind the server's back is missing too.
  Sql("ALTER TABLE project_label DROP COLUMN project_id");
  ASSERT_FALSE(GrantReportColumns(*GlobalDB, account_, tdb_.name()));
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM information_schema.views WHERE table_schema = DATABASE() AND "
                            "table_name = 'report_view_project_label'"),
            "0");
  Sql("DROP VIEW report_view_issue_comment");
  ReportDb();
  for (const char* table : {"project_label", "issue_comment"}) {
    QuerySqlResult r =
        QuerySql(nullptr, 1, std::string("SELECT i.summary FROM issue i JOIN ") + table + " x ON x.id = i.id", {});
    EXPECT_EQ(r.msg, utils::UnscopedTableMessage(table)) << table;
    EXPECT_TRUE(r.rows.empty());
  }
  EXPECT_EQ(QuerySql(nullptr, 1, "SELECT summary FROM issue", {}).msg, "") << "the other tables still answer";
}

TEST_F(DataSourceTest, InstallSetsUpTheAccountFromTheCatalogue) {
  PutUser("ann");
  ReportAccount account{"mv_report_" + std::to_string(::getpid()), "pw-with-'quote\\", ""};
  orm::Error e = SetUpReportAccount(test::OrmOptions(tdb_), account);
  ASSERT_FALSE(e) << e.message();
  // Run again (a second install): the account is re-keyed and granted anew.
  ASSERT_FALSE(SetUpReportAccount(test::OrmOptions(tdb_), account));
  orm::Options o = test::OrmOptions(tdb_);
  o.user = account.user;
  o.password = account.password;
  orm::Error err;
  auto db = orm::Db::Open(o, err);
  ASSERT_TRUE(db) << err.message();
  // The views only: without a scope row, the members' profiles are none.
  std::string name;
  EXPECT_TRUE(db->QueryValue("SELECT username FROM report_view_user", {}, name).IsNotFound());
  EXPECT_TRUE(db->QueryValue("SELECT username FROM user", {}, name));
  EXPECT_TRUE(db->QueryValue("SELECT password FROM report_view_user", {}, name));
  EXPECT_TRUE(db->QueryValue("SELECT value FROM main_setting", {}, name));
  std::string grants;
  ASSERT_FALSE(db->Query("SHOW GRANTS", {}, [&](orm::Row row) -> orm::Error {
    grants += row[0].Text() + "\n";
    return {};
  }));
  EXPECT_EQ(grants.find("FILE"), std::string::npos) << grants;
  EXPECT_EQ(grants.find("ALL PRIVILEGES"), std::string::npos) << grants;
  EXPECT_NE(grants.find("GRANT SELECT ON `" + tdb_.name() + "`.`report_view_issue` TO"), std::string::npos) << grants;
  EXPECT_EQ(grants.find("report_scope"), std::string::npos) << grants;
  EXPECT_EQ(grants.find("EXECUTE"), std::string::npos) << grants;
  EXPECT_EQ(grants.find("`issue`"), std::string::npos) << grants;
  db.reset();
  Sql("DROP USER '" + account.user + "'@'127.0.0.1'");
  EXPECT_TRUE(SetUpReportAccount(test::OrmOptions(tdb_), ReportAccount{"bad name", "x", ""}));
}

// An installation whose database administrator made the report account, and
// whose own account may only hand on the rights of its database: the set-up
// (at install and at every start) takes the account as it is, replaces what
// it held on the database by the report columns, and refuses what it cannot
// mend, naming it.
TEST_F(DataSourceTest, AnAccountThatMayOnlyGrantOnItsDatabaseSetsUpAnExistingReportAccount) {
  PutUser("ann");
  const std::string pid = std::to_string(::getpid());
  const std::string app = "mv_app_" + pid, report = "mv_rep_" + pid, other_db = tdb_.name() + "_other";
  ReportAccount account{report, "rep-pw", ""};
  Sql("DROP USER IF EXISTS '" + app + "'@'127.0.0.1', '" + report + "'@'127.0.0.1'");
  Sql("CREATE USER '" + app + "'@'127.0.0.1' IDENTIFIED BY 'app-pw'");
  Sql("GRANT ALL PRIVILEGES ON `" + tdb_.name() + "`.* TO '" + app + "'@'127.0.0.1' WITH GRANT OPTION");
  Sql("CREATE USER '" + report + "'@'127.0.0.1' IDENTIFIED BY 'rep-pw'");
  // Rights of an earlier set-up that must go: the whole database, and a
  // credential column.
  Sql("GRANT SELECT ON `" + tdb_.name() + "`.* TO '" + report + "'@'127.0.0.1'");
  Sql("GRANT SELECT (password) ON `" + tdb_.name() + "`.`user` TO '" + report + "'@'127.0.0.1' WITH GRANT OPTION");
  orm::Options as_app = test::OrmOptions(tdb_);
  as_app.user = app;
  as_app.password = "app-pw";

  orm::Error e = SetUpReportAccount(as_app, account);
  ASSERT_FALSE(e) << e.message();
  ASSERT_FALSE(SetUpReportAccount(as_app, account)) << "again at the next start";
  orm::Options as_report = test::OrmOptions(tdb_);
  as_report.user = report;
  as_report.password = "rep-pw";
  orm::Error err;
  auto db = orm::Db::Open(as_report, err);
  ASSERT_TRUE(db) << err.message();
  std::string value;
  // The views only: without a scope row, the members' profiles are none.
  EXPECT_TRUE(db->QueryValue("SELECT username FROM report_view_user", {}, value).IsNotFound());
  EXPECT_TRUE(db->QueryValue("SELECT username FROM user", {}, value)) << "the earlier grant is gone";
  EXPECT_TRUE(db->QueryValue("SELECT password FROM user", {}, value)) << "the earlier grant is gone";
  EXPECT_TRUE(db->QueryValue("SELECT value FROM main_setting", {}, value));
  db.reset();

  struct Case {
    std::string label, arrange, error_part;
    ReportAccount account;
  };
  const std::vector<Case> cases = {
      {"a password the account does not have", "", "cannot sign in with report_db.password", {report, "wrong", ""}},
      {"an account that does not exist", "", "cannot sign in with report_db.password", {"mv_none_" + pid, "x", ""}},
      {"a right on another database",
       "GRANT SELECT ON `" + other_db + "`.* TO '" + report + "'@'127.0.0.1'", "holds rights on the database " + other_db,
       account},
      {"a global right", "GRANT PROCESS ON *.* TO '" + report + "'@'127.0.0.1'", "holds the global right PROCESS",
       account},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.arrange.empty()) Sql(c.arrange);
    orm::Error refused = SetUpReportAccount(as_app, c.account);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused.message().find(c.error_part), std::string::npos) << refused.message();
  }
  Sql("DROP USER '" + report + "'@'127.0.0.1'");
  Sql("DROP USER '" + app + "'@'127.0.0.1'");
}

TEST_F(DataSourceTest, TimeLimitAndRowCap) {
  for (int i = 0; i < 5; ++i) PutIssue(std::string("i").append(std::to_string(i)), i);
  orm::Db& report = ReportDb();
  ReportLimits quick{0.2, 100};
  auto started = std::chrono::steady_clock::now();
  const ReportScope scope{1, GlobalDB.get(), tdb_.name()};
  orm::Error e = RunReportStatement(report, "SELECT SLEEP(3) AS s, id FROM report_view_issue", {}, quick,
                                    [](orm::Row) -> orm::Error { return {}; }, &scope);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(e);
  EXPECT_NE(e.message().find("max_statement_time"), std::string::npos) << e.message() << " " << e.server_errno();
  EXPECT_LT(took, std::chrono::seconds(2));

  ReportLimits three{5, 3};
  QuerySqlResult r = QuerySql(nullptr, 1, "SELECT id FROM issue ORDER BY id", {}, three);
  EXPECT_EQ(r.msg, RowCapMessage(3));
  EXPECT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.columns.size(), 1u);
  r = QuerySql(nullptr, 1, "SELECT id FROM issue WHERE id <= 3", {}, three);
  EXPECT_EQ(r.msg, "");
  EXPECT_EQ(r.rows.size(), 3u);
}

TEST_F(DataSourceTest, CatalogueOffersOnlyReportColumns) {
  Sql("CREATE VIEW issue_view AS SELECT id FROM issue");
  Sql("ALTER TABLE project_label ADD COLUMN Password varchar(8), ADD COLUMN api_token varchar(8)");
  std::vector<model::DbTableFields> catalogue = LoadTablesFields(*GlobalDB);
  std::map<std::string, std::vector<std::string>> columns;
  for (const auto& t : catalogue)
    for (const auto& c : t.Columns) columns[t.Table].push_back(c.Field);
  EXPECT_TRUE(columns.count("issue"));
  EXPECT_FALSE(columns.count("issue_view"));
  EXPECT_FALSE(columns.count("main_setting"));
  EXPECT_FALSE(columns.count("user_login_log"));
  auto has = [&](const std::string& table, const std::string& column) {
    const auto& list = columns[table];
    return std::find(list.begin(), list.end(), column) != list.end();
  };
  EXPECT_TRUE(has("user", "username"));
  EXPECT_FALSE(has("user", "password"));
  EXPECT_FALSE(has("user", "email"));
  EXPECT_FALSE(has("project_label", "api_token"));
  EXPECT_FALSE(has("project_label", "Password"));  // hidden by the catalogue, whatever the case
  EXPECT_TRUE(has("issue", "summary"));
  // Without the read cache the catalogue is built each time.
  EXPECT_EQ(GetTablesFields(*GlobalDB).size(), catalogue.size());
}

}  // namespace
}  // namespace morvane::service
