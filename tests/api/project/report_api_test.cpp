// Reports, charts and data sources over HTTP: the records of the three kinds
// in their project (names unique per project, the chart routes below
// "charts/"), statements sent with a request or stored in a data source and
// what the checks refuse, the report account's time limit and row cap,
// workbooks turned into rows, and the table catalogue.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "api/planning_fixture.hpp"
#include "service/report/data_source_account.hpp"
#include "support/api/event_recorder.hpp"
#include "support/report_account.hpp"
#include "support/zip_maker.hpp"

namespace morvane::test {
namespace {

// Drives the report, chart and data source routes over HTTP and checks each answer against the
// stored rows and the events raised. One recorder listens for the nine events and is emptied by
// Take, so a check sees only what happened since the last one. Records are written through the API
// as ada in her project and bob in the other, which shows what stays apart. Tests that run
// statements first add issues and then call OpenReportDb, since those statements go through the
// report account's own connection; TearDown removes that connection again.
EventRecorder<>& ReportEvents() {
  return EventRecorder<>::For({"ReportAdd", "ReportUpdate", "ReportDelete", "ReportChartAdd", "ReportChartUpdate",
                               "ReportChartDelete", "ReportDatasourceAdd", "ReportDatasourceUpdate",
                               "ReportDatasourceDelete"});
}

class ReportApi : public PlanningApi {
 protected:
  void SetUp() override {
    PlanningApi::SetUp();
    // The ASSERTs of the base SetUp leave only that function, so the failure has to be asked for
    // here.
    if (HasFatalFailure()) return;
    // Drops events recorded before this point, which would otherwise show up in the first
    // comparison of a test.
    ReportEvents().Take();
    // Fills account_, from which the configuration below and the grants in OpenReportDb are taken,
    // so it has to come first.
    ASSERT_TRUE(TestReportAccount(account_)) << "run the tests with scripts/test: it creates the report account";
    GlobalConfig.ReportDb.Username = account_.user;
    GlobalConfig.ReportDb.Password = account_.password;
  }
  void TearDown() override {
    // The report connection goes before the base fixture is torn down, so that it does not outlive
    // the test database it was opened on.
    service::SetReportDb(nullptr);
    PlanningApi::TearDown();
  }

  // Makes the report views of the test's database and grants them to the
  // report account (as every start does), and opens its connection.
  void OpenReportDb() {
    // The grants come before the connection is opened; an error that tests true means that they
    // failed, and its message is shown.
    orm::Error e = service::GrantReportColumns(*GlobalDB, account_, tdb_.name());
    ASSERT_FALSE(e) << e.message();
    ASSERT_TRUE(InstallReportDb(tdb_, account_));
  }

  // Sends a statement that is stored nowhere, as ada in her own project. The parameters travel as
  // a text that itself holds a JSON array of name, type and value, not as nested JSON.
  ApiResponse Run(const std::string& sql, const std::string& args = "") {
    return Ada("POST", "/api/v2/project/datasource/query/sql/" + S(own_), {{"sql", sql}, {"args", args}});
  }
  // Answers 0 when the request failed. The failure is recorded without ending the test, and "id"
  // is not looked up in data that may not have it.
  std::uint64_t Made(const ApiResponse& r) {
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }

  // The upload of one file as the browser sends it.
  ApiResponse Upload(const std::string& filename, const std::string& content) {
    // The header names the boundary as it is here; in the body each part starts with two more
    // hyphens before it, and the end mark has two more after it as well.
    const std::string boundary = "----morvane-test-boundary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary +
                       "--\r\n";
    // The module in the query is what the attachment's row is expected to hold afterwards.
    return Call("POST", "/api/v2/project/datasource/upload/" + S(own_) + "/0?module=report", ada_token_, body,
                "multipart/form-data; boundary=" + boundary);
  }

  static std::vector<std::string> Texts(const boost::json::value& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& v : list.as_array()) out.emplace_back(v.at(key).as_string());
    return out;
  }

