// adminApi's issue fields and field types: custom fields added under names of
// their own with their default values stored as text, changes that keep a
// built-in field's kind and a used field's type, deletes of custom fields only,
// and the field types by section.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

class FieldAdminApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    admin_ = SignIn(kAdminName);
  }
  ApiResponse Send(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/admin/dict/" + path, admin_, body);
  }
  // Answers the new id as text for use in paths and queries. A failed add is recorded without
  // ending the test, and "0" is returned when the answer holds no object.
  std::string Add(const std::string& body) {
    ApiResponse r = Send("POST", "issue_field", body);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.data().is_object() ? boost::json::serialize(r.data().at("id")) : "0";
  }
  // The column is pasted into the SELECT as it stands, so an expression such as a CONCAT over
  // several columns works too.
  std::string Column(const std::string& column, const std::string& id) {
    return Query("SELECT " + column + " FROM dict_field_main WHERE id = " + id);
  }
  std::string admin_;
};

TEST_F(FieldAdminApi, CustomFieldsAreAddedUnderNamesOfTheirOwn) {
  // Type names are matched by case: "text" is refused, although "Text" is a type.
  ApiResponse lower = Send("POST", "issue_field", R"({"title":"Notes","type":"text"})");
  EXPECT_EQ(lower.msg(), "The parameter is outside the allowed values");
  EXPECT_EQ(Send("POST", "issue_field", R"({"type":"Text"})").msg().rfind("Invalid parameter", 0), 0u);

  // The declared value type decides how a default is stored: an array becomes the text "[1,2]",
  // the number 5 becomes "5", and the unknown type "color" leaves it empty without refusing the
  // field.
  const std::string a = Add(R"({"title":"Tags","type":"Select","default_value":[1,2],"default_value_type":"array"})");
  const std::string b = Add(R"({"title":"Size","type":"Select","default_value":5,"default_value_type":"number"})");
  const std::string c = Add(R"({"title":"Odd","type":"Select","default_value":5,"default_value_type":"color"})");
  EXPECT_NE(Column("name", a), Column("name", b));
  EXPECT_NE(Column("name", b), Column("name", c));
  // Read in parts, the expected text is the default value, then 0 for is_system and 1 each for
  // is_drag, is_query and is_sort, then the operators. None of these flags was sent, so they are
  // what an add sets by itself.
  EXPECT_EQ(Column("CONCAT(default_value, '|', is_system, is_drag, is_query, is_sort, '|', query_operator)", a),
            "[1,2]|0111|=,!=");
  EXPECT_EQ(Column("default_value", b), "5");
  EXPECT_EQ(Column("default_value", c), "");
  // Each new field goes to the end: c was added right after b, so its weight is one higher.
  EXPECT_EQ(std::stoull(Column("order_weight", c)), std::stoull(Column("order_weight", b)) + 1);

  // The list and the entry come from the snapshot, the entry decoded.
  ApiResponse list = Send("GET", "issue_fields");
  ASSERT_EQ(list.ret(), 200) << list.body;
  bool listed = false;
  for (const auto& f : list.data().as_array()) listed = listed || boost::json::serialize(f.at("id")) == a;
  EXPECT_TRUE(listed);
  Sql("UPDATE dict_field_main SET options = '[{\"v\":1}]' WHERE id = " + a);
  ReloadCaches();
  ApiResponse one = Send("GET", "issue_field/" + a);
  ASSERT_EQ(one.ret(), 200) << one.body;
  // The options are stored as text, and options_obj holds the same text parsed into JSON.
  EXPECT_EQ(one.data().at("options_obj"), boost::json::parse(R"([{"v":1}])"));
  EXPECT_EQ(one.data().at("field_type").at("type"), "Select");
  // The default of the array kind is answered as null here, while the number kind in the next test
  // comes back decoded.
  EXPECT_TRUE(one.data().at("convert_default_value").is_null());
  EXPECT_EQ(Send("GET", "issue_field/999999").msg(), "The data was not found");
}

