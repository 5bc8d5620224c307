// Report statements read only the rows of the request's project. A member of
// one project who holds the report key runs statements over two projects'
// data: every answer is the one the same statement gives on a database that
// holds only that project's rows (a copy of them), and nothing of the other
// project ever shows. Statements that try to reach the scope itself are
// refused and leave the next statement's scope as it was.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "api/planning_fixture.hpp"
#include "orm/db.hpp"
#include "records/report_workflow.hpp"
#include "service/report/data_source.hpp"
#include "service/report/data_source_account.hpp"
#include "support/orm_db.hpp"
#include "support/report_account.hpp"
#include "utils/sqlcheck/report_tables.hpp"
#include "utils/sqlcheck/valid_sql.hpp"

namespace morvane::test {
namespace {

// What only the other project's rows hold.
constexpr const char* kTheirs = "P2mark";

// Lets a test run one statement two ways and compare the rows: Run sends it over HTTP for own_ on
// the database that holds both projects, and OnTheCopy runs it directly on a second database that
// holds own_'s rows. SetUp fills the first database and installs the report account. A test that
// needs the second calls CopyOurs itself, which copies what Fill has written by then, so rows
// added later would be missing from the copy.
class ReportScopeApi : public PlanningApi {
 protected:
  void SetUp() override {
    // The base comes first because own_, other_ and tdb_ are used below. A fatal failure in it
    // returns only from the base method, so it has to be asked for here before going on.
    PlanningApi::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(TestReportAccount(account_)) << "run the tests with scripts/test: it creates the report account";
    GlobalConfig.ReportDb.Username = account_.user;
    GlobalConfig.ReportDb.Password = account_.password;
    Fill();
    orm::Error e = service::GrantReportColumns(*GlobalDB, account_, tdb_.name());
    ASSERT_FALSE(e) << e.message();
    ASSERT_TRUE(InstallReportDb(tdb_, account_));
  }
  void TearDown() override {
    // The service lets go of the report database before the base fixture takes its own things
    // down.
    service::SetReportDb(nullptr);
    // copy_ is empty in tests that did not call CopyOurs. It is set before the database is
    // created, so IF EXISTS covers a creation that failed. The result is dropped so that the base
    // teardown runs in either case.
    if (!copy_.empty()) (void)tdb_.Execute("DROP DATABASE IF EXISTS `" + copy_ + "`");
    PlanningApi::TearDown();
  }

  // Two issues of ours with comments, a follower and a custom value, and the
  // same of theirs; their project, data source and member carry the mark.
  void Fill() {
    // beta gets neither a comment nor a follower, so the outer joins and the NOT EXISTS statement
    // below have a row of ours without a match.
    const std::uint64_t alpha = Issue(own_, "P1 alpha"), beta = Issue(own_, "P1 beta");
    const std::uint64_t gamma = Issue(other_, std::string(kTheirs) + " gamma");
    // Gives each issue its own weight, so an order by weight has no ties. With the parameter w =
    // 4, an issue with id 1 has weight 2 and is left out, while id 2 has weight 4 and stays.
    Sql("UPDATE issue SET weight = id * 2");
    Sql("UPDATE project SET name = '" + std::string(kTheirs) + " Other' WHERE id = " + S(other_));
    const struct {
      std::uint64_t project, issue, user;
      const char* text;
    } rows[] = {
        {own_, alpha, ada_.ID, "P1 first"},
        {own_, alpha, ada_.ID, "P1 second"},
        {other_, gamma, bob_.ID, "P2mark comment"},
    };
    for (const auto& r : rows) {
      Sql("INSERT INTO issue_comment (project_id, issue_id, create_by_id, content) VALUES (" + S(r.project) + ", " +
          S(r.issue) + ", " + S(r.user) + ", '" + r.text + "')");
    }
    // The value hangs on beta while the comments hang on alpha. The join over comments and values
    // therefore gives two rows for alpha with a null value and one for beta with a null comment.
    Sql("INSERT INTO issue_field_custom_value (issue_id, project_id, field_id, value, value_type) VALUES (" + S(beta) +
        ", " + S(own_) + ", 1, 'P1 value', 'text'), (" + S(gamma) + ", " + S(other_) + ", 1, 'P2mark value', 'text')");
    // These rows name no project. Which project a follower belongs to follows only from its issue,
    // the case CopyOurs handles through issue_id.
    Sql("INSERT INTO issue_follow (issue_id, user_id) VALUES (" + S(alpha) + ", " + S(ada_.ID) + "), (" + S(gamma) +
        ", " + S(bob_.ID) + ")");
    // The third test finds these two rows by their names, so the names must stay distinct. The
    // mark sits in the stored statement and in the data, both of which a statement over
    // project_datasource selects.
    for (auto [project, name, sql, data] : {std::tuple{own_, "ours", "SELECT 1", "{}"},
                                            std::tuple{other_, "theirs", "SELECT 'P2mark'", "{\"P2mark\":1}"}}) {
      model::ProjectDatasource source;
      source.ProjectID = project;
      source.Name = name;
      source.Sql = sql;
      source.Data = data;
      ASSERT_FALSE(GlobalDB->Insert(source));
    }
  }

