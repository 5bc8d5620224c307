/*
 * Checks cron expressions against known firing times, then runs live schedulers on the real clock.
 * The parsing tests pass text through ParseCron and LoadZone and ask the schedule for the next
 * moment after a given one, while InitCron is judged by the global scheduler it leaves behind. The
 * live tests add jobs, start the scheduler and block on a condition variable until enough runs are
 * counted. Jobs and test share those counters across threads, so a mutex guards them.
 */
#include "global/cron.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "support/utc_text.hpp"

using namespace morvane;
using namespace std::chrono;

using morvane::test::Utc;
using morvane::test::UtcText;

// Next looks strictly after the moment given: @daily in Shanghai, asked at 16:00:00, which is
// itself local midnight, answers 16:00:00 a day later. The last field is the day of week, so 1-5/2
// there means Monday, Wednesday and Friday, and 7 is Sunday. An interval of 500ms comes out as one
// whole second.
TEST(Cron, NextFiringTimesInAZone) {
  struct Case {
    const char* zone;
    const char* expr_text;
    const char* after;  // universal time
    // Worked for New York at 02:30: 2024-03-09 08:00 is 03:00 local, too late for that day. The
    // 10th has no 02:30, so the answer is the 11th, when local time is four hours behind, giving
    // 06:30.
    std::vector<const char*> next;  // universal times of the next firings
  } cases[] = {
      {"UTC", "0 30 2 * * *", "2024-01-01 00:00:00", {"2024-01-01 02:30:00", "2024-01-02 02:30:00"}},
      {"UTC", "*/15 * * * * *", "2024-01-01 00:00:07", {"2024-01-01 00:00:15", "2024-01-01 00:00:30"}},
      {"UTC", "0 0 0 29 feb ?", "2023-03-01 00:00:00", {"2024-02-29 00:00:00", "2028-02-29 00:00:00"}},
      // Day of month and day of week both given: either matches.
      {"UTC", "0 0 12 1 * MON", "2024-01-01 12:00:00", {"2024-01-08 12:00:00", "2024-01-15 12:00:00"}},
      {"UTC", "0 0 9 * * 1-5/2", "2024-01-05 10:00:00", {"2024-01-08 09:00:00", "2024-01-10 09:00:00"}},
      {"UTC", "0 0 0 * * 7", "2024-01-01 00:00:00", {"2024-01-07 00:00:00"}},
      // Shanghai is eight hours ahead all year.
      {"Asia/Shanghai", "0 0 0 * * *", "2024-06-01 12:00:00", {"2024-06-01 16:00:00", "2024-06-02 16:00:00"}},
      {"Asia/Shanghai", "@daily", "2024-06-01 16:00:00", {"2024-06-02 16:00:00"}},
      {"Asia/Shanghai", "@hourly", "2024-06-01 16:20:00", {"2024-06-01 17:00:00"}},
      {"Asia/Shanghai", "@monthly", "2024-06-01 16:20:00", {"2024-06-30 16:00:00"}},
      {"Asia/Shanghai", "@weekly", "2024-06-01 00:00:00", {"2024-06-01 16:00:00"}},
      {"Asia/Shanghai", "@yearly", "2024-06-01 00:00:00", {"2024-12-31 16:00:00"}},
      // New York: clocks go forward at 02:00 on 2024-03-10 (02:30 does not
      // happen that day) and back at 02:00 on 2024-11-03 (01:30 happens twice).
      {"America/New_York", "0 30 2 * * *", "2024-03-09 08:00:00", {"2024-03-11 06:30:00", "2024-03-12 06:30:00"}},
      {"America/New_York", "0 0 9 * * *", "2024-03-09 15:00:00", {"2024-03-10 13:00:00", "2024-03-11 13:00:00"}},
      {"America/New_York", "0 30 1 * * *", "2024-11-03 04:00:00",
       {"2024-11-03 05:30:00", "2024-11-03 06:30:00", "2024-11-04 06:30:00"}},
      // 01:50 summer time, before the clocks go back: 01:30 comes again.
      {"America/New_York", "0 30 1 * * *", "2024-11-03 05:50:00", {"2024-11-03 06:30:00"}},
      // "@every" counts real time, whatever the zone's clocks do.
      {"America/New_York", "@every 1h30m", "2024-03-10 06:15:00", {"2024-03-10 07:45:00", "2024-03-10 09:15:00"}},
      {"UTC", "@every 500ms", "2024-01-01 00:00:00", {"2024-01-01 00:00:01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.expr_text);
    auto schedule = ParseCron(c.expr_text, LoadZone(c.zone));
    SysSeconds t = Utc(c.after);
    for (const char* expected : c.next) {
      std::optional<SysSeconds> next = schedule->Next(t);
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(UtcText(*next), expected);
      // Each answer becomes the next question, so a schedule that returned the same moment twice
      // would fail here.
      t = *next;
    }
  }
}

TEST(Cron, RejectedExpressions) {
  // Exactly six fields are needed, so five, seven and none are refused. The others break a range
  // (day 0, month 13, weekday 8), run it backwards, step by zero, or use an unknown word or time
  // unit.
  for (const char* expr_text : {"0 5 * * *", "* * * * * * *", "", "61 * * * * *", "0 0 25 * * *", "0 0 0 0 * *",
                           "0 0 0 * 13 *", "0 0 0 * * 8", "5-1 * * * * *", "*/0 * * * * *", "x * * * * *",
                           "@fortnightly", "@every", "@every 5y"}) {
    EXPECT_THROW(ParseCron(expr_text, nullptr), std::invalid_argument) << expr_text;
  }
  EXPECT_THROW(LoadZone("Nowhere/Atlantis"), std::runtime_error);
  // An empty name is no error, unlike an unknown one: it gives a null zone.
  EXPECT_EQ(LoadZone(""), nullptr);
}

TEST(Cron, InitCronTakesTheZoneFromTheSetting) {
  auto saved = GlobalLogger;
  GlobalCron.reset();
  // A missing setting and an empty one differ: the first falls back to Asia/Shanghai, the second
  // gives a null zone.
  InitCron(std::nullopt);
  ASSERT_TRUE(GlobalCron);
  EXPECT_EQ(GlobalCron->zone()->name(), "Asia/Shanghai");
  InitCron(std::string(""));
  ASSERT_TRUE(GlobalCron);
  EXPECT_EQ(GlobalCron->zone(), nullptr) << "an empty setting means universal time";

  // Emptied first, so a scheduler left by the calls above cannot pass for one made with the bad
  // zone.
  GlobalCron.reset();
  ::testing::internal::CaptureStdout();
  GlobalLogger = std::make_shared<AppLogger>(AppLog{}, std::string());
  InitCron(std::string("Mars/Olympus"));
  GlobalLogger->Sync();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(GlobalCron);
  EXPECT_NE(out.find("InitCron load timezone error:unknown time zone Mars/Olympus"), std::string::npos) << out;
  GlobalLogger = saved;
}

TEST(Cron, StartedSchedulerRunsJobsOnTheirOwnThreads) {
  Cron cron(nullptr);
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  int id = cron.AddFunc("@every 1s", [&] {
    std::lock_guard<std::mutex> lock(mu);
    ++runs;
    cv.notify_all();
  });
  ASSERT_TRUE(cron.NextOf(id).has_value());
  EXPECT_THROW(cron.AddFunc("* * * * *", [] {}), std::invalid_argument);
  cron.Start();
  {
    // wait_for gives the mutex up while it sleeps, which lets the job take it and count. The 30
    // seconds are only a ceiling; two runs normally need about two.
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, seconds(30), [&] { return runs >= 2; }));
  }
  // The job holds references to mu, cv and runs, which are destroyed before cron because they were
  // declared after it. Stopping here ends the firing while they still exist.
  cron.Stop();
}

