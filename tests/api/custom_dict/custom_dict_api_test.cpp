// A project's own dictionaries over HTTP: the dictionary with its table and
// name attribute, columns of generated names that only the column routes
// add, change and drop (never the fixed ones), entries whose keys must be
// columns and whose creator and times are the server's, their order, and the
// administration's read-only preview.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Drives the dictionary routes over HTTP and, because a reply does not prove what was stored,
// checks most outcomes against the database as well. A dictionary comes from NewDict, and its id
// also names the table that holds its entries, project_custom_dict_ plus the id. NewColumn extends
// that table and returns the generated name, which later requests and queries must use since it
// cannot be known beforehand. Columns and ColumnType read the real table structure from
// information_schema. Two projects and a view-only user supply the cases that must be refused.
class CustomDictApi : public ApiTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns from here, so no users or projects are added to a
    // half-built fixture.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    ada_ = AddUser("ada");
    own_ = AddProject("Own", "OWN").ID;
    other_ = AddProject("Other", "OTH").ID;
    AddMember(ada_, own_, AllProjectKeys());
    // Ada has all keys in both projects, so when a request mixes the two, its refusal cannot come
    // from a missing membership.
    AddMember(ada_, other_, AllProjectKeys());
    token_ = SignIn("ada");
    model::User vic = AddUser("vic");
    // The view key alone lets reads through, which makes a refused write of this user a matter of
    // permission.
    AddMember(vic, own_, {"PermProjectView"});
    viewer_ = SignIn("vic");
  }

  static std::string S(std::uint64_t id) { return std::to_string(id); }
  // Signs requests as Ada and takes the path after /api/v2/. Requests of the viewer or the
  // administrator use Call directly, with the full path and their own token.
  ApiResponse A(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/" + path, token_, body);
  }
  // The name is pasted into the JSON text unescaped, so it must already be valid inside a JSON
  // string. A refusal is recorded without stopping the test and gives 0, which is no usable id.
  std::uint64_t NewDict(std::uint64_t project, const std::string& name) {
    ApiResponse r = A("POST", "project/custom_dict_schemes/" + S(project),
                      R"({"name":")" + name + R"(","project_id":)" + S(project) + "}");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  // Adds a column; returns its generated name.
  std::string NewColumn(std::uint64_t dict, const std::string& type, const std::string& more = "") {
    // The path names own_, so the dictionary must belong to that project. The extra text is raw
    // JSON members without a leading comma: "length":40 for a text column gives
    // {"title":"t","field_type":"text","length":40}.
    ApiResponse r = A("POST", "project/custom_dict_column/" + S(own_) + "/" + S(dict),
                      R"({"title":"t","field_type":")" + type + "\"" + (more.empty() ? "" : "," + more) + "}");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? std::string(r.data().at("field").as_string()) : "";
  }
  // Joins the column names in table order. GROUP_CONCAT over no rows is NULL, which IFNULL turns
  // into an empty text, so a dropped table reads as "".
  std::string Columns(std::uint64_t dict) {
    return Query("SELECT IFNULL(GROUP_CONCAT(column_name ORDER BY ordinal_position), '') FROM "
                 "information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'project_custom_dict_" +
                 S(dict) + "'");
  }
  // Selects no row when the column or the table is gone, which the drop check below expects to
  // read as an empty text.
  std::string ColumnType(std::uint64_t dict, const std::string& column) {
    return Query("SELECT column_type FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name "
                 "= 'project_custom_dict_" + S(dict) + "' AND column_name = '" + column + "'");
  }
  std::string Data(std::uint64_t dict) { return "project/custom_dict_data/" + S(own_) + "/" + S(dict); }

  model::User ada_;
  std::uint64_t own_ = 0, other_ = 0;
  std::string token_, viewer_;
};

// The columns of a new dictionary in table order. Comparing the whole text catches a column that
// is missing, extra or moved.
constexpr const char* kFixed = "id,project_id,name,name_css,create_by,created_at,updated_at,order_weight";

