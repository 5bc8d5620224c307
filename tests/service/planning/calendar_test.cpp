// The project calendar: the day ranges of weeks, months and quarters, the
// issues listed per day with their narrowing, and the user's setting.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/cache_fixture.hpp"
#include "service/fixture.hpp"
#include "service/planning/calendar.hpp"
#include "utils/request.hpp"

namespace morvane::service {
namespace {

// Builds callers, issues and queries that all belong to project 1 unless a test asks otherwise,
// and turns the answers into short texts that are easy to compare.
class CalendarTest : public test::CacheDbTest {
 protected:
  CalendarLogic Logic(std::uint64_t user, std::uint64_t project = 1) {
    // The request is kept in requests_ so that it lives as long as the fixture, beyond this call.
    // Holding it by pointer keeps its address fixed when the vector grows.
    requests_.push_back(test::MakeRequest("/api/v2/calendar"));
    // User 0 stands for nobody signed in: the request then carries no user ID at all.
    if (user) requests_.back()->Set(utils::kUserId, user);
    return GetCalendarLogic(project, test::CallerOf(*requests_.back()));
  }
  model::Issue PutIssue(const std::string& summary, const std::string& start, std::int64_t sprint = 0,
                        const std::string& type = "task", std::vector<std::uint64_t> labels = {}) {
    model::Issue i;
    i.ProjectId = 1;
    i.Summary = summary;
    i.SprintID = sprint;
    i.TypeKey = type;
    i.LabelIdArr = model::JsonUintArr(labels);
    // A non-empty start has to be valid date text, because the parse result is dereferenced
    // unchecked. An empty one leaves the issue without a start.
    if (!start.empty()) i.StartDateTime = *orm::DateTime::Parse(start);
    return Put(i);
  }
  static model::CalendarQuery Query(const std::string& group_by, const std::string& data) {
    model::CalendarQuery q;
    q.ProjectID = 1;
    q.GroupBy = group_by;
    q.GroupByData = data;
    return q;
  }
  // "date:summary,summary" per day with issues, in order.
  static std::vector<std::string> Days(const std::vector<response::CalendarIssue>& list) {
    std::vector<std::string> out;
    for (const auto& day : list) {
      if (!day.IssueInfoArr || day.IssueInfoArr->empty()) continue;
      std::string text = day.Date + ":";
      // A comma follows each summary, the last one too, so expected texts end in a comma.
      for (const auto& issue : *day.IssueInfoArr) text += issue.Summary + ",";
      out.push_back(text);
    }
    return out;
  }
  std::vector<std::unique_ptr<web::Context>> requests_;
};

// Needs no database, as the ranges are computed from text alone. The time zone is set to UTC
// first, so that day names and bounds do not depend on the machine.
TEST(CalendarRange, WeeksMonthsAndQuarters) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A single month date runs seven days on, so 27 February reaches 5 March, past the leap day. A
  // single quarter date runs to the quarter's end: 15 November gives 16 + 31 = 47 days. With two
  // quarter dates the end is that of the second one's month: 22 + 29 = 51 days. If the second date
  // lies before the first, the range is still valid but lists no days.
  struct Case {
    const char* group_by;
    const char* data;
    std::size_t days;
    const char* first;
    const char* last;
    const char* end;  // the bound, UTC
    // Tells whether an issue starting exactly at the bound still belongs to the range.
    bool included;
  } cases[] = {
      // Monday to Sunday: up to the next Monday, excluded; eight days.
      {"week", "2024-03-04,2024-03-10", 8, "2024-03-04", "2024-03-11", "2024-03-11T00:00:00Z", false},
      {"week", "2024-03-04 , 2024-03-10", 8, "2024-03-04", "2024-03-11", "2024-03-11T00:00:00Z", false},
      {"month", "2024-02-27", 8, "2024-02-27", "2024-03-05", "2024-03-05T00:00:00Z", false},
      {"quarter", "2024-11-15", 47, "2024-11-15", "2024-12-31", "2024-12-31T23:59:59Z", true},
      {"quarter", "2024-01-10,2024-02-03", 51, "2024-01-10", "2024-02-29", "2024-02-29T23:59:59Z", true},
      {"quarter", "2024-02-29,2024-02-10", 0, "", "", "2024-02-29T23:59:59Z", true},
  };
  for (const Case& c : cases) {
    CalendarRange r = GetCalendarRange(c.group_by, c.data);
    ASSERT_TRUE(r.valid) << c.data;
    EXPECT_EQ(r.days.size(), c.days) << c.data;
    // front and back must not be called on an empty list, which the last case produces.
    if (c.days) {
      EXPECT_EQ(r.days.front(), c.first) << c.data;
      EXPECT_EQ(r.days.back(), c.last) << c.data;
    }
    EXPECT_EQ(orm::DateTime::FromUnix(r.end).Rfc3339(), c.end) << c.data;
    EXPECT_EQ(r.end_included, c.included) << c.data;
  }
  EXPECT_FALSE(GetCalendarRange("year", "2024-01-01").valid);
  EXPECT_FALSE(GetCalendarRange("week", "someday").valid);
}

TEST_F(CalendarTest, IssuesPerDayWithTheirNarrowing) {
  model::ProjectCategoryLabel category;
  category.ProjectID = 1;
  category.Name = "area";
  category.LabelIdArr = model::JsonUintArr(std::vector<std::uint64_t>{21, 22});
  category = Put(category);
  model::ProjectCategoryLabel empty = category;
  // The copy still carries the stored category's ID; zero makes Put create a new row.
  empty.ID = 0;
  empty.Name = "none";
  empty.LabelIdArr = model::JsonUintArr(std::vector<std::uint64_t>{});
  empty = Put(empty);

  PutIssue("mon-early", "2024-03-04T00:00:00Z", 5, "task", {21, 22});
  PutIssue("mon-late", "2024-03-04T09:00:00Z", 6, "bug", {30});
  // The last second of Sunday is inside the week, while next-mon, one second later, falls on the
  // excluded bound.
  PutIssue("sun", "2024-03-10T23:59:59Z", 5, "task", {22});
  PutIssue("next-mon", "2024-03-11T00:00:00Z");
  PutIssue("unstarted", "");
  auto same_time = PutIssue("mon-early-2", "2024-03-04T00:00:00Z");

  auto logic = Logic(11);
  std::vector<response::CalendarIssue> list;
  ASSERT_FALSE(logic.GetIssues(Query("week", "2024-03-04,2024-03-10"), list));
  // Days without issues are listed too, which is why Days skips the empty ones.
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list.back().Date, "2024-03-11");
  ASSERT_TRUE(list.back().IssueInfoArr);
  EXPECT_TRUE(list.back().IssueInfoArr->empty());  // the end is excluded
  // Within a day the earlier start comes first. The two issues at midnight tie, and the one stored
  // later leads.
  EXPECT_EQ(Days(list), (std::vector<std::string>{"2024-03-04:mon-early-2,mon-early,mon-late,", "2024-03-10:sun,"}));
  EXPECT_EQ((*list[0].IssueInfoArr)[0].ID, same_time.ID);  // newest first at the same start

