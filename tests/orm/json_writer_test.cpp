// The streaming writer's strings against the plain form they must equal:
// JSON's escapes applied one byte at a time.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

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
  // 4- and 8-byte steps that short texts are read in, the last byte of the
  // text included.
  const unsigned char bytes[] = {0x00, 0x01, '\b', '\t', '\n', '\f', '\r', 0x1f, 0x20, '"', '\\',
                                 '!',  '#',  '[',  ']',  0x7f, 0x80, 0xa0, 0xdc, 0xe2, 0xff, 'a'};
  for (std::size_t len : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u}) {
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

// The kinds that escape more than JSON requires, against the writer's plain
// kind: what each kind adds, and that everything else stays as kJson writes it.
TEST(JsonWriter, EscapingKinds) {
  using orm::json::Escaping;
  const struct {
    std::string text;
    std::string json, html, token;  // between the quotes
  } cases[] = {
      {"plain / text \x7f", "plain / text \x7f", "plain / text \x7f", "plain / text \x7f"},
      {"<a href=\"x\">&amp;</a>", R"(<a href=\"x\">&amp;</a>)", R"(\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e)",
       R"(\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e)"},
      {"\b\f\n\r\t\x01\x1f\\", R"(\b\f\n\r\t\u0001\u001f\\)", R"(\b\f\n\r\t\u0001\u001f\\)",
       R"(\u0008\u000c\n\r\t\u0001\u001f\\)"},
      // Well-formed UTF-8 of two, three and four bytes is copied by every kind.
      {"\xc3\x96 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\xc3\x96 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\xc3\x96 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\xc3\x96 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\xe2\x80\xa8" "b\xe2\x80\xa9",
       R"(a\u2028b\u2029)"},
      // A stray byte, an overlong form, a surrogate and a sequence cut at the
      // end: each byte that is no part of a character stands for itself.
      {"x\xff" "y\xc0\xaf" "z\xed\xa0\x80" "<\xe6\x97", "x\xff" "y\xc0\xaf" "z\xed\xa0\x80" "<\xe6\x97",
       "x\xff" "y\xc0\xaf" "z\xed\xa0\x80" "\\u003c\xe6\x97",
       R"(x\ufffdy\ufffd\ufffdz\ufffd\ufffd\ufffd\u003c\ufffd\ufffd)"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const std::pair<Escaping, const std::string*> kinds[] = {
        {Escaping::kJson, &c.json}, {Escaping::kHtml, &c.html}, {Escaping::kToken, &c.token}};
    for (const auto& [kind, want] : kinds) {
      std::string out = "x:";
      orm::json::AppendQuoted(out, c.text, kind);
      EXPECT_EQ(out, "x:\"" + *want + "\"") << "kind " << int(kind) << " of " << c.text;
    }
  }
  // kHtml is kJson with the three characters replaced, at every place of
  // texts around the 8-byte steps, and in the keys of a whole value.
  auto html_of = [](const std::string& quoted) {
    std::string out;
    for (char ch : quoted) out += ch == '<' ? "\\u003c" : ch == '>' ? "\\u003e" : ch == '&' ? "\\u0026" : std::string(1, ch);
    return out;
  };
  for (std::size_t len : {1u, 7u, 8u, 9u, 17u}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (char b : {'<', '>', '&', '"', '\n', '\x01', 'a'}) {
        std::string s(len, 'x');
        s[at] = b;
        std::string out;
        orm::json::Writer(out, Escaping::kHtml).String(s);
        ASSERT_EQ(out, html_of(SlowQuoted(s))) << "length " << len << ", byte " << int(b) << " at " << at;
      }
    }
  }
  const boost::json::value v = boost::json::parse(R"({"<k>":["a&b",1,{"c":">"}]})");
  EXPECT_EQ(orm::json::Serialize(v, Escaping::kHtml), R"({"\u003ck\u003e":["a\u0026b",1,{"c":"\u003e"}]})");
  EXPECT_EQ(orm::json::Serialize(v), R"({"<k>":["a&b",1,{"c":">"}]})");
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

TEST(JsonWriter, ValuesWhereTheRoomEnds) {
  // Each kind of value written after held texts whose length and room end
  // just before, at and after the value's bytes, so that the room grows in
  // the middle of a value, of its escapes or of its separator.
  std::string escaped(40, 'e');
  escaped[0] = '\n';
  escaped[20] = '"';
  escaped[39] = '\x01';
  const std::string plain(33, 'p');
  auto values = [&](orm::json::Writer& w) {
    w.BeginArray();
    w.String(escaped);
    w.Uint(std::numeric_limits<std::uint64_t>::max());
    w.Int(std::numeric_limits<std::int64_t>::min());
    w.Double(-0.000125);
    w.PlainString(plain);
    w.BeginObject();
    w.Key("k\"ey");
    w.Bool(false);
    w.QuotedKey("\"n\":");
    w.Null();
    w.EndObject();
    w.Raw("[1,2]");
    w.EndArray();
  };
  const std::string want = "[\"\\n" + std::string(19, 'e') + "\\\"" + std::string(18, 'e') +
                           "\\u0001\",18446744073709551615,-9223372036854775808,-0.000125,\"" + plain +
                           "\",{\"k\\\"ey\":false,\"n\":null},[1,2]]";
  for (std::size_t held_size : {0u, 1u, 15u, 16u, 31u, 100u, 16383u, 16384u, 16385u, 40000u}) {
    for (std::size_t spare = 0; spare < 80; spare += 3) {
      std::string out(held_size, 'h');
      out.shrink_to_fit();
      out.reserve(held_size + spare);
      {
        orm::json::Writer w(out);
        values(w);
      }
      ASSERT_EQ(out, std::string(held_size, 'h') + want) << "held " << held_size << ", spare room " << spare;
    }
  }
}

TEST(JsonWriter, RoomThatHeldOtherText) {
  // The room the writer opens is not cleared first: a string whose spare room
  // still holds an earlier, longer text must end with just the text written,
  // terminated, through growths of every size and when written to again.
  const std::string junk(70000, '\xff');
  for (std::size_t held_size : {0u, 5u, 16384u}) {
    for (std::size_t texts : {1u, 40u, 3000u}) {
      std::string out = junk;
      out.assign(held_size, 'h');  // keeps the room and the junk after it
      std::string want(held_size, 'h');
      for (int pass = 0; pass < 2; ++pass) {
        {
          orm::json::Writer w(out);
          w.BeginArray();
          for (std::size_t i = 0; i < texts; ++i) {
            w.String(std::string(i % 50, 'a'));
            w.Uint(i);
          }
          w.EndArray();
        }
        want += '[';
        for (std::size_t i = 0; i < texts; ++i)
          want += (i ? ",\"" : "\"") + std::string(i % 50, 'a') + "\"," + std::to_string(i);
        want += ']';
        ASSERT_EQ(out, want) << "held " << held_size << ", " << texts << " texts, pass " << pass;
        EXPECT_EQ(out.c_str()[out.size()], '\0');
      }
    }
  }
}

TEST(JsonWriter, DatesAtTheirEdges) {
  // Dates as printf formats them, and as the writer writes them: NULL, around
  // the epoch, leap days, the ends of four-digit years and years beyond them.
  auto printed = [](std::int64_t unix) {
    int y, mo, d, h, mi, s;
    orm::UnixToCivil(unix, y, mo, d, h, mi, s);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s);
    return std::string(buf);
  };
  const struct {
    std::int64_t unix;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {-2203891200, "1900-03-01T00:00:00Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, "-001-12-31T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const orm::DateTime t = orm::DateTime::FromUnix(c.unix);
    EXPECT_EQ(printed(c.unix), c.text) << c.unix;
    EXPECT_EQ(t.Rfc3339(), c.text) << c.unix;
    EXPECT_EQ(orm::json::Text(t), std::string("\"").append(c.text).append("\"")) << c.unix;
  }
  // Every day of some years, at a second that changes every digit.
  for (std::int64_t unix = -62135596800; unix < 253402300800; unix += 86400 * 997 + 3671)
    ASSERT_EQ(orm::DateTime::FromUnix(unix).Rfc3339(), printed(unix)) << unix;
  EXPECT_EQ(orm::DateTime{}.Rfc3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(orm::json::Text(orm::DateTime{}), "\"0001-01-01T00:00:00Z\"");
}

}  // namespace
}  // namespace morvane::test::json_writer