  // Filled in SetUp and used again by OpenReportDb for both the grants and the connection.
  service::ReportAccount account_;
};

TEST_F(ReportApi, ReportsChartsAndDataSourcesAreKeptInTheirProject) {
  // The three kinds share one set of rules, so each row of this table gives the names that differ
  // and the loop below runs the same checks on it.
  struct Kind {
    std::string list;     // below "project/", the list and create path
    std::string one;      // the path of one row
    std::string table;
    std::string events;   // the events' common start
    std::string changed;  // a key an update may change, with its column
  } kinds[] = {
      {"reports", "report", "project_report", "Report", "content"},
      {"charts", "chart", "project_chart", "ReportChart", "config"},
      {"datasources", "datasource", "project_datasource", "ReportDatasource", "sql"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.list);
    const std::string list = "/api/v2/project/" + k.list + "/" + S(own_);
    // The path names ada's project whatever id is given, so asking for bob's row through it shows
    // that the project is part of the lookup.
    auto one = [&](std::uint64_t id) { return "/api/v2/project/" + k.one + "/" + S(own_) + "/" + S(id); };

    const std::uint64_t first = Made(Ada("POST", list, {{"name", "Velocity"}, {"project_id", own_}}));
    // The same name in another project is another row.
    const std::uint64_t theirs =
        Made(As(bob_token_, "POST", "/api/v2/project/" + k.list + "/" + S(other_), {{"name", "Velocity"}, {"project_id", other_}}));
    // The creator comes from the session, as the request does not send one.
    EXPECT_EQ(Field(k.table, "create_by", first), S(ada_.ID));
    EXPECT_EQ(Ada("POST", list, {{"name", "Velocity"}, {"project_id", own_}}).msg(), "The name already exists");
    // The path names ada's own project and only the body names the other, so the project in the
    // body is checked for access too.
    EXPECT_EQ(Ada("POST", list, {{"name", "X"}, {"project_id", other_}}).msg(),
              "You are not signed in or your session has expired");
    EXPECT_EQ(Ada("POST", list, {{"project_id", own_}}).ret(), 104);
    EXPECT_EQ(Ada("POST", list, {{"name", std::string(200, 'n')}, {"project_id", own_}}).ret(), 500);
    // One event for each of the two rows stored, ada's and bob's; the four refused requests raise
    // none.
    EXPECT_EQ(ReportEvents().Take(), std::vector<std::string>({k.events + "Add", k.events + "Add"}));

    ApiResponse rows = Ada("GET", list);
    ASSERT_EQ(rows.ret(), 200) << rows.body;
    // Bob's row of the same name is not in the list.
    ASSERT_EQ(IdsOf(rows.data()), (Ids{first}));
    EXPECT_NE(rows.data().as_array()[0].at("created_at_text"), "");
    ApiResponse got = Ada("GET", one(first));
    ASSERT_EQ(got.ret(), 200) << got.body;
    EXPECT_EQ(got.data().at("name"), "Velocity");
    EXPECT_NE(got.data().at("updated_at_text"), "");
    // A row of the other project and an id that does not exist get the same answer, so a reader
    // cannot tell the two apart.
    EXPECT_EQ(Ada("GET", one(theirs)).msg(), "Server error");
    EXPECT_EQ(Ada("GET", one(999999)).msg(), "Server error");
    EXPECT_EQ(Ada("GET", "/api/v2/project/" + k.one + "/" + S(own_) + "/abc").msg(), "Invalid parameter");

    // A change answers its keys and the id; keys it may not change are dropped.
    const std::uint64_t second = Made(Ada("POST", list, {{"name", "Burn-down"}, {"project_id", own_}}));
    // Drops the event of the row just added, so that the check after the changes sees updates
    // only.
    ReportEvents().Take();
    // The name sent is the one the row already has: a row does not count as a duplicate of itself.
    ApiResponse changed =
        Ada("PATCH", one(first), {{"name", "Velocity"}, {k.changed, "v2"}, {"project_id", other_}, {"order_weight", 9}});
    ASSERT_EQ(changed.ret(), 200) << changed.body;
    EXPECT_EQ(changed.data(), (boost::json::value{{"name", "Velocity"}, {k.changed, "v2"}, {"id", first}}));
    EXPECT_EQ(Field(k.table, k.changed, first), "v2");
    EXPECT_EQ(Field(k.table, "project_id", first), S(own_));
    // The 9 sent above is dropped, as is the other project's id, and neither appears in the
    // answer.
    EXPECT_EQ(Field(k.table, "order_weight", first), "0");
    EXPECT_EQ(Ada("PATCH", one(second), {{"name", "Velocity"}}).msg(), "The name already exists");
    // When no key is left to change, the answer is an empty object without even the id, and no
    // event is raised.
    EXPECT_EQ(Ada("PATCH", one(second), {{"nothing", 1}}).data(), boost::json::object());
    EXPECT_EQ(Ada("PATCH", one(theirs), {{"name", "Mine"}}).msg(), "Server error: record not found");
    EXPECT_EQ(Field(k.table, "name", theirs), "Velocity");
    // Of the four PATCH requests only the first changed a row, so there is one event.
    EXPECT_EQ(ReportEvents().Take(), std::vector<std::string>{k.events + "Update"});

    ApiResponse gone = Ada("DELETE", one(second));
    EXPECT_EQ(gone.ret(), 200) << gone.body;
    EXPECT_EQ(gone.msg(), "ok");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM " + k.table + " WHERE id = " + S(second)), "0");
    // Deleting is not repeatable: the second request finds no row, and it raises no second event.
    EXPECT_EQ(Ada("DELETE", one(second)).msg(), "The data was not found");
    EXPECT_EQ(Ada("DELETE", one(theirs)).msg(), "The data was not found");
    // Reading the id back shows that the other project's row is still there.
    EXPECT_EQ(Field(k.table, "id", theirs), S(theirs));
    EXPECT_EQ(ReportEvents().Take(), std::vector<std::string>{k.events + "Delete"});
  }

  // A report's layout is "fix" unless one is given, and a layout posted as a
  // number is stored as its text; other kinds keep their fields.
  const std::string reports = "/api/v2/project/reports/" + S(own_);
  EXPECT_EQ(Ada("POST", reports, {{"name", "Plain"}, {"project_id", own_}}).data().at("layout"), "fix");
  const std::uint64_t wide = Made(Ada("POST", reports, {{"name", "Wide"}, {"project_id", own_}, {"layout", "grid"}}));
  EXPECT_EQ(Field("project_report", "layout", wide), "grid");
  // The answer echoes the number as it was sent, while the column holds it as text.
  EXPECT_EQ(Ada("PATCH", "/api/v2/project/report/" + S(own_) + "/" + S(wide), {{"layout", 2}}).data(),
            (boost::json::value{{"layout", 2}, {"id", wide}}));
  EXPECT_EQ(Field("project_report", "layout", wide), "2");
  // A chart is fed by a data source of its own project only; a missing one is refused and nothing is stored.
  Sql("INSERT INTO project_datasource (project_id, name, database_id, data, is_static, order_weight, create_by, "
      "updated_by) VALUES (" + S(own_) + ", 'Feed', 0, '{}', 1, 0, 0, 0)");
  // The row was inserted past the API, so its id has to be read back; as the newest row it has the
  // highest one.
  const std::string feed = Query("SELECT MAX(id) FROM project_datasource");
  ApiResponse chart = Ada("POST", "/api/v2/project/charts/" + S(own_),
                          {{"name", "Pie"}, {"project_id", own_}, {"lib", "echarts"}, {"datasource_type", "db"},
                           {"datasource_id", std::stoull(feed)}});
  // Joins three columns into one text, so that a single comparison covers them: for a source with
  // id 7 it is "echarts|db|7". CONCAT_WS leaves out a NULL, so an unset column would show as a
  // shorter text.
  EXPECT_EQ(Query("SELECT CONCAT_WS('|', lib, datasource_type, datasource_id) FROM project_chart WHERE id = " +
                  S(Made(chart))),
            "echarts|db|" + feed);
  EXPECT_EQ(Ada("POST", "/api/v2/project/charts/" + S(own_),
                {{"name", "Bar"}, {"project_id", own_}, {"datasource_id", 999999}})
                .msg(),
            "The data was not found");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_chart WHERE name = 'Bar'"), "0");
}

// Here the path names a report or a chart and not the project, so the project has to come with the
// query or the body.
TEST_F(ReportApi, TheChartRoutesBelowChartsServeTheProjectsCharts) {
  const std::uint64_t report = Made(Ada("POST", "/api/v2/project/reports/" + S(own_), {{"name", "Page"}, {"project_id", own_}}));
  // Bob's report has the same name but belongs to the other project; it serves below as an id that
  // exists and still must not be found.
  const std::uint64_t foreign_report =
      Made(As(bob_token_, "POST", "/api/v2/project/reports/" + S(other_), {{"name", "Page"}, {"project_id", other_}}));
  const std::string q = "?project_id=" + S(own_);

  // Created below the report, listed there and in the chart dictionary.
  ApiResponse added = Ada("POST", "/api/v2/charts/" + S(report) + q, {{"name", "Trend"}, {"project_id", own_}});
  const std::uint64_t chart = Made(added);
  EXPECT_EQ(Field("project_chart", "project_id", chart), S(own_));
  // The list below the report and the dictionary answer the same single chart.
  for (const std::string& path : {"/api/v2/charts/" + S(report) + q, "/api/v2/dict/charts" + q}) {
    ApiResponse listed = Ada("GET", path);
    ASSERT_EQ(listed.ret(), 200) << path << listed.body;
    EXPECT_EQ(IdsOf(listed.data()), (Ids{chart})) << path;
  }
  // This request carries the project in its body, where the listing and the deletion carry it in
  // the query.
  ApiResponse changed = Ada("PATCH", "/api/v2/charts/" + S(chart), {{"project_id", own_}, {"shape", "line"}});
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  EXPECT_EQ(changed.data(), (boost::json::value{{"shape", "line"}, {"id", chart}}));
  EXPECT_EQ(Field("project_chart", "shape", chart), "line");

  // A report of another project, or none, is not found; no project is a parameter error.
  EXPECT_EQ(Ada("GET", "/api/v2/charts/" + S(foreign_report) + q).msg(), "The data was not found");
  EXPECT_EQ(Ada("POST", "/api/v2/charts/" + S(foreign_report) + q, {{"name", "Other"}, {"project_id", own_}}).msg(),
            "The data was not found");
  // An id that is no number counts as a missing report here, unlike in the routes below
  // "project/", which answer "Invalid parameter".
  EXPECT_EQ(Ada("GET", "/api/v2/charts/abc" + q).msg(), "The data was not found");
  EXPECT_EQ(Ada("GET", "/api/v2/dict/charts").ret(), 500);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_chart WHERE name = 'Other'"), "0");

  ApiResponse gone = Ada("DELETE", "/api/v2/charts/" + S(chart) + q);
  EXPECT_EQ(gone.msg(), "ok") << gone.body;
  // The whole table is counted, which works because this test stored just one chart.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_chart"), "0");
}

TEST_F(ReportApi, StatementsAnswerTheirRowsOrWhyNot) {
  Issue(own_, "alpha");
  // A summary full of quotes: pasted into a statement as text it would turn the condition into one
  // that is true for each row.
  Issue(own_, "x' OR '1'='1");
  Issue(other_, "beta");
  OpenReportDb();

  // A constant: one row of one column.
  ApiResponse one = Run("SELECT 1 AS one");
  ASSERT_EQ(one.ret(), 200) << one.body;
  // The whole answer is compared: a column's title is its name, a number stays a number, and an
  // empty msg means that nothing was refused.
  EXPECT_EQ(one.data(), boost::json::parse(R"({"columns":[{"dataIndex":"one","title":"one"}],"rows":[{"one":1}],"msg":""})"));

  // Parameters are values, quotes and all; a number that is none binds 0.
  const std::string args = R"([{"name":"s","type":"string","value":"x' OR '1'='1"},{"name":"n","type":"int","value":"x"}])";
  // The value "x" is no int and binds 0, so :n + 1 gives 1, and :s matches only the one issue
  // whose summary equals the whole text.
  ApiResponse quoted = Run("SELECT summary, :n + 1 AS n FROM issue WHERE summary = :s", args);
  ASSERT_EQ(quoted.ret(), 200) << quoted.body;
  EXPECT_EQ(quoted.data().at("msg"), "");
  EXPECT_EQ(quoted.data().at("rows"), boost::json::parse(R"([{"summary":"x' OR '1'='1","n":1}])"));
  EXPECT_EQ(Texts(quoted.data().at("columns"), "dataIndex"), (std::vector<std::string>{"summary", "n"}));
  // The other project's issue is not among the project's rows.
  ApiResponse at = Run("SELECT COUNT(*) AS c FROM issue WHERE summary <> @s", args);
  EXPECT_EQ(at.data().at("rows"), boost::json::parse(R"([{"c":1}])")) << at.body;

  // A column named like a credential is left out of the answer.
  ApiResponse alias = Run("SELECT summary AS api_token, id FROM issue WHERE summary = 'alpha'");
  // The alias decides, not the column behind it: summary may be read, but under the name api_token
  // it is missing from both columns and rows.
  EXPECT_EQ(Texts(alias.data().at("columns"), "dataIndex"), std::vector<std::string>{"id"}) << alias.body;
  EXPECT_FALSE(alias.data().at("rows").as_array()[0].as_object().contains("api_token"));

  // What the checks refuse: the request succeeds, with no rows and the reason.
  const struct Refused {
    const char* sql;
    const char* why;
  } refused[] = {
      // other schemas
      {"SELECT user FROM mysql.user", "Query to restricted table mysql.user is not allowed"},
      {"SELECT table_name FROM information_schema.tables", "restricted table information_schema.tables"},
      {"SELECT `key` FROM main_setting", "Query to restricted table main_setting is not allowed"},
      // hidden columns, wherever they stand
      {"SELECT password FROM user", "Query to restricted field password in table user is not allowed"},
      {"SELECT CONCAT(password) AS p FROM user", "restricted field password"},
      {"SELECT (SELECT email FROM user LIMIT 1) AS e", "restricted field email"},
      {"SELECT id FROM user WHERE email LIKE 'a%'", "restricted field email"},
      {"SELECT i.id FROM issue i JOIN user u ON u.id = i.create_by_id WHERE u.phone = '1'", "restricted field phone"},
      {"SELECT * FROM user", "restricted field *"},
      // side effects
      {"UPDATE issue SET summary = 'x'", "Only SELECT queries are allowed"},
      {"SELECT id FROM issue INTO OUTFILE '/tmp/x'", "INTO is not allowed"},
      {"SELECT id FROM issue FOR UPDATE", "Locking reads are not allowed"},
      {"SELECT SLEEP(5) AS s", "Function SLEEP is not allowed"},
      {"SELECT GET_LOCK('x', 1) AS l", "Function GET_LOCK is not allowed"},
      {"SELECT LOAD_FILE('/etc/passwd') AS f", "LOAD_FILE is not allowed"},
      // several statements, comments, unions
      {"SELECT 1 AS a; DROP TABLE issue", "SQL contains unsafe characters"},
      {"SELECT 1 AS a -- x", "SQL contains unsafe characters"},
      {"SELECT id FROM (SELECT id FROM issue UNION SELECT id FROM user) t", "UNION queries are not allowed"},
      {"SELECT @@version AS v", "Server variables are not allowed"},
  };
  for (const Refused& r : refused) {
    ApiResponse answer = Run(r.sql);
    ASSERT_EQ(answer.ret(), 200) << r.sql << answer.body;
    // The reason arrives in msg of a request that succeeded, so ret alone does not tell a caller
    // that the statement was refused.
    EXPECT_NE(std::string(answer.data().at("msg").as_string()).find(r.why), std::string::npos) << r.sql << answer.body;
    // Both lists are present and empty, not null, so a reader can go through them without a check.
    EXPECT_EQ(answer.data().at("rows"), boost::json::array()) << r.sql;
    EXPECT_EQ(answer.data().at("columns"), boost::json::array()) << r.sql;
  }
  // Counted through the fixture's own connection over both projects: two issues of ada's and one
  // in the other.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue"), "3") << "nothing was changed";

  // Bad input of the request itself fails it.
  EXPECT_EQ(Run("SELECT 1 AS a", "[{").msg().rfind("Server error:", 0), 0u);
  EXPECT_EQ(Run("").ret(), 104);
  // The body is valid JSON, but an array where an object is needed.
  EXPECT_EQ(Ada("POST", "/api/v2/project/datasource/query/sql/" + S(own_), boost::json::array{1}).ret(), 500);
}

TEST_F(ReportApi, FetchingADataSourceRunsItsStatementOrAnswersItsData) {
  Issue(own_, "alpha");
  Issue(own_, "beta");
  OpenReportDb();
  const std::string list = "/api/v2/project/datasources/" + S(own_);
  // The id is all a fetch sends; statement, parameters and data come from the stored row.
  auto fetch = [&](std::uint64_t id) { return Ada("GET", "/api/v2/project/datasource/fetch/" + S(own_) + "/" + S(id)); };

  // The stored parameter gives :s the value "alpha", so of the two issues only "beta" is left.
  const std::uint64_t statement = Made(Ada("POST", list,
                                           {{"name", "By name"}, {"project_id", own_}, {"create_by_type", "sql"},
                                            {"sql", "SELECT summary FROM issue WHERE summary <> :s ORDER BY id"},
                                            {"args", R"([{"name":"s","type":"string","value":"alpha"}])"}}));
  ApiResponse rows = fetch(statement);
  ASSERT_EQ(rows.ret(), 200) << rows.body;
  EXPECT_EQ(rows.data(), boost::json::parse(
                             R"({"columns":[{"dataIndex":"summary","title":"summary"}],"rows":[{"summary":"beta"}],"msg":""})"));

  // The stored text has columns and rows but no msg; the answer below adds an empty one, so that
  // static data has the same shape as the result of a statement.
  const std::string data = R"({"columns":[{"dataIndex":"a","title":"a"}],"rows":[{"a":"1"}]})";
  const std::uint64_t stored =
      Made(Ada("POST", list, {{"name", "Stored"}, {"project_id", own_}, {"is_static", 1}, {"data", data}}));
  EXPECT_EQ(fetch(stored).data(), boost::json::parse(R"({"columns":[{"dataIndex":"a","title":"a"}],"rows":[{"a":"1"}],"msg":""})"));
  const std::uint64_t empty = Made(Ada("POST", list, {{"name", "Empty"}, {"project_id", own_}, {"is_static", 1}}));
  // A static source without data answers empty lists and no error.
  EXPECT_EQ(fetch(empty).data(), boost::json::parse(R"({"columns":[],"rows":[],"msg":""})"));

  // A stored statement is checked when it is fetched, not when it is stored.
  const std::uint64_t secret =
      Made(Ada("POST", list, {{"name", "Secret"}, {"project_id", own_}, {"sql", "SELECT password FROM user"}}));
  // Storing it succeeded, as Made checked above; the refusal shows only now, in the same msg as
  // for a statement sent directly.
  EXPECT_NE(std::string(fetch(secret).data().at("msg").as_string()).find("restricted field password"), std::string::npos);

  // The statement uses no parameter, yet the broken text still fails the fetch: the parameters are
  // parsed in either case.
  const std::uint64_t bad_args = Made(Ada("POST", list, {{"name", "Bad"}, {"project_id", own_}, {"sql", "SELECT 1 AS a"}, {"args", "{"}}));
  EXPECT_EQ(fetch(bad_args).msg().rfind("Server error:", 0), 0u) << fetch(bad_args).body;
  const std::uint64_t bad_data = Made(Ada("POST", list, {{"name", "Bad data"}, {"project_id", own_}, {"is_static", 1}, {"data", "["}}));
  EXPECT_EQ(fetch(bad_data).msg().rfind("Server error:", 0), 0u);
  EXPECT_EQ(fetch(999999).msg(), "Server error");
  EXPECT_EQ(Ada("GET", "/api/v2/project/datasource/fetch/" + S(own_) + "/abc").msg(), "Invalid parameter");
}

TEST_F(ReportApi, StatementsRunUnderTheTimeLimitAndTheRowCap) {
  // 100 issues: a cross join of two gives exactly the default cap of 10,000 rows.
  for (int i = 0; i < 100; ++i) Issue(own_, std::string("i").append(std::to_string(i)));
  OpenReportDb();

  // 100 times 100 rows. The fixed order makes the last row known, so the check on it shows that
  // the end of the result has arrived too.
  ApiResponse all = Run("SELECT a.id AS a, b.summary AS b FROM issue a, issue b ORDER BY a.id, b.id");
  ASSERT_EQ(all.ret(), 200) << all.body.substr(0, 300);
  // Exactly as many rows as the cap allows is not over it, so there is no message.
  EXPECT_EQ(all.data().at("msg"), "");
  const auto& rows = all.data().at("rows").as_array();
  ASSERT_EQ(rows.size(), 10000u);
  EXPECT_EQ(rows[9999].at("b"), "i99");

  // Changed after the connection was opened, and still in force for the next statement.
  GlobalConfig.ReportDb.MaxRows = 3;
  ApiResponse capped = Run("SELECT id FROM issue ORDER BY id");
  // 100 rows meet a cap of 3: the first three are answered together with the message, so a cut
  // result is marked but not thrown away.
  EXPECT_EQ(capped.data().at("msg").as_string(), service::RowCapMessage(3)) << capped.body;
  EXPECT_EQ(capped.data().at("rows").as_array().size(), 3u);
  EXPECT_EQ(capped.data().at("columns").as_array().size(), 1u);

  GlobalConfig.ReportDb.MaxStatementTime = 0.2;
  // Back to the default, so that the time limit is the only one the next statement can meet.
  GlobalConfig.ReportDb.MaxRows = 10000;
  // Five times 100 issues make 10 to the power of 10 combinations to count, far more than the
  // limit leaves time for, though the result would be a single row.
  ApiResponse slow = Run("SELECT COUNT(*) AS n FROM issue a, issue b, issue c, issue d, issue e");
  ASSERT_EQ(slow.ret(), 200) << slow.body;
  EXPECT_NE(std::string(slow.data().at("msg").as_string()).find("max_statement_time"), std::string::npos) << slow.body;
  // Unlike the row cap, the time limit leaves no partial rows, only the reason.
  EXPECT_EQ(slow.data().at("rows"), boost::json::array());
}

TEST_F(ReportApi, AWorkbookIsStoredAndAnsweredAsColumnsAndRows) {
  // The name of the test's database is part of the folder's name, so tests on different databases
  // do not share uploads.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("morvane-report-" + tdb_.name());
  Sql("UPDATE main_setting SET value = '" + folder.string() + "' WHERE `key` = 'upload_attachment_path'");
  // The list lets txt through so that notes.txt below gets as far as the workbook reader, while
  // exe is left out.
  Sql("UPDATE main_setting SET value = 'xlsx,txt' WHERE `key` = 'allow_upload_attachment_ext'");

  // The header holds "a" twice: one column, which takes the third cell; a
  // short row reads its missing cells as empty texts; the active sheet is read.
  const std::string sheet = XlsxRow(1, {"a", "b", "a", ""}) + XlsxRow(2, {"1", "2", "3"}) + XlsxRow(3, {"4"});
  // The last argument makes the sheet at index 1, "Data", the active one; were the first sheet
  // read, the only column would be "other".
  ApiResponse r = Upload("data.xlsx", MakeXlsx({{"Notes", XlsxRow(1, {"other"})}, {"Data", sheet}}, 1));
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(r.msg(), "Success");
  // The second "a" replaces the first and takes its later place, so "b" comes first; the header
  // cell without text makes no column.
  EXPECT_EQ(r.data().at("columns"),
            boost::json::parse(R"([{"title":"b","dataIndex":"b","key":"b","name":"b"},)"
                               R"({"title":"a","dataIndex":"a","key":"a","name":"a"}])"));
  // In row 2 the "1" stands under the replaced "a" and is lost, which leaves b = 2 and a = 3. In
  // row 3 the only cell, "4", stands there too, so both values are empty.
  EXPECT_EQ(r.data().at("rows"), boost::json::parse(R"([{"a":"3","b":"2"},{"a":"","b":""}])"));
  // The same rows as lists, each in the order of the columns above: b, then a.
  EXPECT_EQ(r.data().at("rows_arr"), boost::json::parse(R"([["2","3"],["",""]])"));
  EXPECT_EQ(r.data().at("msg"), "");
  const std::uint64_t attachment = r.data().at("attachment").at("id").to_number<std::uint64_t>();
  EXPECT_EQ(Query("SELECT CONCAT_WS('|', project_id, module, origin_name) FROM main_file_attachment WHERE id = " +
                  S(attachment)),
            S(own_) + "|report|data.xlsx");

  // A workbook with nothing but a header still gives lists, both empty.
  ApiResponse header = Upload("header.xlsx", MakeXlsx({{"Sheet1", XlsxRow(1, {"only"})}}));
  EXPECT_EQ(header.data().at("rows"), boost::json::array()) << header.body;
  EXPECT_EQ(header.data().at("rows_arr"), boost::json::array());

  // A file that is no workbook is refused with the reader's reason and kept.
  ApiResponse text = Upload("notes.txt", "plain text");
  EXPECT_EQ(text.ret(), 500);
  EXPECT_NE(text.msg(), "");
  // The attachment is stored although reading it failed, so a failed answer does not mean that no
  // file was kept.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_file_attachment WHERE origin_name = 'notes.txt'"), "1");
  EXPECT_EQ(Upload("run.exe", "MZ").ret(), 500);
  // The upload route only answers the columns and rows; it stores them in no data source.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_datasource"), "0") << "no data source is changed";
  std::error_code ec;
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // fail the test.
  std::filesystem::remove_all(folder, ec);
}

TEST_F(ReportApi, TheCatalogueListsTheColumnsThatReportsMayRead) {
  ApiResponse r = Ada("GET", "/api/v2/project/datasource/tables/" + S(own_));
  ASSERT_EQ(r.ret(), 200) << r.body.substr(0, 300);
  std::map<std::string, std::vector<std::string>> columns;
  // Turns the list into a map from table to field names, so that the checks below do not depend on
  // the order of the tables.
  for (const auto& t : r.data().as_array()) columns[std::string(t.at("table").as_string())] = Texts(t.at("columns"), "field");
  EXPECT_FALSE(columns.contains("main_setting"));
  EXPECT_FALSE(columns.contains("user_login_log"));
  // Has to come before the lookup below: operator[] would add an empty entry for a missing table,
  // and the checks for hidden columns would then pass on nothing.
  ASSERT_TRUE(columns.contains("user"));
  const auto& user = columns["user"];
  // A column that may be read is looked for first; it shows that the list is filled, which gives
  // the two absences below their meaning.
  EXPECT_NE(std::find(user.begin(), user.end(), "username"), user.end());
  EXPECT_EQ(std::find(user.begin(), user.end(), "password"), user.end());
  EXPECT_EQ(std::find(user.begin(), user.end(), "email"), user.end());
  // The catalogue is asked for through a project, and bob has no access to this one.
  EXPECT_EQ(As(bob_token_, "GET", "/api/v2/project/datasource/tables/" + S(own_)).status, 401);
}

}  // namespace
}  // namespace morvane::test
