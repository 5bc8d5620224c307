#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::utils {

// The bytes as lower-case hexadecimal digits, two for each byte.
std::string Hex(std::string_view bytes);

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits.
std::string MD5V(std::string_view bytes);

// `bytes` bytes from the cryptographically secure random source as lower-case
// hexadecimal digits (twice as many); "" when the source fails.
std::string RandomHex(size_t bytes);

// A text of length upper-case letters A to Z, each drawn uniformly from the
// cryptographically secure random source.
std::string RandString(size_t length);

}  // namespace morvane::utils
