// Generated records without a database: JSON form, column types, names.
#include <gtest/gtest.h>

#include <boost/json/value_from.hpp>

#include "orm/db.hpp"
#include "orm/json.hpp"
#include "testrec/widget.hpp"

namespace morvane::test {
namespace {

using testrec::IdList;
using testrec::TagList;
using testrec::Widget;
using testrec::WidgetAdd;
using testrec::WidgetInfo;
using testrec::WidgetPart;

// Pins the exact text, including the member order. DeletedAt is set but absent from the output,
// the token is blanked, lists never touched are null, and a date never set is written as the first
// day of year 1.
TEST(RecordJson, KeysFlagsDatesSecretsAndNumbers) {
  Widget w;
  w.ID = 7;
  w.Name = "n";
  w.Flag = true;
  w.Price = 2;
  w.Token = "s3cret";
  w.UId = 1;
  w.DeletedAt = 5;
  w.ExtraText = "x";
  EXPECT_EQ(orm::json::Encode(w),
            R"({"id":7,"project_id":0,"name":"n","status":"","weight":0,"note":"","title":"",)"
            R"("start_at":"0001-01-01T00:00:00Z","flag":true,"label_ids":null,"tags":null,"price":2,)"
            R"("token":"","level":0,"uid":1,"created_at":0,"updated_at":0,"extra_text":"x","parts":[]})");
  // The server's own stores keep secrets.
  EXPECT_NE(orm::json::Encode(w, {.secrets = true}).find("\"token\":\"s3cret\""), std::string::npos);
  w.StartAt = orm::DateTime::FromUnix(1700000000);
  w.LabelIds.items();  // present and empty
  w.Price = 0.5;
  // Encoded without secrets, so the text decoded below has an empty token.
  std::string text = orm::json::Encode(w);
  EXPECT_NE(text.find(R"("start_at":"2023-11-14T22:13:20Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("label_ids":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("price":0.5)"), std::string::npos);

  // Decode returns an error object that is true on failure, so ASSERT_FALSE means success.
  Widget back;
  ASSERT_FALSE(orm::json::Decode(text, back));
  EXPECT_EQ(back.StartAt, w.StartAt);
  EXPECT_EQ(back.Price, 0.5);
  EXPECT_TRUE(back.Flag);
  EXPECT_EQ(back.DeletedAt, 0u);  // never in JSON
  EXPECT_FALSE(back.LabelIds.IsAbsent());
  // Tags was written as null and comes back absent, while the [] of LabelIds comes back present
  // and empty.
  EXPECT_TRUE(back.Tags.IsAbsent());
  // Wrong kinds are errors, not silent zeros.
  EXPECT_TRUE(orm::json::Decode(R"({"id":"7"})", back));
  // A number of the right kind but outside the unsigned range is refused too, rather than wrapped
  // round.
  EXPECT_TRUE(orm::json::Decode(R"({"id":-1})", back));
  EXPECT_TRUE(orm::json::Decode(R"({"start_at":"yesterday"})", back));
  EXPECT_TRUE(orm::json::Decode("[1]", back));
}

TEST(RecordJson, EmbeddingShadowsAndListsKeepNullVersusEmpty) {
  WidgetInfo info;
  info.ID = 1;
  // WidgetInfo declares a Name of its own that hides Widget's, so the inherited one is reached
  // through the base. Only the outer one may appear under "name".
  static_cast<Widget&>(info).Name = "embedded";
  info.Name = "outer";
  boost::json::value v = boost::json::value_from(info);
  const auto& o = v.as_object();
  EXPECT_EQ(o.at("name").as_string(), "outer");
  EXPECT_EQ(o.at("id").to_number<int>(), 1);
  // Three ways to show nothing: Children is null until it is given a value, owners is an empty
  // array, and extra is left out.
  EXPECT_TRUE(o.at("Children").is_null());
  EXPECT_TRUE(o.at("owners").as_array().empty());
  EXPECT_FALSE(o.contains("extra"));  // omit_empty
  // Makes the list present but still empty, which turns null into [].
  info.Children.emplace();
  info.Extra["k"] = 1.0;
  std::string text = orm::json::Encode(info);
  EXPECT_NE(text.find(R"("Children":[])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("extra":{"k":1})"), std::string::npos) << text;
}

TEST(RecordJson, MembersLeftOutWhenEmptyInEveryCombination) {
  // Every choice of the members left out (bit i: the i-th of First, Second,
  // Fifth and Last holds a value), written straight and through the value tree.
  for (unsigned present = 0; present < 16; ++present) {
    testrec::Sparse s;
    if (present & 1) s.First = 9;
    if (present & 2) s.Second = "2nd";
    s.Third = -3;
    if (present & 4) s.Fifth = {5, 55};
    s.Sixth = true;
    if (present & 8) s.Last = "z";
    // The pieces before "sixth" can end in a comma because "sixth" is always written; "last"
    // brings its own in front. With present = 5, First and Fifth are set, giving "first",
    // "th\"ird", "fourth", "fifth" and "sixth". The quote inside a key checks that keys are
    // escaped as well.
    std::string want = "{";
    if (present & 1) want += R"("first":9,)";
    if (present & 2) want += R"("second":"2nd",)";
    want += R"("th\"ird":-3,"fourth":"0001-01-01T00:00:00Z",)";
    if (present & 4) want += R"("fifth":[5,55],)";
    want += R"("sixth":true)";
    if (present & 8) want += R"(,"last":"z")";
    want += "}";
    EXPECT_EQ(orm::json::Encode(s), want) << "present " << present;
    // The value tree must give the same bytes as the direct writer, member order included.
    EXPECT_EQ(orm::json::Serialize(orm::json::Put(s)), want) << "present " << present;
  }
}

TEST(RecordJson, SerializerWritesWholeNumbersWithoutExponent) {
  // 1e20 and 1e21 stand on either side of the switch from plain digits to an exponent.
  const std::pair<double, const char*> cases[] = {
      {2.0, "2"}, {0.5, "0.5"}, {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {-3.25, "-3.25"}, {0.0, "0"},
      {1e-7, "1e-07"},
  };
  for (auto [d, want] : cases) EXPECT_EQ(orm::json::Serialize(boost::json::value(d)), want);
  EXPECT_EQ(orm::json::Serialize(boost::json::value("a\"\n\x01")), R"("a\"\n\u0001")");
}

TEST(ColumnTypes, ValueScanAndDataType) {
  IdList ids;
  // An absent list is stored as "[]", the same as an empty one, although its JSON form is null.
  EXPECT_EQ(ids.Value(), "[]");
  ids.items();
  EXPECT_EQ(ids.Value(), "[]");
  ids = {3, 1, 2};
  EXPECT_EQ(ids.Value(), "[3,1,2]");
  EXPECT_EQ(IdList::MapperDataType(), "[]uint");

  TagList tags{"x"};
  EXPECT_FALSE(tags.Scan(std::string_view("[]")));
  EXPECT_TRUE(tags.empty());
  EXPECT_FALSE(tags.IsAbsent());
  tags = {"x"};
  // A value without content empties the list and is no error.
  EXPECT_FALSE(tags.Scan(std::monostate{}));
  EXPECT_TRUE(tags.empty());
  orm::Error e = tags.Scan(std::int64_t{42});
  EXPECT_EQ(e.message(), "Failed to unmarshal JSONB value:42");
  // The list held nothing before this scan either; what matters is that a failed scan leaves no
  // partial content.
  EXPECT_TRUE(tags.empty());
  EXPECT_TRUE(tags.Scan(std::string_view("{not json")));
  EXPECT_TRUE(tags.empty());
  EXPECT_FALSE(tags.Scan(std::string_view(R"(["a","b"])")));
  EXPECT_EQ(tags.size(), 2u);
}

TEST(RecordNames, ColumnsNAndDescriptors) {
  EXPECT_EQ(Widget::N(&Widget::ID), "id");  // the first field, at the record's own address
  EXPECT_EQ(Widget::N(&Widget::ProjectId), "project_id");
  EXPECT_EQ(Widget::N(&Widget::UId), "uid");
  EXPECT_EQ(Widget::N(&Widget::ExtraText), "extra_text");  // not stored, still named
  EXPECT_EQ(Widget::NName(), "name");
  // This is the C++ member name, not the column, which is "uid" above.
  EXPECT_EQ(orm::FieldNameOf<Widget>(&Widget::UId), "UId");
  EXPECT_EQ(orm::ColumnOf<testrec::Entry>(&testrec::Entry::CreatedAt), "created_at");  // through the embedded block
  EXPECT_EQ(Widget::Col::LabelIds, "label_ids");
  EXPECT_EQ(Widget::kTable, "widget");
  const auto& m = WidgetAdd::Meta();
  EXPECT_EQ(m.kind, orm::Kind::kRequest);
  EXPECT_EQ(m.Field("ProjectId")->binding, "required");
  // The form key can differ from the column-style name: Name is read from "title", ProjectId from
  // "project_id", and Page has none.
  EXPECT_EQ(m.Field("Name")->form, "title");
  EXPECT_EQ(m.Field("Name")->validate, "required,max=64");
  EXPECT_EQ(m.Field("Page")->form, "");
  EXPECT_EQ(m.Field("ProjectId")->form, "project_id");
  EXPECT_TRUE(Widget::Meta().Field("Token")->Has(orm::kSecret));
}

TEST(RecordNames, SnakeCase) {
  // A run of capitals is one word whose last capital starts the next if a small letter follows:
  // DictIssueUITab gives dict_issue_ui_tab. Digits form a word of their own, and outer blanks are
  // trimmed. UId gives u_id, so the "uid" column of Widget does not come from this rule.
  const std::pair<const char*, const char*> cases[] = {
      {"OrderWeight", "order_weight"},   {"ProjectID", "project_id"},     {"IssueIDArr", "issue_id_arr"},
      {"UnDoneIssues", "un_done_issues"}, {"DictIssueUITab", "dict_issue_ui_tab"},
      {"IssueFieldCustomValue", "issue_field_custom_value"}, {"AiText2Image", "ai_text_2_image"},
      {"UId", "u_id"},                   {"ID", "id"},                     {" Name ", "name"},
      {"already_snake", "already_snake"}, {"Md5", "md_5"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(orm::SnakeCase(in), out) << in;
}

TEST(ServerVersion, ParsesMajorAndMinor) {
  struct Case { const char* text; int major, minor; const char* error; };
  // Only the first two numbers are kept; the patch number, suffix and outer blanks are ignored. An
  // empty `error` means that parsing succeeds.
  const Case cases[] = {
      {"10.11.6-MariaDB", 10, 11, ""},
      {"8.0.36", 8, 0, ""},
      {"5.7.44-log", 5, 7, ""},
      {" 10.11.6-MariaDB-0+deb12u1 ", 10, 11, ""},
      {"", 0, 0, "empty MySQL version string"},
      {"-x", 0, 0, "invalid MySQL version format: -x"},
      {"10", 0, 0, "version number parts less than 2: 10"},
      {"v.x", 0, 0, "invalid version number format: v.x"},
  };
  for (const auto& c : cases) {
    orm::ServerVersion v;
    orm::Error e = orm::ParseServerVersion(c.text, v);
    EXPECT_EQ(e.message(), c.error) << c.text;
    // The zeros in the failing cases are fillers and are not compared.
    if (!e) {
      EXPECT_EQ(v.major, c.major);
      EXPECT_EQ(v.minor, c.minor);
    }
  }
  orm::ServerVersion v{10, 11};
  EXPECT_EQ(v.Text(), "10.11");
  // The minor number's digits follow the decimal point, so 10 and 11 give 10.11.
  EXPECT_DOUBLE_EQ(v.AsDecimal(), 10.11);
}

}  // namespace
}  // namespace morvane::test
