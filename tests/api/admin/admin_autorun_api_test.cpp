// The system-wide scheduled-job records over HTTP: each schedule kind stores
// its cron text, a change of the schedule writes it again, action types
// without a runner are refused, and built-in records are never deleted.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "api/admin_api_fixture.hpp"

namespace morvane::test {
namespace {

// Creates, lists, changes and deletes scheduled-job records through the administration routes and
// reads main_autorun back to see what was stored. Add returns the new id as text for use in paths
// and SQL, and Job joins chosen columns of that record with bars, so that several columns compare
// as one string. Most expectations concern how schedule, action_time and schedule_option become
// crontab_str, whose fields run from seconds to the day of the week. The tests look at the records
// only and do not wait for a job to run.
class AdminAutorunApi : public AdminApiTest {
 protected:
  std::string Job(const std::string& id, const std::string& columns) {
    // CONCAT_WS skips NULL values together with their bar, while an empty string keeps its place,
    // as in "|0|0|0".
    return Query("SELECT CONCAT_WS('|', " + columns + ") FROM main_autorun WHERE id = " + id);
  }
  std::string Add(const std::string& body) {
    ApiResponse r = A("POST", "autorun", body);
    EXPECT_EQ(r.ret(), 200) << r.body;
    // After a failed creation "0" is returned instead of reading an id that is not there; the
    // EXPECT above has already failed the test.
    return r.ret() == 200 ? std::to_string(r.data().at("id").to_number<std::uint64_t>()) : "0";
  }
};

TEST_F(AdminAutorunApi, EachScheduleKindStoresItsCronText) {
  const std::int64_t moment = At("2024-03-09 07:04:05");
  const struct {
    const char* body;
    std::string stored;  // crontab_str|is_repeat|start_time|end_time
  } cases[] = {
      {R"("schedule":1,"start_data_time":"2024-03-09 07:04:05")", "5 4 7 9 3 ?|0|" + std::to_string(moment) + "|0"},
      {R"("schedule":2,"action_time":"23:59:30","schedule_option":"1")", "30 59 23 */1 * ?|1|0|0"},
      {R"("schedule":3,"action_time":"08:05:00","schedule_option":"1","deadline_data_time":"2024-03-09 07:04:05")",
       "0 5 8 * * 1|1|0|" + std::to_string(moment)},
      {R"("schedule":4,"action_time":"08:05:00","schedule_option":"15","deadline_data_time":"soon")",
       "0 5 8 15 * ?|1|0|0"},
      {R"("schedule":9,"action_time":"08:05:00")", "|0|0|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The cases hold only the schedule part of the body; what they share, name, action type and
    // action, is put in front of it here.
    ApiResponse r = A("POST", "autorun", std::string(R"({"name":"job","action_type":10,"action":"a",)") + c.body + "}");
    ASSERT_EQ(r.ret(), 200) << r.body;
    const std::string id = std::to_string(r.data().at("id").to_number<std::uint64_t>());
    EXPECT_EQ(Job(id, "crontab_str, is_repeat, start_time, end_time"), c.stored);
    // The answer must show the same cron text as the row, which is the part before the first bar
    // and is empty for kind 9.
    EXPECT_EQ(r.data().at("crontab_str"), boost::json::value(c.stored.substr(0, c.stored.find('|'))));
    EXPECT_EQ(Job(id, "create_by_id, modifier_id, action_type, is_system"), "1|1|10|0");
  }

  // Refused, and nothing stored: no name, an action type that nothing runs,
  // a repeating kind without a whole time of day.
  const std::string before = Query("SELECT COUNT(*) FROM main_autorun");
  // A missing name answers 104, while the other refusals answer 500.
  EXPECT_EQ(A("POST", "autorun", R"({"action_type":10})").ret(), 104);
  for (const char* body : {R"({"name":"j","action_type":12,"schedule":1})", R"({"name":"j","schedule":1})",
                           R"({"name":"j","action_type":11,"schedule":2,"action_time":"08:05","schedule_option":"2"})"}) {
    // The three bodies fail for different reasons: action type 12, no action type at all, and
    // 08:05 without its seconds.
    ApiResponse r = A("POST", "autorun", body);
    EXPECT_EQ(r.ret(), 500) << body;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(r.msg().rfind("Invalid parameter:", 0), 0u) << r.body;
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_autorun"), before);
}

TEST_F(AdminAutorunApi, TheListFiltersAndOneRecordNamesItsUsers) {
  const std::string on = Add(R"({"name":"on","enable":1,"schedule":2,"action_time":"01:00:00","schedule_option":"3","action_type":10})");
  Add(R"({"name":"off","enable":2,"schedule":1,"start_data_time":"2030-01-01 00:00:00","action_type":11})");
  // enable=0 returns both records, so 0 filters nothing there. Only "on" repeats, being of kind 2,
  // and timeout=5 finds nothing because neither job was given that timeout.
  const struct {
    const char* query;
    std::size_t rows;
  } cases[] = {{"", 2}, {"?enable=0", 2}, {"?enable=1", 1}, {"?is_repeat=1&schedule=2", 1}, {"?timeout=5", 0}};
  for (const auto& c : cases) {
    ApiResponse r = A("GET", std::string("autoruns") + c.query);
    ASSERT_EQ(r.ret(), 200) << r.body;
    EXPECT_EQ(r.data().at("list").as_array().size(), c.rows) << c.query;
    EXPECT_EQ(r.data().at("paging").at("total_count"), static_cast<std::int64_t>(c.rows)) << c.query;
  }
  EXPECT_EQ(A("GET", "autoruns?sort=name&order=asc").data().at("list").at(0).at("name"), "off");
  EXPECT_EQ(A("GET", "autoruns?page=x").ret(), 500);

  ApiResponse one = A("GET", "autorun/" + on);
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("create_user").at("username"), kAdminName);
  EXPECT_EQ(one.data().at("create_user").at("password"), "");
  EXPECT_FALSE(one.data().at("create_time_text").as_string().empty());
  EXPECT_EQ(A("GET", "autorun/999999").msg(), "The data was not found");
  // A user that the cache does not know is an empty object, in one record and in the list.
  Sql("UPDATE main_autorun SET create_by_id = 999999, modifier_id = 0 WHERE id = " + on);
  ApiResponse unknown = A("GET", "autorun/" + on);
  EXPECT_EQ(unknown.data().at("create_user"), boost::json::object()) << unknown.body;
  EXPECT_EQ(unknown.data().at("update_user"), boost::json::object()) << unknown.body;
  // The named variable keeps the answer alive during the loop. In a range-for over one chained
  // call the temporary answer would be destroyed before the first row is read, unless the compiler
  // follows C++23.
  const ApiResponse list = A("GET", "autoruns?sort=name&order=desc");
  for (const auto& row : list.data().at("list").as_array()) {
    if (row.at("name") != "on") continue;
    EXPECT_EQ(row.at("create_user"), boost::json::object());
    EXPECT_EQ(row.at("update_user"), boost::json::object());
  }
}

TEST_F(AdminAutorunApi, AChangeOfTheScheduleWritesItsCronTextAgain) {
  const std::string id =
      Add(R"({"name":"j","schedule":2,"action_time":"08:05:00","schedule_option":"2","action_type":10})");
  ASSERT_EQ(Job(id, "crontab_str"), "0 5 8 */2 * ?");
  const std::int64_t moment = At("2024-03-09 07:04:05");
  // Each step builds on the row left by the one before. Option 2 moves from the day step to the
  // weekday, then 15 becomes the day of the month, then 09:30:00 replaces only the time part. The
  // start time turns the job into a single run, and the last step, which names no schedule field,
  // must leave the cron text alone.
  const struct {
    std::string body;
    std::string stored;  // crontab_str|is_repeat|schedule
  } steps[] = {
      // The form keeps its one option field when the kind changes.
      {R"({"schedule":3})", "0 5 8 * * 2|1|3"},
      {R"({"schedule":4,"schedule_option":"15"})", "0 5 8 15 * ?|1|4"},
      {R"({"action_time":"09:30:00"})", "0 30 9 15 * ?|1|4"},
      {R"({"schedule":1,"start_time":)" + std::to_string(moment) + "}", "5 4 7 9 3 ?|0|1"},
      {R"({"name":"renamed","timeout":30})", "5 4 7 9 3 ?|0|1"},
  };
  for (const auto& s : steps) {
    ApiResponse r = A("PATCH", "autorun/" + id, s.body);
    ASSERT_EQ(r.ret(), 200) << s.body << r.body;
    EXPECT_EQ(Job(id, "crontab_str, is_repeat, schedule"), s.stored) << s.body;
    EXPECT_EQ(r.data().at("id").to_number<std::uint64_t>(), std::stoull(id));
  }
  EXPECT_EQ(Job(id, "name, timeout, start_time"), "renamed|30|" + std::to_string(moment));

  // From a single run the new kind has no option to keep; keys outside the
  // change form, and action types without a runner, change nothing.
  const std::string kept = Job(id, "crontab_str, is_system, action_type, schedule");
  for (const char* body : {R"({"schedule":2,"action_time":"08:00:00"})", R"({"action_type":12})",
                           R"({"schedule":3,"action_time":"08:05","schedule_option":"1"})"}) {
    ApiResponse r = A("PATCH", "autorun/" + id, body);
    EXPECT_EQ(r.ret(), 500) << body << r.body;
  }
  ApiResponse ignored = A("PATCH", "autorun/" + id, R"({"crontab_str":"* * * * * *","is_system":1})");
  ASSERT_EQ(ignored.ret(), 200) << ignored.body;
  // Keys outside the form are no error: the answer is 200 with an empty object, where an accepted
  // change returns the record.
  EXPECT_EQ(ignored.data(), boost::json::object());
  EXPECT_EQ(Job(id, "crontab_str, is_system, action_type, schedule"), kept);

  ApiResponse typed = A("PATCH", "autorun/" + id, R"({"action_type":11})");
  ASSERT_EQ(typed.ret(), 200) << typed.body;
  EXPECT_EQ(Job(id, "action_type, crontab_str"), "11|5 4 7 9 3 ?");
  EXPECT_EQ(A("PATCH", "autorun/999999", R"({"name":"x"})").msg(), "The data was not found");
}

TEST_F(AdminAutorunApi, DeletionTakesTheRunLogsAndNeverABuiltInRecord) {
  // A job of kind 1 is accepted without a start time, which keeps these bodies short.
  const std::string a = Add(R"({"name":"a","schedule":1,"action_type":10})");
  const std::string b = Add(R"({"name":"b","schedule":1,"action_type":10})");
  const std::string builtin = Add(R"({"name":"s","schedule":1,"action_type":10})");
  // The mark is set by SQL because the change form ignores is_system.
  Sql("UPDATE main_autorun SET is_system = 1 WHERE id = " + builtin);
  for (const std::string& job : {a, b, builtin}) {
    Sql("INSERT INTO main_autorun_log (autorun_id, autorun_name, action, status, timeout, err_msg) VALUES (" + job +
        ", 'x', 'a', 1, 0, '')");
  }
  auto count = [&](const std::string& table, const std::string& column) {
    return Query("SELECT COUNT(*) FROM " + table + " WHERE " + column + " IN (" + a + "," + b + "," + builtin + ")");
  };

  EXPECT_EQ(A("DELETE", "autorun/" + a + "," + builtin).msg(), "Built-in data cannot be changed or deleted");
  EXPECT_EQ(A("DELETE", "autorun/" + a + ",999999").msg(), "The data was not found");
  EXPECT_EQ(A("DELETE", "autorun/" + a + ",x").ret(), 500);
  // The counts are strings, so + joins them: 3 jobs and 3 logs read "33". Each refused list also
  // names the deletable job a, so this shows that a list is deleted as a whole or not at all.
  EXPECT_EQ(count("main_autorun", "id") + count("main_autorun_log", "autorun_id"), "33");

  ApiResponse r = A("DELETE", "autorun/" + a + "," + b);
  ASSERT_EQ(r.ret(), 200) << r.body;
  // Again two digits side by side: one job and one log are left, those of the built-in record.
  EXPECT_EQ(count("main_autorun", "id") + count("main_autorun_log", "autorun_id"), "11");
}

}  // namespace
}  // namespace morvane::test