  model::CalendarQuery q = Query("week", "2024-03-04,2024-03-10");
  q.Range = "sprint";
  q.RangeSprintId = 5;
  ASSERT_FALSE(logic.GetIssues(q, list));
  // Of the issues that week, only these two are in sprint 5; mon-late is in sprint 6.
  EXPECT_EQ(Days(list), (std::vector<std::string>{"2024-03-04:mon-early,", "2024-03-10:sun,"}));
  q.RangeSprintId = 0;  // no sprint given: not narrowed
  ASSERT_FALSE(logic.GetIssues(q, list));
  EXPECT_EQ(Days(list).size(), 2u);

  q = Query("week", "2024-03-04,2024-03-10");
  q.TypeKey = "bug";
  ASSERT_FALSE(logic.GetIssues(q, list));
  EXPECT_EQ(Days(list), (std::vector<std::string>{"2024-03-04:mon-late,"}));

  q = Query("week", "2024-03-04,2024-03-10");
  q.CategoryId = category.ID;
  ASSERT_FALSE(logic.GetIssues(q, list));
  // Two labels of the category on one issue: listed once.
  EXPECT_EQ(Days(list), (std::vector<std::string>{"2024-03-04:mon-early,", "2024-03-10:sun,"}));
  // A category without labels and one that does not exist behave alike: neither narrows the list,
  // and neither is an error.
  for (std::uint64_t none : {empty.ID, std::uint64_t{999}}) {
    q.CategoryId = none;
    ASSERT_FALSE(logic.GetIssues(q, list));
    EXPECT_EQ(Days(list).size(), 2u);
  }