TEST_F(CustomDictApi, ADictionaryHasItsTableAndNameAttributeUntilDeleted) {
  const std::uint64_t d = NewDict(own_, "Customers");
  ASSERT_NE(d, 0u);
  EXPECT_EQ(Columns(d), kFixed);
  EXPECT_EQ(Query("SELECT CONCAT(field, ' ', length, ' ', title) FROM project_custom_dict_attribute WHERE table_id = " +
                  S(d)),
            "name 32 Name");
  // Machines supplies a name already taken in the same project and the newest place in the list.
  // Elsewhere belongs to the other project and must show up neither in the list nor in the name
  // check.
  NewDict(own_, "Machines");
  NewDict(other_, "Elsewhere");

  ApiResponse list = A("GET", "project/custom_dict_schemes/" + S(own_));
  ASSERT_EQ(list.ret(), 200) << list.body;
  ASSERT_EQ(list.data().as_array().size(), 2u);
  EXPECT_EQ(list.data().as_array()[0].at("name"), "Machines");  // newest first

  EXPECT_EQ(A("GET", "project/custom_dict_schemes/exist/" + S(own_) + "/Customers").data(), true);
  // Elsewhere does exist, but the check looks only within the project of the path.
  EXPECT_EQ(A("GET", "project/custom_dict_schemes/exist/" + S(own_) + "/Elsewhere").data(), false);

  const std::string one = "project/custom_dict_schemes/" + S(own_) + "/" + S(d);
  ApiResponse got = A("GET", one);
  ASSERT_EQ(got.ret(), 200) << got.body;
  EXPECT_EQ(got.data().at("data").as_array().size(), 0u);
  // The eight fields are the columns of kFixed, while the only attribute so far is the one for
  // name.
  EXPECT_EQ(got.data().at("fields").as_array().size(), 8u);
  EXPECT_EQ(got.data().at("fields").as_array()[0].at("field"), "id");
  EXPECT_EQ(got.data().at("attributes").as_array().size(), 1u);

  // Changes: its own name passes, another dictionary's does not, unknown keys write nothing.
  ApiResponse same = A("PATCH", one, R"({"name":"Customers","description":"who buys"})");
  ASSERT_EQ(same.ret(), 200) << same.body;
  EXPECT_EQ(same.data().at("id"), d);
  EXPECT_EQ(Query("SELECT description FROM project_custom_dict_scheme WHERE id = " + S(d)), "who buys");
  EXPECT_EQ(A("PATCH", one, R"({"name":"Machines"})").msg(), "The name already exists");
  // Keys that may not be changed are passed over, not refused: the call succeeds and its reply
  // lists no changed key.
  ApiResponse unknown = A("PATCH", one, R"({"table":"user","project_id":1})");
  EXPECT_EQ(unknown.ret(), 200);
  EXPECT_TRUE(unknown.data().as_object().empty());
  // Joining both values checks them at once: a stored "user" or another project id would make the
  // text differ from the plain id of own_.
  EXPECT_EQ(Query("SELECT CONCAT(`table`, project_id) FROM project_custom_dict_scheme WHERE id = " + S(d)), S(own_));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with this text. The rest of the message is left open.
  EXPECT_EQ(A("PATCH", one, R"({"name":")" + std::string(33, 'n') + "\"}").msg().rfind("Invalid parameter", 0), 0u);

  // Viewers read but do not write.
  EXPECT_EQ(Call("GET", "/api/v2/" + one, viewer_).ret(), 200);
  // The refusal must also leave the dictionary in place, since Ada's delete right after expects to
  // find it.
  EXPECT_NE(Call("DELETE", "/api/v2/" + one, viewer_).ret(), 200);

  ApiResponse gone = A("DELETE", one);
  EXPECT_EQ(gone.ret(), 200);
  EXPECT_EQ(gone.msg(), "ok");
  // The delete takes the entries' table and the attribute rows with it, not just the dictionary's
  // own row.
  EXPECT_EQ(Columns(d), "");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_custom_dict_attribute WHERE table_id = " + S(d)), "0");
  // The two routes report a missing dictionary differently, the delete as data not found and the
  // read as a server error.
  EXPECT_EQ(A("DELETE", one).msg(), "The data was not found");
  EXPECT_EQ(A("GET", one).msg(), "Server error: record not found");
}

