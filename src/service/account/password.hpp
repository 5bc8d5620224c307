#pragma once

// Password hashes. The text that reaches these functions is, by the system's
// convention, the 32-digit lower-case MD5 hex digest of what the user typed
// (the browser sends it so; seeding and server-side account creation apply
// utils::MD5V before hashing).
//
// Stored form of new hashes, in the user's password column:
//   "scrypt$<N>$<r>$<p>$<salt>$<hash>"
// with a random 16-byte salt per hash, salt and hash in standard Base64 with
// padding, N = 32768, r = 8, p = 1 and a 32-byte key (86 characters).
// The older form, still accepted at sign-in, is the bare Base64 of scrypt with
// the installation's salt `system.encrypt_key` and the same parameters.

#include <cstddef>
#include <string>
#include <string_view>

#include "service/shared/error.hpp"

namespace morvane::service {

// The longest password text hashed; longer ones are refused.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The variable by which a test run lowers the cost N of new hashes (a power of
// two below 32768; honoured in test mode only).
inline constexpr const char* kTestPasswordCostVariable = "MORVANE_TEST_PASSWORD_COST";

// How many scrypt computations run at once (each takes about 32 MiB); further
// callers wait for a free slot.
inline constexpr std::ptrdiff_t kMaxConcurrentHashes = 4;

// The salted hash of the password in the stored form above. On failure the hash
// is empty and the error says why (an empty or over-long password, or scrypt's
// own failure, which is also logged).
Error GeneratePassword(std::string_view password, std::string& hash);

// The older installation-salted form: Base64 of scrypt under the given salt
// (normally GlobalConfig.System.EncryptKey).
Error GenerateInstallationPassword(std::string_view password, std::string_view salt, std::string& hash);

struct PasswordCheck {
  bool match = false;
  // The stored hash is of the older form and should be rewritten with
  // GeneratePassword now that the password is known.
  bool outdated = false;
};

// Whether the password gives the stored hash, of either form, compared in
// constant time. An empty or unreadable stored hash never matches, and costs one
// scrypt computation like any other check, so that an unknown account cannot be
// told from a wrong password by the time the answer takes.
PasswordCheck CheckPassword(std::string_view password, std::string_view stored);

}  // namespace morvane::service
