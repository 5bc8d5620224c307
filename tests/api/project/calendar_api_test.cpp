// The calendar and the timeline over HTTP: the days of a week and of a whole
// month with the issues that start on them, the user's calendar setting, the
// daily meeting and reminder routes that refuse (nothing can keep them), and
// the timeline with its setting.

#include <gtest/gtest.h>

#include "api/planning_fixture.hpp"

namespace morvane::test {
namespace {

// Stores issues with fixed start times and reads them back through the calendar and timeline
// routes. Asking for calendar issues also stores the grouping and the dates as the user's setting,
// so the order of requests within a test matters. The timeline differs: its first request makes
// the setting, and after that a stored grouping wins over the one in the query. Refused requests
// are checked against the database to show that they changed nothing.
class CalendarApi : public PlanningApi {
 protected:
  // Issue has no parameter for the start time, so it is set by an update after the insert.
  std::uint64_t Starting(const std::string& summary, const std::string& start) {
    const std::uint64_t id = Issue(own_, summary);
    Sql("UPDATE issue SET start_date_time = '" + start + "' WHERE id = " + S(id));
    return id;
  }
  // There is no leading question mark, unlike in the board tests; callers add it and join further
  // parameters with an ampersand.
  std::string P() { return "project_id=" + S(own_); }
};

TEST_F(CalendarApi, AWeekAndAWholeMonthOfDays) {
  const std::uint64_t monday = Starting("monday", "2024-03-04 09:00:00");
  // Sunday 23:00 and the following Monday 00:00 lie one hour apart on either side of the week's
  // end, so a wrong limit would show in the counts below.
  Starting("sunday", "2024-03-10 23:00:00");
  Starting("next monday", "2024-03-11 00:00:00");
  Starting("march 31", "2024-03-31 12:00:00");

  ApiResponse week = Ada("GET", "/api/v2/calendar/issues?" + P() + "&group_by=week&group_by_data=2024-03-04");
  ASSERT_EQ(week.ret(), 200) << week.body;
  const auto& days = week.data().at("list").as_array();
  ASSERT_EQ(days.size(), 7u);
  EXPECT_EQ(days.front().at("date"), "2024-03-04");
  EXPECT_EQ(days.back().at("date"), "2024-03-10");
  EXPECT_EQ(IdsOf(days.front().at("issue_info_arr")), (Ids{monday}));
  // Sunday holds its late issue and nothing else; the issue at midnight belongs to the next day.
  EXPECT_EQ(days.back().at("issue_info_arr").as_array().size(), 1u);
  EXPECT_EQ(week.data().at("setting").at("group_by"), "week");

  // Two dates are a span with both ends included: March 4, 5 and 6 make three days.
  ApiResponse two = Ada("GET", "/api/v2/calendar/issues?" + P() + "&group_by=week&group_by_data=2024-03-04,2024-03-06");
  EXPECT_EQ(two.data().at("list").as_array().size(), 3u);

  // One date of a month: the whole month.
  ApiResponse month = Ada("GET", "/api/v2/calendar/issues?" + P() + "&group_by=month&group_by_data=2024-03-15");
  ASSERT_EQ(month.ret(), 200) << month.body;
  const auto& march = month.data().at("list").as_array();
  ASSERT_EQ(march.size(), 31u);
  EXPECT_EQ(march.front().at("date"), "2024-03-01");
  std::size_t listed = 0;
  for (const auto& day : march) listed += day.at("issue_info_arr").as_array().size();
  // All four issues start in March, on the 4th, 10th, 11th and 31st, so the last day of the month
  // is covered too.
  EXPECT_EQ(listed, 4u);
  EXPECT_EQ(month.data().at("setting").at("group_by"), "month");

  // A day list is at most a year long: a longer span is refused, and the setting keeps its dates.
  const struct {
    const char* query;
    std::size_t days;  // 0: refused
  } spans[] = {
      {"group_by=week&group_by_data=2024-01-01,2024-12-31", 366},
      {"group_by=week&group_by_data=0001-01-01,9999-12-31", 0},
      {"group_by=month&group_by_data=2024-01-01,2025-01-01", 0},
      {"group_by=quarter&group_by_data=2000-01-01,2024-12-31", 0},
  };
  // The accepted span has to stay first: it stores the dates that the refused spans are then
  // checked against. 2024 is a leap year, so its 366 days are just allowed, while 2024-01-01 to
  // 2025-01-01 is 367 days with both ends.
  for (const auto& span : spans) {
    ApiResponse r = Ada("GET", "/api/v2/calendar/issues?" + P() + "&" + span.query);
    if (span.days != 0) {
      ASSERT_EQ(r.ret(), 200) << span.query << ": " << r.body.substr(0, 300);
      EXPECT_EQ(r.data().at("list").as_array().size(), span.days) << span.query;
      continue;
    }
    EXPECT_EQ(r.ret(), 500) << span.query << ": " << r.body.substr(0, 300);
    EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << r.msg();
    // Still the dates of the first span, so a span is checked before the setting is written.
    EXPECT_EQ(Query("SELECT group_by_data FROM user_calendar_setting WHERE project_id = " + S(own_)),
              "2024-01-01,2024-12-31")
        << span.query;
  }
}

TEST_F(CalendarApi, TheSettingIsMadeOnceWithItsDefaults) {
  ApiResponse first = Ada("GET", "/api/v2/calendar/setting?" + P());
  ASSERT_EQ(first.ret(), 200) << first.body;
  EXPECT_EQ(first.data().at("group_by"), "week");
  EXPECT_EQ(first.data().at("range"), "project");
  EXPECT_EQ(first.data().at("project_id"), own_);
  // The second request returns the same id, so the setting made by the first one is reused and not
  // made again.
  EXPECT_EQ(Ada("GET", "/api/v2/calendar/setting?" + P()).data().at("id"), first.data().at("id"));
}

TEST_F(CalendarApi, MeetingsAndRemindersAreRefusedAndStoreNothing) {
  // The count is taken before the requests and compared at the end, so the test does not depend on
  // how many issues exist.
  const std::string issues = Query("SELECT COUNT(*) FROM issue");
  const boost::json::object body{{"project_id", own_}, {"summary", "stand-up"}, {"type_key", "task"}};
  for (const char* route : {"/api/v2/calendar/daily/meeting", "/api/v2/calendar/reminder"}) {
    ApiResponse r = Ada("POST", route, body);
    EXPECT_EQ(r.ret(), 500) << route;
    EXPECT_EQ(r.msg(), "Daily meetings and reminders cannot be saved: the calendar has no place to keep them");
    // Call is used directly because Ada would serialize a valid JSON value. The broken body gives
    // 104 and not 500, so the body is parsed before the route refuses.
    EXPECT_EQ(Call("POST", std::string(route) + "?" + P(), ada_token_, "{").ret(), 104);
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM issue"), issues);
}

TEST_F(CalendarApi, TheTimelineAndItsSetting) {
  const std::string update = "/api/v2/timeline/setting?" + P();
  // Without a setting there is nothing to change.
  EXPECT_EQ(Ada("PATCH", update, {{"group_by", "sprint"}}).msg(),
            "Server error: You are not signed in or your session has expired");
  // This first request makes the setting and takes its grouping, module, from the query.
  ApiResponse first = Ada("GET", "/api/v2/timeline/issues?" + P() + "&group_by=module");
  ASSERT_EQ(first.ret(), 200) << first.body;
  EXPECT_EQ(first.data().at("setting").at("group_by"), "module");
  // The name is not a field that can be changed here, so alone it leaves an empty change; in the
  // next request it is sent along with group_by and does not stop it.
  EXPECT_EQ(Ada("PATCH", update, {{"name", "x"}}).data(), boost::json::object());
  ASSERT_EQ(Ada("PATCH", update, {{"group_by", "assignee"}, {"name", "x"}}).ret(), 200);
  // The query asks for sprint, but the stored assignee is used.
  EXPECT_EQ(Ada("GET", "/api/v2/timeline/issues?" + P() + "&group_by=sprint").data().at("setting").at("group_by"),
            "assignee");
}

}  // namespace
}  // namespace morvane::test