TEST_F(CustomDictApi, AddRefusesAnotherProjectAndBadNames) {
  // The project in the body differs from the one in the path. Ada is a member of both, so the
  // mismatch itself is refused, with the same message as a lost session.
  ApiResponse foreign = A("POST", "project/custom_dict_schemes/" + S(own_), R"({"name":"X","project_id":)" + S(other_) + "}");
  EXPECT_EQ(foreign.msg(), "You are not signed in or your session has expired");
  // A required key that is absent answers with code 104, unlike a value that is present but too
  // long, whose message begins with "Invalid parameter".
  EXPECT_EQ(A("POST", "project/custom_dict_schemes/" + S(own_), R"({"project_id":)" + S(own_) + "}").ret(), 104);
  EXPECT_EQ(A("POST", "project/custom_dict_schemes/" + S(own_),
              R"({"name":")" + std::string(65, 'x') + R"(","project_id":)" + S(own_) + "}")
                .msg()
                .rfind("Invalid parameter", 0),
            0u);
  // Counts over all projects, so it also shows that nothing went to the other one. It has to run
  // before the loop below adds its dictionaries.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_custom_dict_scheme"), "0");
  // Names are data: quotes, backticks, blanks and reserved words are stored as they are.
  for (const std::string name : {R"(it\"s)", "a`b", "select from", "drop table x;--"}) {
    SCOPED_TRACE(name);
    // The first name carries its own backslash because NewDict does not escape; JSON decoding
    // leaves it"s, which is the text the query after the loop looks for.
    const std::uint64_t d = NewDict(own_, name);
    ASSERT_NE(d, 0u);
    // The table is named by the id, so its columns are the same whatever the dictionary is called.
    EXPECT_EQ(Columns(d), kFixed);
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_custom_dict_scheme WHERE name = 'it\"s'"), "1");
}

TEST_F(CustomDictApi, ColumnsAreGeneratedAndOnlyTheyChange) {
  const std::uint64_t d = NewDict(own_, "Parts");
  const std::string number = NewColumn(d, "number");
  const std::string date = NewColumn(d, "date");
  const std::string again = NewColumn(d, "number");
  // The prefix follows the column type: int for a number, text for a date, which is kept as text.
  EXPECT_EQ(number.rfind("field_int_", 0), 0u);
  EXPECT_EQ(date.rfind("field_text_", 0), 0u);
  EXPECT_NE(number, again);  // added in the same instant, still names of their own
  EXPECT_EQ(ColumnType(d, number), "int(11)");
  // The size for a date column when the request gives no length.
  EXPECT_EQ(ColumnType(d, date), "varchar(256)");
  // A new column is placed directly after the fixed ones and pushes earlier ones to the right, so
  // the order is the reverse of adding: again, date, number.
  EXPECT_EQ(Columns(d), std::string(kFixed) + "," + again + "," + date + "," + number);
  EXPECT_EQ(NewColumn(d, "text", R"("length":40)").empty(), false);

  // An options text that is no JSON adds nothing.
  const std::string before = Columns(d);
  EXPECT_EQ(A("POST", "project/custom_dict_column/" + S(own_) + "/" + S(d),
              R"({"title":"t","field_type":"text","options":"{not json"})")
                .msg()
                .rfind("Invalid parameter", 0),
            0u);
  EXPECT_EQ(Columns(d), before);
  // Without field_type the answer is code 104, as for a dictionary without a name.
  EXPECT_EQ(A("POST", "project/custom_dict_column/" + S(own_) + "/" + S(d), R"({"title":"t"})").ret(), 104);

  const std::string column = "project/custom_dict_column/" + S(own_) + "/" + S(d);
  // The column is chosen by "field" in the body; the last path segment stays 1 here although
  // different columns are changed.
  ApiResponse changed = A("PATCH", column + "/1", R"({"field":")" + number + R"(","field_type":"text","length":20,"title":"Serial"})");
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  EXPECT_EQ(changed.data().at("title"), "Serial");
  // Type and length both come from the request. The column keeps its name, so the field_int_
  // prefix tells how it was added, not what it holds now.
  EXPECT_EQ(ColumnType(d, number), "varchar(20)");
  // A column without an attribute gets one.
  Sql("DELETE FROM project_custom_dict_attribute WHERE field = '" + date + "'");
  ASSERT_EQ(A("PATCH", column + "/1", R"({"field":")" + date + R"(","field_type":"number","title":"When"})").ret(), 200);
  EXPECT_EQ(Query("SELECT title FROM project_custom_dict_attribute WHERE field = '" + date + "'"), "When");

  // Names that are not columns of this table, in another case, with quotes; and the fixed columns.
  for (const std::string field : {"field_int_999", "NAME", "name`", "id` int; drop table user; --"}) {
    SCOPED_TRACE(field);
    // Serializing an object takes care of any escaping, so the server receives each name exactly
    // as listed. NAME matters because MySQL ignores case in column names: the route itself must
    // compare exactly, or it would reach the fixed name column.
    boost::json::object body{{"field", field}, {"field_type", "number"}};
    EXPECT_EQ(A("PATCH", column + "/1", boost::json::serialize(body)).msg(),
              "Invalid parameter: field name " + field + " not exist");
    EXPECT_EQ(A("DELETE", column, boost::json::serialize(boost::json::object{{"field", field}})).msg(),
              "Invalid parameter: field name " + field + " not exist");
  }
  const std::string kept = Columns(d);
  for (const std::string field : {"id", "name", "order_weight", "project_id"}) {
    SCOPED_TRACE(field);
    // A fixed column does exist, so it gets a message of its own instead of "not exist".
    EXPECT_EQ(A("PATCH", column + "/1", R"({"field":")" + field + R"(","field_type":"number"})").msg(),
              "Invalid parameter: field name " + field + " is a fixed column");
    EXPECT_EQ(A("DELETE", column, R"({"field":")" + field + R"("})").msg(),
              "Invalid parameter: field name " + field + " is a fixed column");
  }
  EXPECT_EQ(Columns(d), kept);
  // Columns compares names only and would miss a changed type, so the type of name is checked
  // separately.
  EXPECT_EQ(ColumnType(d, "name"), "varchar(32)");

  ApiResponse dropped = A("DELETE", column, R"({"field":")" + number + R"("})");
  EXPECT_EQ(dropped.ret(), 200) << dropped.body;
  // Dropping removes both the column and its attribute row.
  EXPECT_EQ(ColumnType(d, number), "");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_custom_dict_attribute WHERE field = '" + number + "'"), "0");
  EXPECT_EQ(A("POST", "project/custom_dict_column/" + S(own_) + "/abc", R"({"title":"t","field_type":"text"})").msg(),
            "Invalid parameter");
  // A numeric id without a dictionary passes the check that stops "abc" and fails at the lookup.
  // The expected message is the parameter text with the database error joined on without a space.
  EXPECT_EQ(A("POST", "project/custom_dict_column/" + S(own_) + "/999999", R"({"title":"t","field_type":"text"})").msg(),
            "The parameter table_id is missingrecord not found");
}

TEST_F(CustomDictApi, EntriesTakeColumnsAndTheServerStampsThem) {
  const std::uint64_t d = NewDict(own_, "Cost centres");
  const std::string code = NewColumn(d, "number");
  const std::string table = "project_custom_dict_" + S(d);

  // Apart from name and the added column, these keys belong to the server. They are real columns,
  // so they pass the key check, and their values are dropped without an error.
  ApiResponse added = A("POST", Data(d),
                        R"({"name":"A","project_id":99,"create_by":77,"created_at":5,"updated_at":6,"id":500,")" + code +
                            R"(":12})");
  ASSERT_EQ(added.ret(), 200) << added.body;
  // The reply's data is the new entry's id as a bare number, not an object.
  const std::uint64_t a = added.data().to_number<std::uint64_t>();
  EXPECT_NE(a, 500u);
  EXPECT_EQ(Query("SELECT CONCAT_WS(' ', project_id, create_by, " + code + ") FROM " + table + " WHERE id = " + S(a)),
            S(own_) + " " + S(ada_.ID) + " 12");
  // The lower bound rules out the 5 and 6 that were sent, and equality shows that a new entry gets
  // the same time in both columns.
  EXPECT_EQ(Query("SELECT created_at > 1000000000 AND created_at = updated_at FROM " + table + " WHERE id = " + S(a)), "1");

  // Keys that are no columns insert nothing; SQL in values is a value.
  EXPECT_EQ(A("POST", Data(d), R"({"name":"B","colour":"red"})").msg(), "Invalid parameter: field name colour not exist");
  EXPECT_EQ(A("POST", Data(d), R"({"name":"B","name` = 1; --":"x"})").msg().rfind("Invalid parameter: field name", 0), 0u);
  // Here the key is a real column, but its value is an object, which a column cannot take.
  EXPECT_EQ(A("POST", Data(d), R"({"name":"B","name_css":{"a":1}})").msg().rfind("Invalid parameter", 0), 0u);
  ApiResponse quoted = A("POST", Data(d), R"({"name":"x'); DROP TABLE user; --"})");
  ASSERT_EQ(quoted.ret(), 200) << quoted.body;
  const std::uint64_t b = quoted.data().to_number<std::uint64_t>();
  // Only A and the quoted name were stored; the three refused requests added no row.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + table), "2");

  ApiResponse one = A("GET", Data(d) + "/" + S(a));
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("name"), "A");
  EXPECT_EQ(one.data().at(code), 12);
  // Reading a missing entry gives null data, whereas changing or deleting one answers that the
  // data was not found.
  EXPECT_TRUE(A("GET", Data(d) + "/999999").data().is_null());

  ApiResponse changed = A("PATCH", Data(d) + "/" + S(a), R"({"name":"A2","create_by":1,"created_at":7,"project_id":5})");
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  // The reply holds only what was written, so the three server-owned keys are absent from it.
  EXPECT_EQ(boost::json::serialize(changed.data()), R"({"name":"A2"})");
  EXPECT_EQ(Query("SELECT CONCAT_WS(' ', name, project_id, create_by, created_at > 1000000000) FROM " + table +
                  " WHERE id = " + S(a)),
            "A2 " + S(own_) + " " + S(ada_.ID) + " 1");
  EXPECT_EQ(A("PATCH", Data(d) + "/999999", R"({"name":"x"})").msg(), "The data was not found");
  EXPECT_EQ(A("PATCH", Data(d) + "/" + S(a), R"({"nope":"x"})").msg(), "Invalid parameter: field name nope not exist");

  // Order: the listed entries first, in the list's order.
  ApiResponse order = A("PUT", "project/custom_dict_data/weight/" + S(own_) + "/" + S(d), "{\"id_arr\":[" + S(b) + "," + S(a) + "]}");
  ASSERT_EQ(order.ret(), 200) << order.body;
  // Weights count down from 10000 along the list: b comes first and gets 10000, a gets 9999. The
  // query sorts by id and a is the older entry, hence "9999,10000". The entry list shows the
  // highest weight first.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(order_weight ORDER BY id) FROM " + table), "9999,10000");
  ApiResponse list = A("GET", Data(d));
  ASSERT_EQ(list.data().as_array().size(), 2u);
  EXPECT_EQ(list.data().as_array()[0].at("id"), b);
  EXPECT_EQ(A("PUT", "project/custom_dict_data/weight/" + S(own_) + "/" + S(d), "{\"id_arr\":[" + S(a) + ",999999]}").msg(),
            "Invalid parameter");
  // One unknown id refuses the whole list. Had a been weighed before the check, this would read
  // "10000,10000".
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(order_weight ORDER BY id) FROM " + table), "9999,10000");
  // An empty list is accepted and is no error.
  EXPECT_EQ(A("PUT", "project/custom_dict_data/weight/" + S(own_) + "/" + S(d), R"({"id_arr":[]})").ret(), 200);

  ApiResponse deleted = A("DELETE", Data(d) + "/" + S(b));
  EXPECT_EQ(deleted.msg(), "ok");
  EXPECT_EQ(A("DELETE", Data(d) + "/" + S(b)).msg(), "The data was not found");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + table), "1");
  // Listing the entries of a dictionary that does not exist gives an empty array, not an error.
  EXPECT_EQ(A("GET", "project/custom_dict_data/" + S(own_) + "/999999").data().as_array().size(), 0u);
  EXPECT_NE(Call("POST", "/api/v2/" + Data(d), viewer_, R"({"name":"v"})").ret(), 200);
}

TEST_F(CustomDictApi, TheAdministrationPreviewsTablesColumnsAndFilledRows) {
  const std::uint64_t d = NewDict(own_, "Preview");
  const std::string code = NewColumn(d, "text");
  // No entry ever fills this column, so its preview must come back without rows.
  const std::string empty = NewColumn(d, "text");
  ASSERT_EQ(A("POST", Data(d), R"({"name":"A",")" + code + R"(":"x"})").ret(), 200);
  // The three entries differ in the code column: A has a text, B an empty text and C no value.
  ASSERT_EQ(A("POST", Data(d), R"({"name":"B",")" + code + R"(":""})").ret(), 200);
  ASSERT_EQ(A("POST", Data(d), R"({"name":"C"})").ret(), 200);
  const std::string admin = SignIn(kAdminName);
  // The shared start of the three preview routes, which go on with tables/, table_columns/ and
  // table_data/.
  const std::string base = "/api/v2/admin/dict/issue_field_data_preview_get_project_";

  ApiResponse tables = Call("GET", base + "tables/" + S(own_), admin);
  ASSERT_EQ(tables.ret(), 200) << tables.body;
  ASSERT_EQ(tables.data().as_array().size(), 1u);
  EXPECT_EQ(Call("GET", base + "tables/" + S(other_), admin).data().as_array().size(), 0u);
  EXPECT_EQ(Call("GET", base + "tables/abc", admin).msg().rfind("Invalid parameter", 0), 0u);

  ApiResponse columns = Call("GET", base + "table_columns/" + S(d), admin);
  ASSERT_EQ(columns.ret(), 200) << columns.body;
  // The table has ten columns, eight fixed and two added, but the preview lists only three.
  EXPECT_EQ(columns.data().as_array().size(), 3u);
  EXPECT_EQ(Call("GET", base + "table_columns/999999", admin).msg(), "Server error: record not found");

  ApiResponse rows = Call("GET", base + "table_data/" + S(d) + "/" + code, admin);
  ASSERT_EQ(rows.ret(), 200) << rows.body;
  // Only rows with something in the asked column are shown, so B's empty text is left out just
  // like C's missing value.
  ASSERT_EQ(rows.data().as_array().size(), 1u);
  EXPECT_EQ(rows.data().as_array()[0].at("name"), "A");
  EXPECT_EQ(Call("GET", base + "table_data/" + S(d) + "/" + empty, admin).data().as_array().size(), 0u);
  EXPECT_EQ(Call("GET", base + "table_data/" + S(d) + "/NAME", admin).msg(), "Invalid parameter: field name NAME not exist");
  // The fixed name column can be previewed too, and all three entries have a name.
  EXPECT_EQ(Call("GET", base + "table_data/" + S(d) + "/name", admin).data().as_array().size(), 3u);
  // Without a global key the preview is closed.
  EXPECT_NE(Call("GET", base + "table_columns/" + S(d), token_).ret(), 200);
}

}  // namespace
}  // namespace morvane::test
