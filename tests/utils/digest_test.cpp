/*
 * Checks Hex with a small table and then with all 256 byte values, and holds MD5V and RandomHex to
 * the same lower-case form.
 */
#include "utils/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvane::utils {
namespace {

TEST(Digest, HexIsTwoLowerCaseDigitsPerByte) {
  const struct {
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"", ""},
      {std::string(1, '\0'), "00"},
      {"\x0f\xf0", "0ff0"},
      {"\xde\xad\xbe\xef", "deadbeef"},
      {"az\x7f\x80", "617a7f80"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.bytes), c.hex) << c.hex;
  // Every byte value, in order.
  std::string all;
  // Byte b lands at offset 2 * b of the text, so offset 504 = 2 * 252 starts with "fc".
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string hex = Hex(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(2 * 0x9e, 8), "9e9fa0a1");
  EXPECT_EQ(hex.substr(504), "fcfdfeff");
  // The digests and random texts are written the same way.
  EXPECT_EQ(MD5V("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The argument counts bytes, so 8 gives 16 digits. The text is random, which leaves only its
  // length and alphabet to check.
  const std::string random = RandomHex(8);
  EXPECT_EQ(random.size(), 16u);
  EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << random;
}

}  // namespace
}  // namespace morvane::utils
