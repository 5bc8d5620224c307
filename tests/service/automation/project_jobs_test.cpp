// When a project's scheduled job runs, from its kind, schedule text, state and
// deadline, in the scheduler's zone.

#include <gtest/gtest.h>

#include <date/tz.h>

#include <string>

#include "service/automation/project_jobs.hpp"
#include "support/utc_text.hpp"

namespace morvane::test {
namespace {

TEST(ProjectJobSchedule, EachKindRunsAtItsTimesUntilItsDeadline) {
  // Shanghai is eight hours ahead of universal time all year.
  const date::time_zone* zone = date::locate_zone("Asia/Shanghai");
  struct Case {
    std::uint64_t enable, schedule;
    const char* start_time;
    const char* end_time;  // universal time, "" for none
    const char* after;     // universal time
    const char* next;      // universal time of the next run, "" for none
  } cases[] = {
      {1, 1, "2024-03-09 07:04:05", "", "2024-03-01 00:00:00", "2024-03-08 23:04:05"},
      {1, 1, "2024-03-09 07:04:05", "", "2024-03-08 23:04:05", ""},  // once only
      {1, 1, "2024-3-9 07:04:05", "", "2024-03-01 00:00:00", "2024-03-08 23:04:05"},
      {1, 1, "2024-02-30 07:04:05", "", "2024-02-01 00:00:00", ""},  // no such day
      {1, 1, "2024-03-091 07:04:05", "", "2024-03-01 00:00:00", ""},
      {1, 2, "08:30:00", "", "2024-03-09 00:30:00", "2024-03-10 00:30:00"},
      {1, 2, "2024-03-09 07:04:05", "", "2024-06-01 00:00:00", "2024-06-01 23:04:05"},  // its time of day
      {1, 3, "1 09:00:00", "", "2024-03-09 00:00:00", "2024-03-11 01:00:00"},           // Monday
      {1, 3, "7 09:00:00", "", "2024-03-09 00:00:00", "2024-03-10 01:00:00"},           // 7 is Sunday
      {1, 3, "2024-03-09 07:04:05", "", "2024-03-09 00:00:00", "2024-03-15 23:04:05"},  // its weekday
      {1, 4, "31 10:00:00", "", "2024-04-01 00:00:00", "2024-05-31 02:00:00"},          // no 31 April
      {1, 4, "31 10:00:00", "2024-05-01 00:00:00", "2024-04-01 00:00:00", ""},          // past the deadline
      {2, 2, "08:30:00", "", "2024-03-09 00:00:00", ""},                                // switched off
      {1, 0, "2024-03-09 07:04:05", "", "2024-03-01 00:00:00", ""},                     // no schedule
      {1, 2, "8:30", "", "2024-03-09 00:00:00", "2024-03-09 00:30:00"},
      {1, 2, "noon", "", "2024-03-09 00:00:00", ""},
      {1, 3, "8 09:00:00", "", "2024-03-09 00:00:00", ""},
      {1, 4, "09:00:00", "", "2024-03-09 00:00:00", ""},
  };
  for (const Case& c : cases) {
    model::ProjectAutorun job;
    job.ID = 1;
    job.Enable = c.enable;
    job.Schedule = c.schedule;
    job.StartTime = c.start_time;
    if (*c.end_time) job.EndTime = static_cast<std::uint64_t>(Utc(c.end_time).time_since_epoch().count());
    SCOPED_TRACE(std::to_string(c.schedule) + " " + c.start_time + " after " + c.after);
    std::unique_ptr<CronSchedule> schedule = service::JobSchedule(job, zone);
    std::optional<SysSeconds> next = schedule ? schedule->Next(Utc(c.after)) : std::nullopt;
    EXPECT_EQ(next ? UtcText(*next) : "", c.next);
  }
  EXPECT_EQ(service::JobDateTimeText(Utc("2024-03-08 23:04:05").time_since_epoch().count(), zone),
            "2024-03-09 07:04:05");
  EXPECT_EQ(service::JobDateTimeText(0, zone), "");
}

}  // namespace
}  // namespace morvane::test
