#pragma once

// Moments of universal time written as "2024-03-10 01:59:59", for the tests of
// schedules.

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

namespace morvane::test {

// Universal time from "2024-03-10 01:59:59" (a test failure when it does not read).
inline std::chrono::sys_seconds Utc(const std::string& text) {
  std::istringstream in(text);
  std::chrono::sys_seconds t;
  in >> date::parse("%Y-%m-%d %H:%M:%S", t);
  EXPECT_FALSE(in.fail()) << text;
  return t;
}

inline std::string UtcText(std::chrono::sys_seconds t) { return date::format("%Y-%m-%d %H:%M:%S", t); }

}  // namespace morvane::test