TEST_F(FieldAdminApi, ChangesKeepWhatABuiltInOrUsedFieldMustKeep) {
  const std::string id = Add(R"({"title":"Kind","type":"Select"})");
  // A change has to name the type even when only the title is meant to change.
  EXPECT_EQ(Send("PATCH", "issue_field/" + id, R"({"title":"Kind 2"})").msg(),
            "The parameter is outside the allowed values");
  // The type may change while no issue holds a value of the field. is_system is dropped from the
  // answer and stays 0 in the table.
  ApiResponse retyped = Send("PATCH", "issue_field/" + id, R"({"title":"Kind 2","type":"Radio","is_system":1})");
  ASSERT_EQ(retyped.ret(), 200) << retyped.body;
  EXPECT_EQ(retyped.data(), boost::json::parse(R"({"title":"Kind 2","type":"Radio"})"));
  EXPECT_EQ(Column("CONCAT(title, '/', type, '/', is_system)", id), "Kind 2/Radio/0");
  EXPECT_EQ(Send("PATCH", "issue_field/" + id, R"({"title":"","type":"Radio"})").msg().rfind("Invalid parameter", 0),
            0u);

  // Once issues hold its values, its type stays.
  Sql("INSERT INTO issue_field_custom_value (issue_id, project_id, field_id, value, value_type) VALUES (1, 1, " + id +
      ", 'a', 'string')");
  EXPECT_EQ(Send("PATCH", "issue_field/" + id, R"({"type":"Select"})").msg(),
            "This data is in use and cannot be changed");
  // Naming the type the field already has counts as no change, so other columns can still be
  // updated on a used field.
  EXPECT_EQ(Send("PATCH", "issue_field/" + id, R"({"type":"Radio","width":300})").ret(), 200);
  EXPECT_EQ(Column("CONCAT(type, '/', width)", id), "Radio/300");

  // A built-in field changes only its title and default value.
  const std::string builtin = Query("SELECT id FROM dict_field_main WHERE is_system = 1 ORDER BY id LIMIT 1");
  ASSERT_FALSE(builtin.empty());
  const std::string before = Column("CONCAT(type, '/', options)", builtin);
  const std::string type = Column("type", builtin);
  // The request succeeds, but the options sent with it are ignored, as the comparison with before
  // shows.
  ApiResponse same = Send("PATCH", "issue_field/" + builtin, R"({"type":")" + type + R"(","options":"[9]"})");
  ASSERT_EQ(same.ret(), 200) << same.body;
  EXPECT_EQ(Column("CONCAT(type, '/', options)", builtin), before);
  Sql("UPDATE dict_field_main SET default_value = '12', default_value_type = 'number' WHERE id = " + builtin);
  ReloadCaches();
  ApiResponse decoded = Send("GET", "issue_field/" + builtin);
  // The stored text "12" is decoded by its value type, so the answer holds the number 12.
  EXPECT_EQ(decoded.data().at("convert_default_value"), 12) << decoded.body;
  EXPECT_EQ(decoded.data().at("field_type"), boost::json::object());

  EXPECT_EQ(Send("DELETE", "issue_field/" + builtin).msg(), "Built-in data cannot be changed or deleted");
  // The issue value inserted above still refers to this field. Use protects a field's type, not
  // the field itself from deletion.
  EXPECT_EQ(Send("DELETE", "issue_field/" + id).ret(), 200);
  EXPECT_NE(Column("is_del", id), "0");
  EXPECT_EQ(Send("DELETE", "issue_field/" + id).msg(), "The data was not found");
}

TEST_F(FieldAdminApi, FieldTypesFlatAndBySection) {
  ApiResponse all = Send("GET", "issue_field_types");
  ASSERT_EQ(all.ret(), 200) << all.body;
  EXPECT_EQ(all.data().as_array().size(), std::stoul(Query("SELECT COUNT(*) FROM dict_field_type")));
  const std::string first = boost::json::serialize(all.data().as_array().front().at("id"));
  EXPECT_EQ(Send("GET", "issue_field_type/" + first).data(), all.data().as_array().front());
  EXPECT_EQ(Send("GET", "issue_field_type/999999").msg(), "The data was not found");

  ApiResponse sections = Send("GET", "issue_field_types_by_section");
  ASSERT_EQ(sections.ret(), 200) << sections.body;
  ASSERT_EQ(sections.data().as_array().size(), 2u);
  EXPECT_EQ(sections.data().as_array()[0].at("label"), "base");
  // Each section holds its own types as children, so the count is compared with the rows of that
  // section only.
  EXPECT_EQ(sections.data().as_array()[0].at("children").as_array().size(),
            std::stoul(Query("SELECT COUNT(*) FROM dict_field_type WHERE section = 'base'")));
  Sql("UPDATE dict_field_type SET section = 'dynamic' WHERE section = 'base'");
  ReloadCaches();
  sections = Send("GET", "issue_field_types_by_section");
  // With every base type moved to dynamic, the base section disappears instead of staying with no
  // children.
  ASSERT_EQ(sections.data().as_array().size(), 1u);
  EXPECT_EQ(sections.data().as_array()[0].at("label"), "dynamic");
}

}  // namespace
}  // namespace morvane::test
