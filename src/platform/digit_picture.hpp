#pragma once

// Drawing of digit captcha pictures: the digits as skewed seven-segment glyphs
// with noise dots, written as a PNG image.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::platform {

struct DigitPicture {
  int width = 240;
  int height = 80;
  double max_skew = 0.9;  // largest slant of a glyph, as a share of its height
  int dots = 80;          // noise dots
  std::uint64_t seed = 0;  // drives the layout; 0 draws a fresh one
};

// The PNG bytes of the picture of the digits ('0' to '9'); empty when the
// digits hold anything else, the size is not positive or libpng fails (the
// reason then goes to error).
std::string DrawDigitsPng(std::string_view digits, const DigitPicture& options, std::string* error = nullptr);

}  // namespace morvane::platform