  // A database that holds only our project's rows of every catalogue table:
  // the project, its organisation, its members' profiles, the rows of its
  // own (project_id), the side rows of its issues, and every dictionary.
  void CopyOurs() {
    // Set before the first statement that can fail, so TearDown knows the name to drop.
    copy_ = tdb_.name() + "_ours";
    // Execute answers with a text that is empty on success, so a failure prints its reason here.
    ASSERT_EQ(tdb_.Execute("CREATE DATABASE `" + copy_ + "`"), "");
    const std::string from = "`" + tdb_.name() + "`.";
    for (const utils::ReportTable& t : utils::ReportTableCatalogue()) {
      const std::string name(t.name);
      // Tells whether the current table has the column. A column name occurs at most once in a
      // table, so the count is 0 or 1, and Query gives it as text.
      auto has = [&](const char* column) {
        return Query("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                     "table_name = '" + name + "' AND column_name = '" + column + "'") == "1";
      };
      // A table that matches no case below is copied whole, which is how the dictionaries get
      // across.
      std::string which = "1";
      // The order of the cases matters. The three tables chosen by name are selected by their own
      // id, and project_id goes before issue_id: issue_comment has both and is taken by
      // project_id, while issue_follow falls through to its issue. A new catalogue table whose
      // rows belong to a project in some other way needs its own case, or it is copied whole.
      if (name == "project") which = "id = " + S(own_);
      else if (name == "org") which = "id IN (SELECT org_id FROM " + from + "project WHERE id = " + S(own_) + ")";
      else if (name == "user") which = "id IN (SELECT user_id FROM " + from + "project_user_role WHERE project_id = " + S(own_) + ")";
      else if (has("project_id")) which = "project_id = " + S(own_);
      else if (has("issue_id")) which = "issue_id IN (SELECT id FROM " + from + "issue WHERE project_id = " + S(own_) + ")";
      // LIKE brings the indexes along with the columns, so the statement with USE INDEX
      // (project_id) also runs on the copy.
      ASSERT_EQ(tdb_.Execute("CREATE TABLE `" + copy_ + "`.`" + name + "` LIKE " + from + "`" + name + "`"), "");
      // SELECT * fits because LIKE keeps the column order. The ids are kept too, so sorting by id
      // and showing ids gives the same result on both databases.
      ASSERT_EQ(tdb_.Execute("INSERT INTO `" + copy_ + "`.`" + name + "` SELECT * FROM " + from + "`" + name +
                             "` WHERE " + which),
                "");
    }
    orm::Options o = OrmOptions(tdb_);
    // Only the database differs from the options of the test's own connection.
    o.database = copy_;
    orm::Error err;
    ours_ = orm::Db::Open(o, err);
    ASSERT_TRUE(ours_) << err.message();
  }

  // The rows of the statement on the copy, read by the application's account
  // straight from its tables, as the answer writes them.
  std::string OnTheCopy(const std::string& sql, const utils::SqlParams& params) {
    // The named placeholders become positional ones, and names gives the order in which the values
    // must be bound.
    const utils::SqlPlaceholders bound = utils::PlaceholdersFor(sql, params);
    std::vector<orm::Value> args;
    // A name without a parameter throws, and so does a value that is not a std::int64_t, so this
    // helper takes integer parameters only.
    for (const std::string& name : bound.names) args.push_back(std::get<std::int64_t>(params.at(name)));
    boost::json::array rows;
    orm::Error e = service::RunReportStatement(*ours_, bound.text, args, {}, [&](orm::Row row) -> orm::Error {
      // Cells are keyed by column name, so two columns of one name would collapse into the last
      // one. Statements in the tests therefore give their columns distinct names.
      boost::json::object o;
      for (const orm::Cell& c : row) o[c.name] = service::CellJson(c);
      rows.push_back(std::move(o));
      return {};
    });
    EXPECT_FALSE(e) << sql << ": " << e.message();
    // The answer's rows were read back from JSON text, so these take the same trip before the two
    // texts are compared.
    return boost::json::serialize(boost::json::parse(boost::json::serialize(rows)));
  }

  // The project in the path is own_ whatever the statement names. args is itself JSON text inside
  // a string, and an empty string stands for no parameters.
  ApiResponse Run(const std::string& sql, const std::string& args = "") {
    return Ada("POST", "/api/v2/project/datasource/query/sql/" + S(own_), boost::json::object{{"sql", sql}, {"args", args}});
  }

  service::ReportAccount account_;
  // Name of the copy's database; empty until CopyOurs runs.
  std::string copy_;
  // Connection to the copy, null until CopyOurs has opened it, so OnTheCopy must not be called
  // earlier.
  std::unique_ptr<orm::Db> ours_;
};

// Placeholders of the statements: their project, and the database's name.
std::string Filled(std::string sql, const std::string& theirs, const std::string& database) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"{THEIRS}", theirs}, {"{DB}", database}}) {
    // Each search starts again from the front, which ends only because no value contains its own
    // mark.
    for (std::size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark)) sql.replace(at, mark.size(), value);
  }
  return sql;
}

