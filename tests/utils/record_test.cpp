/*
 * Exercises the helpers that copy, flatten and inspect records, mostly through their JSON form.
 * Sample() supplies one filled Account, so literals such as 7, "ann" or 1700000000 in the
 * expectations lead back to it. Copies and JSON maps match fields by JSON key, while StructToMap
 * and GetFieldName answer with member names. The one piece of global state is the log sink, which
 * the logging test installs and removes again.
 */
#include "utils/record.hpp"

#include <gtest/gtest.h>

#include "records/column_types.hpp"
#include "utilsrec/copy.hpp"

namespace morvane::utils {
namespace {

using utilsrec::Account;
using utilsrec::AccountEdit;
using utilsrec::AccountInfo;

// The values set here differ from zero and from what the tests copy in, so a field that was left
// alone can be told from one that was overwritten or reset.
Account Sample() {
  Account a;
  a.ID = 7;
  a.Name = "ann";
  a.Age = 30;
  a.Score = 1.5;
  a.Active = true;
  a.Password = "digest";
  a.Note = "kept";
  a.Level = -2;
  a.Tags = {"x"};
  a.CreatedAt = 1700000000;
  return a;
}

TEST(Record, CopyByJsonKeyOnlyWhereTheKindsMatch) {
  Account target = Sample();
  AccountEdit source;
  source.Name = "bob";        // text into text: copied
  source.Age = "31";          // text into a number: not copied
  source.Password = "new";    // the secret is part of the copy
  source.Note = "changed";    // the target keeps this field out of JSON
  source.Active = false;      // bool into bool
  source.Score = 4;           // number into number
  // The returned error tests true on failure. Age does not match in kind, yet the copy succeeds: a
  // mismatch is skipped, not reported.
  ASSERT_FALSE(CopyFieldsByJson(target, source));
  EXPECT_EQ(target.Name, "bob");
  EXPECT_EQ(target.Age, 30u);
  EXPECT_EQ(target.Password, "new");
  EXPECT_EQ(target.Note, "kept");
  EXPECT_FALSE(target.Active);
  EXPECT_EQ(target.Score, 4.0);
  EXPECT_EQ(target.ID, 7u);
  EXPECT_EQ(target.CreatedAt, 1700000000);
  EXPECT_EQ(target.Tags, std::vector<std::string>{"x"});

  // With a key list, keys outside it are never copied.
  Account listed = Sample();
  // Password and Active differ between the two records, so their old values prove that the list
  // was applied.
  ASSERT_FALSE(CopyFieldsByJson(listed, source, {"name", "age"}));
  EXPECT_EQ(listed.Name, "bob");
  EXPECT_EQ(listed.Password, "digest");
  EXPECT_TRUE(listed.Active);

  // A text map as the source: only text-valued keys of the target change.
  Account from_map = Sample();
  // The target's id is a number, so the text "9" is dropped; "nope" matches no key and raises no
  // error.
  ASSERT_FALSE(CopyFieldsByJson(from_map, std::map<std::string, std::string>{{"name", "cy"}, {"id", "9"}, {"nope", "1"}}));
  EXPECT_EQ(from_map.Name, "cy");
  EXPECT_EQ(from_map.ID, 7u);

  // The target must be a record.
  std::string not_record;
  Error err = CopyFieldsByJson(not_record, source);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "ValidField param obj not struct , give: string");
}

TEST(Record, CopyFieldsLogsWithoutSecrets) {
  std::vector<std::pair<std::string, std::vector<LogField>>> logs;
  // The sink holds a reference to logs, and the message is copied because a string_view does not
  // own its text.
  SetLogSink([&](LogLevel, std::string_view message, const std::vector<LogField>& fields) {
    logs.emplace_back(std::string(message), fields);
  });
  Account target = Sample();
  // A number that the target's unsigned field cannot hold fails the read back.
  boost::json::object source{{"age", -5}};
  Error err = CopyFields(target, source);
  // Removed before the first ASSERT, since a failing ASSERT returns at once and would leave a sink
  // that refers to a destroyed vector.
  SetLogSink(nullptr);
  ASSERT_TRUE(err);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].first, "CopyFieldsByJson(a,b) err: " + err.message());
  ASSERT_EQ(logs[0].second.size(), 2u);
  EXPECT_EQ(logs[0].second[0].key, "a");
  EXPECT_EQ(logs[0].second[0].value.find("digest"), std::string::npos);
  EXPECT_NE(logs[0].second[0].value.find("\"name\":\"ann\""), std::string::npos);
}

