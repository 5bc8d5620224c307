#pragma once

// The limit on failed sign-ins per client address: after "max_login_error"
// failures (the settings map; not a positive number: no limit) within
// kLoginLockSeconds of each other, the address is refused until that time has
// passed since its last failure. The counts live in passport_ip_login_times.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::service {

inline constexpr std::int64_t kLoginLockSeconds = 900;

// The limit of the settings map, 0 for none.
std::int64_t MaxLoginErrors();

// Whether the address has used up its failed sign-ins. A failed read does not
// refuse anyone.
bool LoginBlocked(std::string_view address);
// Counts a failed sign-in of the address.
void RecordLoginFailure(std::string_view address);
// Forgets the failures of the address (after a successful sign-in).
void ClearLoginFailures(std::string_view address);

// The address as stored: itself when it fits the column (20 characters), else a
// digest of it that does.
std::string LoginAddressKey(std::string_view address);

}  // namespace morvane::service