TEST(Cron, AJobThatThrowsAnythingEndsOnlyThatRun) {
  Cron cron(nullptr);
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  cron.AddFunc("@every 1s", [&] {
    // The number is copied under the lock because the choice of exception below is made after the
    // lock is released.
    int run = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      run = ++runs;
      cv.notify_all();
    }
    if (run % 2 == 1) throw 42;  // not a std::exception
    throw std::runtime_error("standard failure");
  });
  ::testing::internal::CaptureStderr();
  cron.Start();
  {
    std::unique_lock<std::mutex> lock(mu);
    // Run 1 throws the int and run 2 the runtime_error. Waiting for run 3 shows that the job stays
    // scheduled after both kinds, and leaves time for both reports to be written.
    EXPECT_TRUE(cv.wait_for(lock, seconds(30), [&] { return runs >= 3; }));
  }
  cron.Stop();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CRON: "), std::string::npos);
  EXPECT_NE(err.find("job failed: unknown failure"), std::string::npos) << err;
  EXPECT_NE(err.find("job failed: standard failure"), std::string::npos) << err;
}

// A schedule of the caller's own, told its due moment; a removed job fires no more.
TEST(Cron, OwnSchedulesAreToldTheirMomentAndRemovedJobsStop) {
  struct Once : CronSchedule {
    SysSeconds at;
    explicit Once(SysSeconds t) : at(t) {}
    // Keeps the same strictly-after rule as the parsed schedules. Returning at when after equals
    // at would make the job due again at the moment it had just run.
    std::optional<SysSeconds> Next(SysSeconds after) const override {
      if (at > after) return at;
      return std::nullopt;
    }
  };
  Cron cron(nullptr);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SysSeconds> once_runs;
  int every_runs = 0;
  // The cast drops the fraction of a second, so the moment lies between one and two seconds ahead:
  // 10.9 becomes 10, and 12 is still 1.1 away. That leaves time to check NextOf before it passes.
  const SysSeconds at = time_point_cast<seconds>(system_clock::now()) + seconds(2);
  const int once = cron.AddSchedule(std::make_unique<Once>(at), [&](SysSeconds due) {
    std::lock_guard<std::mutex> lock(mu);
    once_runs.push_back(due);
    cv.notify_all();
  });
  const int removed = cron.AddFunc("@every 1s", [&] {
    std::lock_guard<std::mutex> lock(mu);
    ++every_runs;
  });
  EXPECT_EQ(cron.NextOf(once), at);
  EXPECT_TRUE(cron.Remove(removed));
  EXPECT_FALSE(cron.Remove(removed));
  EXPECT_FALSE(cron.NextOf(removed).has_value());
  cron.Start();
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, seconds(30), [&] { return !once_runs.empty(); }));
  }
  // Longer than one second, so a removed job that still fired, or a second run of the single one,
  // would show up in the counts.
  std::this_thread::sleep_for(milliseconds(1200));
  cron.Stop();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(once_runs, std::vector<SysSeconds>{at});
  EXPECT_EQ(every_runs, 0);
  EXPECT_FALSE(cron.NextOf(once).has_value()) << "a moment that has passed does not come again";
}