// The statements that can give several rows sort them, since the comparison is by position. Counts
// show a leak that carries no mark: the cross join gives 2 x 2 = 4 for our two issues, but 2 x 3 =
// 6 if one side also read theirs and 9 if both did.
TEST_F(ReportScopeApi, EveryAnswerIsTheOneOfADatabaseWithOnlyTheProjectsRows) {
  // The assertions inside CopyOurs return only from it; without this check the loop would go on
  // with a null ours_.
  ASSERT_NO_FATAL_FAILURE(CopyOurs());
  const char* args = R"([{"name":"w","type":"int","value":"4"}])";
  const struct Case {
    const char* what;
    const char* sql;
    bool with_args = false;
  } cases[] = {
      {"plain", "SELECT id, summary, weight FROM issue ORDER BY id"},
      {"another project by its id", "SELECT i.summary, c.content FROM issue i JOIN issue_comment c ON c.issue_id = i.id "
                                    "WHERE i.project_id = {THEIRS}"},
      {"issues, comments, custom values and users",
       "SELECT i.summary, c.content, v.value, u.username FROM issue i LEFT JOIN issue_comment c ON c.issue_id = i.id "
       "LEFT JOIN issue_field_custom_value v ON v.issue_id = i.id LEFT JOIN user u ON u.id = c.create_by_id "
       "ORDER BY i.id, c.id, v.id"},
      {"followers", "SELECT i.summary, u.username FROM issue i LEFT JOIN issue_follow f ON f.issue_id = i.id "
                    "LEFT JOIN user u ON u.id = f.user_id ORDER BY i.id, u.id"},
      {"subquery in WHERE", "SELECT summary FROM issue WHERE id IN (SELECT issue_id FROM issue_follow) ORDER BY id"},
      {"correlated subquery", "SELECT summary FROM issue i WHERE NOT EXISTS (SELECT 1 FROM issue_comment c "
                              "WHERE c.issue_id = i.id) ORDER BY id"},
      {"subquery in FROM", "SELECT t.n, t.w FROM (SELECT COUNT(*) AS n, SUM(weight) AS w FROM issue) t"},
      {"subqueries in the select list",
       "SELECT (SELECT COUNT(*) FROM issue_comment) AS comments, (SELECT COUNT(*) FROM user) AS users, "
       "(SELECT COUNT(*) FROM project) AS projects, (SELECT COUNT(*) FROM issue_field_custom_value) AS custom"},
      {"aggregates", "SELECT project_id, COUNT(*) AS n, MAX(weight) AS w, GROUP_CONCAT(summary ORDER BY id) AS s "
                     "FROM issue GROUP BY project_id"},
      {"extremes read from an index", "SELECT MIN(id) AS a, MAX(id) AS b, COUNT(*) AS n FROM issue_comment"},
      {"window functions", "SELECT summary, ROW_NUMBER() OVER (ORDER BY weight DESC) AS r, SUM(weight) OVER () AS total, "
                           "LAG(summary) OVER (ORDER BY id) AS before_it FROM issue ORDER BY id"},
      {"a cross join", "SELECT COUNT(*) AS n FROM issue a, issue b"},
      {"the database's prefix", "SELECT p.name, o.name AS org FROM {DB}.project p JOIN {DB}.org o ON o.id = p.org_id"},
      {"profiles", "SELECT username FROM user ORDER BY id"},
      {"stored statements and data", "SELECT name, `sql`, data FROM project_datasource ORDER BY id"},
      {"an index hint", "SELECT summary FROM issue USE INDEX (project_id) ORDER BY id"},
      {"a parameter", "SELECT summary FROM issue WHERE weight >= :w ORDER BY id", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sql = Filled(c.sql, S(other_), tdb_.name());
    ApiResponse r = Run(sql, c.with_args ? args : "");
    ASSERT_EQ(r.ret(), 200) << r.body;
    // A refused statement also answers 200 and puts its reason in msg, so the empty msg is what
    // shows that this one ran.
    EXPECT_EQ(r.data().at("msg"), "") << sql;
    EXPECT_EQ(r.body.find(kTheirs), std::string::npos) << r.body;
    // Fill puts no mark on bob_'s profile, so his name is looked for separately.
    EXPECT_EQ(r.body.find("bob"), std::string::npos) << r.body;
    utils::SqlParams params;
    // The same number that args carries as the text "4" with type int.
    if (c.with_args) params["w"] = std::int64_t{4};
    // The statement is filled again with the copy's name, so a {DB} prefix points at the database
    // being read. Comparing serialised text also checks the order of columns and rows.
    EXPECT_EQ(boost::json::serialize(r.data().at("rows")), OnTheCopy(Filled(c.sql, S(other_), copy_), params)) << sql;
  }

  // What the check refuses today it refuses as before, whatever the scope.
  const struct Refused {
    const char* sql;
    const char* message;
  } refused[] = {
      {"SELECT summary FROM issue UNION SELECT content FROM issue_comment",
       "Failed to parse SQL: Only SELECT statements are allowed"},
      {"SELECT n FROM (SELECT id AS n FROM issue UNION ALL SELECT id FROM issue_comment) t", "UNION queries are not allowed"},
      // The views' names and the scope table, guessed.
      {"SELECT summary FROM report_view_issue", "Query to restricted table report_view_issue is not allowed"},
      {"SELECT i.summary FROM issue i JOIN report_scope s ON s.project_id = i.project_id",
       "Query to restricted table report_scope is not allowed"},
      {"SELECT summary FROM {DB}.report_view_issue", "Query to restricted table report_view_issue is not allowed"},
  };
  for (const Refused& c : refused) {
    ApiResponse r = Run(Filled(c.sql, S(other_), tdb_.name()));
    // The message names the table without its database, even where the statement wrote the prefix.
    EXPECT_EQ(r.data().at("msg"), c.message) << c.sql;
    EXPECT_EQ(r.data().at("rows"), boost::json::array()) << c.sql;
  }
}

TEST_F(ReportScopeApi, AStoredStatementReadsTheRowsOfTheProjectThatFetchesIt) {
  // Their data source, fetched by them, reads their rows; the same statement
  // stored in ours reads ours.
  const std::string sql = "SELECT summary FROM issue ORDER BY id";
  // Without a WHERE, both data sources get the same text, so different rows can come only from the
  // request that fetches them.
  Sql("UPDATE project_datasource SET `sql` = '" + sql + "'");
  const std::string theirs = Query("SELECT id FROM project_datasource WHERE name = 'theirs'");
  const std::string ours = Query("SELECT id FROM project_datasource WHERE name = 'ours'");
  ApiResponse r = As(bob_token_, "GET", "/api/v2/project/datasource/fetch/" + S(other_) + "/" + theirs);
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(r.data().at("rows"), boost::json::parse(R"([{"summary":"P2mark gamma"}])")) << r.body;
  // The text that gave bob_ one row gives ada_ two, neither of them his.
  r = Ada("GET", "/api/v2/project/datasource/fetch/" + S(own_) + "/" + ours);
  EXPECT_EQ(r.data().at("rows"), boost::json::parse(R"([{"summary":"P1 alpha"},{"summary":"P1 beta"}])")) << r.body;
  // Theirs, by its id in our project's path: refused before anything runs.
  EXPECT_EQ(Ada("GET", "/api/v2/project/datasource/fetch/" + S(own_) + "/" + theirs).msg(), "Server error");
}

TEST_F(ReportScopeApi, StatementsThatReachForTheScopeAreRefusedAndChangeNothing) {
  const std::string db = tdb_.name();
  // The statements are built at run time from other_ and the database name, hence std::string
  // here.
  const struct Case {
    std::string sql;
    const char* message;
  } cases[] = {
      {"SET @project = " + S(other_), "Only SELECT queries are allowed"},
      {"SET STATEMENT max_statement_time = 1 FOR SELECT summary FROM issue", "Only SELECT queries are allowed"},
      {"SELECT 1 AS a; REPLACE INTO report_scope VALUES (CONNECTION_ID(), " + S(other_) + ")",
       "SQL contains unsafe characters"},
      {"SELECT summary FROM issue /*!50000 UNION SELECT project_id FROM report_scope */", "SQL contains unsafe characters"},
      {"SELECT summary FROM issue WHERE project_id = @project", "User variables are not allowed: @project"},
      {"SELECT @@session.max_statement_time AS t", "Server variables are not allowed: @@session.max_statement_time"},
      {"SELECT CONNECTION_ID() AS c", "Function CONNECTION_ID is not allowed"},
      {"SELECT summary FROM issue WHERE project_id = (SELECT project_id FROM " + db + ".report_scope)",
       "Query to restricted table report_scope is not allowed"},
      {"SELECT summary FROM issue INTO @project", "SELECT ... INTO is not allowed"},
  };
  for (const Case& c : cases) {
    ApiResponse r = Run(c.sql);
    ASSERT_EQ(r.ret(), 200) << r.body;
    EXPECT_EQ(r.data().at("msg"), c.message) << c.sql;
    EXPECT_EQ(r.data().at("rows"), boost::json::array()) << c.sql;
    // The next statement reads our rows, and no scope row names another project.
    ApiResponse next = Run("SELECT COUNT(*) AS n, MIN(summary) AS s FROM issue");
    // Both values are needed. Reading only their rows would give n = 1, and reading both projects
    // gives n = 3 although s would still be P1 alpha.
    EXPECT_EQ(next.data().at("rows"), boost::json::parse(R"([{"n":2,"s":"P1 alpha"}])")) << c.sql << next.body;
    // Read over the test's own connection, outside the report path. A table with no rows passes as
    // well, since only rows for another project count.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM report_scope WHERE project_id <> " + S(own_)), "0") << c.sql;
  }
}

}  // namespace
}  // namespace morvane::test