  ASSERT_FALSE(logic.GetIssues(Query("quarter", "2024-03-10"), list));
  EXPECT_EQ(list.size(), 22u);  // through March 31
  // The range begins on the given day, not at the start of the quarter, so the issues of 4 March
  // are left out.
  EXPECT_EQ(Days(list), (std::vector<std::string>{"2024-03-10:sun,", "2024-03-11:next-mon,"}));

  // An unknown grouping yields an empty list rather than an error, unlike a query without a
  // project.
  ASSERT_FALSE(logic.GetIssues(Query("fortnight", "2024-03-04"), list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(logic.GetIssues(model::CalendarQuery{}, list));  // no project
}

TEST_F(CalendarTest, TheSettingIsCreatedThenFollowsTheRequests) {
  auto logic = Logic(11);
  // Nothing is stored for this user yet, so this call creates the row, with the defaults checked
  // below.
  model::UserCalendarSetting first = GetCalendarSetting(logic);
  EXPECT_NE(first.ID, 0u);
  EXPECT_EQ(first.GroupBy, "week");
  EXPECT_EQ(first.Range, "project");
  EXPECT_EQ(first.ProjectID, 1u);

  model::CalendarQuery q = Query("month", "2024-03-01");
  q.Range = "sprint";
  q.RangeSprintId = 4;
  q.TypeKey = "bug";
  response::CalendarIssues answer;
  // One call does both jobs: it saves the grouping and range of the query in the setting, then
  // answers with the issues and the updated setting.
  ASSERT_FALSE(GetCalendar(logic, q, answer));
  EXPECT_EQ(answer.Setting.GroupBy, "month");
  EXPECT_EQ(answer.Setting.RangeSprintId, 4u);
  EXPECT_EQ(logic.GetSetting().Range, "sprint");
  // The query asked for bugs, but an update leaves the stored type as it was.
  EXPECT_EQ(logic.GetSetting().TypeKey, "");  // kept from the creation
  EXPECT_EQ(answer.List->size(), 8u);

  q.Range = "project";
  ASSERT_FALSE(GetCalendar(logic, q, answer));
  // The query still carries sprint 4; choosing the project range clears the stored sprint
  // regardless.
  EXPECT_EQ(logic.GetSetting().RangeSprintId, 0u);
  // The same row was updated through both requests, not replaced.
  EXPECT_EQ(logic.GetSetting().ID, first.ID);

  // Another user's first request creates that user's setting from the query.
  auto other = Logic(12);
  ASSERT_FALSE(GetCalendar(other, Query("quarter", "2024-11-15"), answer));
  EXPECT_EQ(answer.Setting.GroupBy, "quarter");
  EXPECT_NE(answer.Setting.ID, first.ID);
  EXPECT_TRUE(Logic(0).InitSetting(Query("week", "")));  // nobody signed in
}

}  // namespace
}  // namespace morvane::service
