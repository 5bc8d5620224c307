// The field-type vocabulary and the conversions of default values.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "service/issue/custom_field.hpp"

namespace morvane::service {
namespace {

namespace json = boost::json;

// Pins the field type names and the two conversions between a field's stored text and its typed
// JSON value. The conversions are chosen by kind and are not inverses of each other: the boolean
// text "true" becomes a JSON string, and a date comes out empty in both directions.
TEST(CustomField, VocabularyIsExact) {
  const auto& names = GlobalIssueFieldType();
  ASSERT_EQ(names.size(), 41u);
  EXPECT_EQ(names.front(), "Text");
  // Index 20 is the middle of 41 names, so an insertion in the first half shows up here.
  EXPECT_EQ(names[20], "ProjectVersion");
  EXPECT_EQ(names.back(), "DictIssueComplex");
  EXPECT_TRUE(IsGlobalIssueFieldType("DictIssueResolution"));
  EXPECT_FALSE(IsGlobalIssueFieldType("text"));
  EXPECT_FALSE(IsGlobalIssueFieldType(""));
}

TEST(CustomField, StoredTextToTypedValue) {
  struct Case {
    const char* kind;
    const char* text;
    const char* json;  // the typed value as JSON
  } cases[] = {
      {"number", "12", "12"},       {"number", "1.5", "0"},        {"number", "", "0"},
      {"number", "-4", "-4"},       {"array", "[1,2]", "[1,2]"},   {"array", "", "\"\""},
      {"object", "{bad", "null"},   {"object", "{\"a\":1}", "{\"a\":1}"},
      {"boolean", "true", "\"true\""}, {"string", "x", "\"x\""},  {"date", "2024-01-01", "\"\""},
  };
  // Comparing serialized JSON keeps the types apart: 12 is a number, "true" in quotes a string.
  // Number text that is no whole number gives 0, and broken object text gives null.
  for (const auto& c : cases)
    EXPECT_EQ(json::serialize(ConvertStr2SelfVal(c.kind, c.text)), c.json) << c.kind << " " << c.text;
}

TEST(CustomField, TypedValueToStoredText) {
  struct Case {
    const char* kind;
    const char* json;
    const char* text;
  } cases[] = {
      {"number", "3", "3"},          {"number", "1.5", "1.5"},     {"number", "12.0", "12"},
      {"number", "\"7\"", "7"},      {"number", "[1]", "[1]"},     {"array", "[1,2]", "[1,2]"},
      {"object", "{\"a\":1}", "{\"a\":1}"}, {"string", "\"x\"", "x"}, {"boolean", "true", "true"},
      {"string", "3", "3"},          {"date", "\"2024-01-01\"", ""},
  };
  // A whole number loses its fraction, 12.0 to "12", while 1.5 stays. A value of another JSON type
  // than its kind is still written: [1] under "number" gives "[1]".
  for (const auto& c : cases) EXPECT_EQ(Convert2Str(c.kind, json::parse(c.json)), c.text) << c.kind << " " << c.json;
}

}  // namespace
}  // namespace morvane::service
