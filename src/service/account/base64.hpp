#pragma once

// Base64 in the two alphabets the sign-in code needs: the standard one with
// padding (password hashes, data URLs) and the URL-safe one without padding
// (token segments).

#include <optional>
#include <string>
#include <string_view>

namespace morvane::service {

std::string Base64Std(std::string_view bytes);
std::string Base64Url(std::string_view bytes);

// The bytes of a text in the given form; nothing when the text holds a
// character outside the alphabet, a wrong padding or a wrong length.
std::optional<std::string> DecodeBase64Std(std::string_view text);
std::optional<std::string> DecodeBase64Url(std::string_view text);

}  // namespace morvane::service
