// The streaming writer's strings against the plain form they must equal:
// JSON's escapes applied one byte at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "orm/json.hpp"

namespace morvane::test::json_writer {
namespace {

// JSON's escapes one byte at a time, the form the writer's skipping of
// plain runs must give.
std::string SlowQuoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Written(const std::string& s) {
  std::string out;
  orm::json::Writer(out).String(s);
  return out;
}

TEST(JsonWriter, EscapesEveryByteAtEveryPlace) {
  // Each byte that needs an escape, and some that never do (0x1f/0x20 edges,
  // 0x7f, UTF-8 bytes from 0x80 and 0xff), at every place of texts around the
  // 8-byte steps, the last byte of the text included.
  const unsigned char bytes[] = {0x00, 0x01, '\b', '\t', '\n', '\f', '\r', 0x1f, 0x20, '"', '\\',
                                 '!',  '#',  '[',  ']',  0x7f, 0x80, 0xa0, 0xdc, 0xe2, 0xff, 'a'};
  for (std::size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (unsigned char b : bytes) {
        std::string s(len, 'x');
        s[at] = static_cast<char>(b);
        ASSERT_EQ(Written(s), SlowQuoted(s)) << "length " << len << ", byte " << int(b) << " at " << at;
      }
    }
  }
  // Several escapes in one word, plain UTF-8 text, and the empty text.
  for (const std::string& s : {std::string("\"\"\\\\\n\n\x01\x02"), std::string("ab\"cd\\ef\x1fgh\"ijklmnop\\"),
                              std::string("Fehler beim \xc3\x96" "ffnen \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac"),
                              std::string()})
    EXPECT_EQ(Written(s), SlowQuoted(s));
}

TEST(JsonWriter, LongTextsInOneArray) {
  // Long texts with escapes at scattered places, plain runs of every length
  // before and after them, and the text read in the middle of the writing.
  std::string want = "[", out;
  {
    orm::json::Writer w(out);
    w.BeginArray();
    for (std::size_t len = 0; len < 5000; len += (len < 300 ? 1 : 97)) {
      std::string s(len, 'y');
      for (std::size_t at = 3; at < len; at += 211) s[at] = (at % 2) ? '\n' : '"';
      if (len % 7 == 0) s += "\xc3\xa9\x01";
      w.String(s);
      w.Uint(len);
      if (want.size() > 1) want += ',';
      want += SlowQuoted(s) + "," + std::to_string(len);
      if (len == 300 || len == 1173) {
        EXPECT_EQ(w.out(), want);
      }
    }
    w.EndArray();
  }
  EXPECT_EQ(out, want + "]");
  // The writer appends to what the string held.
  std::string held = "x";
  orm::json::Writer(held).Int(-5);
  EXPECT_EQ(held, "x-5");
}

}  // namespace
}  // namespace morvane::test::json_writer
