#pragma once

// Moments of universal time written as "2024-03-10 01:59:59", for the tests of
// schedules.

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace morvane::test {

// Universal time from "2024-03-10 01:59:59" (a test failure when it does not read).
inline std::chrono::sys_seconds Utc(const std::string& text) {
  int year = 0, hour = 0, minute = 0, second = 0;
  unsigned month = 0, day = 0;
  char end = 0;
  const bool read = std::sscanf(text.c_str(), "%d-%u-%u %d:%d:%d%c", &year, &month, &day, &hour, &minute, &second,
                                &end) == 6;
  const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
  EXPECT_TRUE(read && ymd.ok()) << text;
  return date::sys_days{ymd} + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
}

inline std::string UtcText(std::chrono::sys_seconds t) { return date::format("%Y-%m-%d %H:%M:%S", t); }

}  // namespace morvane::test
