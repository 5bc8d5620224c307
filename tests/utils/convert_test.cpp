/*
 * Pins down the conversion helpers by example: values to text, string helpers, emptiness, and
 * lists of unsigned ids read from strings, JSON and typed vectors. The cases matter most where
 * similar helpers treat bad input differently, by dropping it, turning it into 0, or giving up the
 * whole list. A change to one helper should therefore be checked against the expectations of its
 * neighbours.
 */
#include "utils/convert.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <limits>

namespace morvane::utils {
namespace {

namespace json = boost::json;

TEST(Convert, Interface2Str) {
  EXPECT_EQ(Interface2Str(json::value(nullptr)), "");
  EXPECT_EQ(Interface2Str(json::value("text")), "text");
  // The float is widened to double before it is written, so the digits of its rounding error show.
  EXPECT_EQ(Interface2Str(0.1f), "0.10000000149011612");
  EXPECT_EQ(Interface2Str(0.1), "0.1");
  EXPECT_EQ(Interface2Str(0.5), "0.5");
  EXPECT_EQ(Interface2Str(12.0), "12");
  EXPECT_EQ(Interface2Str(1e21), "1000000000000000000000");
  EXPECT_EQ(Interface2Str(1.5e-7), "0.00000015");
  // No exponent is used even for the smallest double: "0.", 323 zeros and the digit 5 make 326
  // characters.
  EXPECT_EQ(Interface2Str(5e-324).size(), 326u);
  EXPECT_EQ(Interface2Str(-2.25), "-2.25");
  EXPECT_EQ(Interface2Str(std::numeric_limits<double>::max()).find('e'), std::string::npos);
  // An int8_t must come out as a number, not as a character.
  EXPECT_EQ(Interface2Str(int8_t{-8}), "-8");
  EXPECT_EQ(Interface2Str(uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(Interface2Str(true), "true");
  EXPECT_EQ(Interface2Str(json::parse("[1.0,2]")), "[1,2]");
  // Inside JSON text, numbers follow the JSON writer: plain within 1e-6 to 1e21.
  EXPECT_EQ(Interface2Str(json::parse(R"({"a":[2.5e20,"x"],"b":false})")), R"({"a":[250000000000000000000,"x"],"b":false})");
  EXPECT_EQ(Interface2Str(json::value(true)), "true");
}

TEST(Convert, TextHelpers) {
  // Whitespace inside the text goes too, not just at the ends.
  EXPECT_EQ(TrimStr(" a\tb\nc\rd\fe "), "abcde");
  EXPECT_EQ(StrReplaceAll("{{.a}} and {{.b}} and {{.a}}", {{"{{.a}}", "1"}, {"{{.b}}", "2"}}), "1 and 2 and 1");
  // Inserted text is not searched again, or this replacement would never finish.
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  // An empty text still gives one piece, the empty one.
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Implode(",", std::vector<double>{1, 2.5}), "1,2.5");
  EXPECT_EQ(Implode("-", std::vector<int64_t>{3, -4}), "3--4");
  EXPECT_EQ(Implode(", ", std::vector<std::string>{"x", "y"}), "x, y");
  // Elements of an unsupported type give an empty text rather than an error.
  EXPECT_EQ(Implode(",", std::vector<bool>{true}), "");
  EXPECT_EQ(ArrayUintToStr({}, ","), "");
  EXPECT_EQ(ArrayUintToStr({7, 8}, "|"), "7|8");
  EXPECT_EQ(Header2Str({{"Accept", {"a", "b"}}, {"X-Id", {"1"}}}), "Accept: a,b\r\nX-Id: 1\r\n");
  EXPECT_EQ(Header2Str({}), "");
  EXPECT_EQ(GetFncName("github.com/acme/server/internal/event.IssueAdd"), "IssueAdd");
  EXPECT_EQ(GetFncName("morvane::event::IssueAdd"), "IssueAdd");
  EXPECT_EQ(GetFncName("pkg/event.(*Handler).IssueUpdate"), "IssueUpdate");
  EXPECT_EQ(GetFncName("plain"), "plain");
  // Code points, not bytes: a sequence is never split.
  EXPECT_EQ(Utf8Prefix("héllo", 2), "hé");
  EXPECT_EQ(Utf8Prefix("日本語テキスト", 3), "日本語");
  EXPECT_EQ(Utf8Prefix("abc", 5), "abc");
  EXPECT_EQ(Utf8Prefix("abc", 0), "");
  // Three characters of three bytes each, a space and three letters: 7 code points in 13 bytes.
  EXPECT_EQ(Utf8Length("日本語 abc"), 7u);
  EXPECT_EQ(WithoutTrailingSlashes("http://h:1/v1//"), "http://h:1/v1");
}

TEST(Convert, Emptiness) {
  for (const char* text : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_TRUE(Empty(json::parse(text))) << text;
    EXPECT_TRUE(IsEmpty(json::parse(text))) << text;
  }
  // Containers are judged by their size, not their contents, so [0] and an object holding a null
  // are not empty.
  for (const char* text : {"true", "1", "-0.5", "\" \"", "[0]", "{\"a\":null}"}) {
    EXPECT_FALSE(Empty(json::parse(text))) << text;
    EXPECT_FALSE(IsEmpty(json::parse(text))) << text;
  }
}

TEST(Convert, IdLists) {
  // Each input keeps its place: unreadable text becomes 0, -1 wraps to the largest uint64_t, and a
  // number too large stops at the int64_t maximum.
  EXPECT_EQ(ArrayStrToArrayUint({"7", "x", "-1", "99999999999999999999", "+3", ""}),
            (std::vector<uint64_t>{7, 0, 18446744073709551615u, 9223372036854775807u, 3, 0}));

  struct Case {
    const char* json_value;
    std::vector<uint64_t> want;
  };
  // Text and arrays differ on bad items. In comma-separated text "a" is dropped, while a negative
  // number inside bracketed text empties the whole result; in a real array the string, the
  // negative and the fraction each become 0 in place.
  const Case cases[] = {
      {"null", {}},
      {"\"\"", {}},
      {"\"[1,2]\"", {1, 2}},
      {"\"1, 2\"", {1, 2}},
      {"\"a,3\"", {3}},
      {"\"[1,-2]\"", {}},
      {"[1.0,2.0]", {1, 2}},
      {"[1,\"x\",-3,2.5]", {1, 0, 0, 0}},
      {"{\"a\":1}", {}},
      {"5", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Interface2UintArr(json::parse(c.json_value)), c.want) << c.json_value;
  EXPECT_EQ(Interface2UintArr(std::vector<uint64_t>{4, 5}), (std::vector<uint64_t>{4, 5}));

  // Unlike ArrayStrToArrayUint, this drops what does not read, so positions can shift; leading
  // space is accepted.
  EXPECT_EQ(AnyToUintSlice(std::vector<std::string>{" 4", "x", "5"}).first, (std::vector<uint64_t>{4, 5}));
  EXPECT_EQ(AnyToUintSlice(json::parse(R"([" 4","x",5,6.0,7.5])")).first, (std::vector<uint64_t>{4, 5, 6}));
  EXPECT_EQ(AnyToUintSlice(json::parse(R"({"a":1})")).second, "unsupported type");
  // Null is an empty list without an error, whereas an object reports an unsupported type.
  EXPECT_EQ(AnyToUintSlice(json::value(nullptr)), std::make_pair(std::vector<uint64_t>{}, std::string()));
  EXPECT_EQ(AnyToUintSlice(std::vector<int64_t>{-1, 2}).first, (std::vector<uint64_t>{18446744073709551615u, 2}));
  // Typed doubles are cut toward zero, while a fraction in a JSON array, such as 7.5 above, is
  // dropped.
  EXPECT_EQ(AnyToUintSlice(std::vector<double>{2.9, -0.5}).first, (std::vector<uint64_t>{2, 0}));
  // A string_view is taken as a list of bytes, not as number text.
  EXPECT_EQ(AnyToUintSlice(std::string_view("AB")).first, (std::vector<uint64_t>{65, 66}));
  EXPECT_EQ(AnySliceToJson(std::vector<std::string>{"1", "2"}), "[1,2]");
  EXPECT_EQ(AnySliceToJson(json::parse(R"({"a":1})")), "[]");
  EXPECT_EQ(AnySliceToJson(std::vector<std::string>{}), "[]");

  // The index is that of the first match, though 2 occurs twice.
  EXPECT_EQ(InArrayInterface(json::value(2), json::parse("[1,2,2]")), std::make_pair(true, 1));
  // The number's kind counts: the double 2.0 does not match the integer 2.
  EXPECT_EQ(InArrayInterface(json::value(2.0), json::parse("[1,2]")), std::make_pair(false, -1));
  EXPECT_EQ(InArrayInterface(json::parse("{\"a\":[1]}"), json::parse("[0,{\"a\":[1]}]")), std::make_pair(true, 1));
  EXPECT_EQ(InArrayInterface(json::value(1), json::value(1)), std::make_pair(false, -1));
  EXPECT_EQ(InArrayInterface(std::string("b"), std::vector<std::string>{"a", "b"}), std::make_pair(true, 1));
  EXPECT_TRUE(IsSlice(json::parse("[]")));
  EXPECT_FALSE(IsSlice(json::value(nullptr)));
  // A null value keeps its key, with an empty text.
  EXPECT_EQ(MapInterface2MapStr({{"n", json::value(1.5)}, {"s", json::value("t")}, {"z", json::value(nullptr)}}),
            (std::map<std::string, std::string>{{"n", "1.5"}, {"s", "t"}, {"z", ""}}));
}

}  // namespace
}  // namespace morvane::utils
