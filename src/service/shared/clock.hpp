#pragma once

// The clock of the sign-in code: Unix seconds from the system clock, replaceable
// by tests that need fixed times (token lifetimes, captcha expiry).

#include <cstdint>
#include <functional>

namespace morvane::service {

using SecondsClock = std::function<std::int64_t()>;

std::int64_t Now();

// Replaces the clock; an empty function restores the system clock. Set it
// before other threads read it.
void SetClock(SecondsClock clock);

}  // namespace morvane::service
