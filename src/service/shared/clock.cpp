/*
 * Answers the time from one shared, replaceable function, or from the system clock in whole Unix
 * seconds while that function is empty.
 */
#include "service/shared/clock.hpp"

#include <chrono>

namespace morvane::service {
namespace {

SecondsClock& Current() {
  static SecondsClock clock;
  return clock;
}

}  // namespace

std::int64_t Now() {
  if (const SecondsClock& clock = Current()) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SetClock(SecondsClock clock) { Current() = std::move(clock); }

}  // namespace morvane::service