TEST(Record, MapsThroughTheJsonForm) {
  Account a = Sample();
  auto [map, err] = Struct2MapByJson(a);
  ASSERT_FALSE(err);
  EXPECT_EQ(map.at("name"), "ann");
  EXPECT_EQ(map.at("password"), "digest");
  EXPECT_FALSE(map.contains("note"));
  EXPECT_FALSE(map.contains("deleted_at"));
  EXPECT_EQ(map.at("created_at"), 1700000000);

  Account zero;
  zero.Name = "z";
  auto [dense, dense_err] = Struct2MapByJsonNotDefault(zero);
  ASSERT_FALSE(dense_err);
  // Every other field is at its default and is dropped, which leaves one key.
  EXPECT_EQ(dense.size(), 1u);
  EXPECT_EQ(dense.at("name"), "z");

  auto [texts, texts_err] = Struct2MapStrByJson(a);
  ASSERT_FALSE(texts_err);
  // Values that are not text appear as their JSON text, so an array keeps its brackets and quotes.
  EXPECT_EQ(texts.at("score"), "1.5");
  EXPECT_EQ(texts.at("active"), "true");
  EXPECT_EQ(texts.at("tags"), "[\"x\"]");

  Account into;
  into.Note = "untouched";
  ASSERT_FALSE(MapInterface2Struct(boost::json::object{{"name", "dee"}, {"age", 3}, {"other", 1}, {"note", "n"}}, into));
  EXPECT_EQ(into.Name, "dee");
  EXPECT_EQ(into.Age, 3u);
  EXPECT_EQ(into.Note, "untouched");
  // Unlike CopyFieldsByJson, this call reports a text given for a number.
  EXPECT_TRUE(MapInterface2Struct(boost::json::object{{"age", "three"}}, into));
}

TEST(Record, FieldNamesTypesAndValues) {
  Account a = Sample();
  auto [names, names_err] = GetStructFieldNames(a);
  ASSERT_FALSE(names_err);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "ID");
  EXPECT_EQ(names[1], "Name");
  EXPECT_TRUE(GetStructFieldNames(42).second);
  EXPECT_EQ(GetStructFieldArrBySnake(&a).first.at(0), "id");
  EXPECT_TRUE(GetStructFieldArrBySnake(std::string("x")).second);

  auto [values, values_err] = GetStructValueArr(a);
  ASSERT_FALSE(values_err);
  EXPECT_EQ(values.at(0), "7");
  EXPECT_EQ(values.at(1), "ann");
  EXPECT_EQ(values.at(2), "30");
  EXPECT_EQ(values.at(3), "");  // a double is not written

  std::map<std::string, std::string> types = GetStructFieldTypeByJson(AccountInfo{});
  EXPECT_EQ(types.at("owner"), "Account");
  EXPECT_EQ(types.at("count"), "uint32");
  EXPECT_EQ(types.at("extra"), "");
  // The owner's own fields are entered one level deep.
  EXPECT_EQ(types.at("name"), "string");
  EXPECT_EQ(types.at("score"), "float64");
  EXPECT_EQ(types.at("level"), "int8");
  EXPECT_EQ(types.at("tags"), "");

  // Keyed by member name, and it includes Note, which the JSON forms leave out.
  std::map<std::string, boost::json::value> by_name = StructToMap(a);
  EXPECT_EQ(by_name.at("Note"), "kept");
  EXPECT_EQ(by_name.at("Password"), "digest");
  EXPECT_EQ(by_name.at("CreatedAt"), 1700000000);

  EXPECT_EQ(GetFieldName(&a, &a.Age), "Age");
  EXPECT_EQ(GetSnakeFieldName(&a, &a.CreatedAt), "created_at");
  // Fields are found by address, so a pointer from outside the object gives an empty name, as does
  // a null object.
  EXPECT_EQ(GetFieldName(&a, &names), "");
  EXPECT_EQ(GetFieldName<Account>(nullptr, &a.Age), "");
}

TEST(Record, Emptiness) {
  Account zero;
  EXPECT_TRUE(Empty(zero));
  EXPECT_FALSE(Empty(Sample()));
  // A pointer to an empty record is not empty itself; the null pointer is.
  EXPECT_FALSE(Empty(&zero));
  EXPECT_TRUE(Empty(static_cast<const Account*>(nullptr)));
  EXPECT_FALSE(IsEmpty(zero));  // its JSON form has keys
  EXPECT_EQ(Interface2Str(utilsrec::Stamp{}), "{\"created_at\":0}");
}

TEST(Record, Filters2JsonStr) {
  model::IssueCondition condition;
  condition.Name = "status_key";
  condition.Operator = "in";
  condition.Value = "@MyUnFinish@";
  const std::string text = Filters2JsonStr({condition});
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find("\"operator\":\"in\""), std::string::npos);
  EXPECT_EQ(Filters2JsonStr({}), "[]");
}

}  // namespace
}  // namespace morvane::utils
