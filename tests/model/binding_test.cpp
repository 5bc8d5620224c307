// The five binding ways, as tables of requests against the declared records.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "model/binding/bind.hpp"
#include "model/binding/context_request.hpp"
#include "schema_shapes.hpp"

using namespace morvane::binding;
using morvane::test::Shapes;
namespace json = boost::json;

namespace {

// Runs the record binders on in-memory requests and compares what they bind with expected JSON
// text. The path through most tests is the same: Request builds a StaticRequest, BindBody,
// BindEngine or BindQuery applies it to a shape looked up in Shapes(), KeyOf turns one key of the
// result into text, and Head cuts that text to the length of the expectation. Partial updates go
// through ReadPostMap and then KeepRecordKeys, and the multipart reader is also called directly.
// Values and errors share one string form, so one table can hold both accepted and refused input.
StaticRequest Request(std::string method, std::string content_type, std::string body, std::string query = "") {
  StaticRequest r;
  r.method = std::move(method);
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  r.raw_query = std::move(query);
  return r;
}

// Parts are written in the order given, and a repeated name gives a repeated part, which is how
// lists are posted. Nothing is escaped, so names must hold no quote and values must not contain
// the delimiter. The default boundary has to match the one in the content type of the cases. With
// no fields the body is just the closing delimiter "--XyZ--".
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& boundary = "XyZ") {
  std::string body;
  for (const auto& [name, value] : fields) {
    // The empty line ends the part's headers. The line break after the value belongs to the next
    // delimiter and not to the value, so every part has to end with it.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

// The bound value of one key as JSON text, or "error: ..." when binding failed.
std::string KeyOf(const Bound& b, const char* key) {
  if (!b.ok()) return "error: " + b.error;
  // "absent" and "null" are different results: the first means that the bound object has no such
  // key, the second that the key is there with a null value, as for a list that was not sent.
  // Strings keep their JSON quotes, so the text "12" can be told from the number 12.
  auto it = b.value.find(key);
  return it == b.value.end() ? "absent" : json::serialize(it->value());
}

// What a case expects: the whole result, or the start of an error text.
std::string Head(const std::string& got, const char* expect) { return got.substr(0, std::string(expect).size()); }

}  // namespace

// Way 1 falls to way 3 unless the content type is exactly "application/json";
// both check the binding rules (user_type_arr is required at binding).
TEST(Binding, BodyBindingByContentType) {
  const auto& shape = Shapes().Get("ProjectNotifyDataUpdate");
  // Two parts of the same name, which the list field collects in order as ["a","b"].
  const std::string mp = Multipart({{"user_type_arr", "a"}, {"user_type_arr", "b"}});
  struct Case {
    const char* name;
    StaticRequest request;
    const char* expect;  // the bound user_type_arr, or the start of the error
  } cases[] = {
      {"exact json", Request("POST", "application/json", R"({"user_type_arr":["x"]})"), R"(["x"])"},
      {"json with charset", Request("POST", "application/json; charset=utf-8", R"({"user_type_arr":[]})"), "[]"},
      {"json, other keys ignored", Request("POST", "application/json", R"({"x":1,"user_type_arr":["y"]})"), R"(["y"])"},
      {"json without the list", Request("POST", "application/json", "{}"), "error: Key: 'ProjectNotifyDataUpdate"},
      {"json null list", Request("POST", "application/json", R"({"user_type_arr":null})"), "error: Key:"},
      {"json of a wrong type", Request("POST", "application/json", R"({"user_type_arr":"x"})"), "error: json:"},
      {"broken json", Request("POST", "application/json", R"({"user_type_arr":)"), "error: invalid JSON"},
      // A GET with exactly application/json reads its (empty) body, not its query.
      {"get, exact json", Request("GET", "application/json", "", "user_type_arr=a"), "error: EOF"},
      {"get, query", Request("GET", "", "", "user_type_arr=a&user_type_arr=b"), R"(["a","b"])"},
      {"url-encoded body", Request("POST", "application/x-www-form-urlencoded", "user_type_arr=a"), R"(["a"])"},
      {"multipart", Request("POST", "multipart/form-data; boundary=XyZ", mp), R"(["a","b"])"},
      {"multipart reads no query", Request("POST", "multipart/form-data; boundary=XyZ", Multipart({}), "user_type_arr=q"),
       "error: Key:"},
      {"unknown type reads the query", Request("POST", "text/plain", "x", "user_type_arr=q"), R"(["q"])"},
      {"xml is refused", Request("POST", "application/xml", "<a/>"), "error: unsupported content type"},
  };
  for (const auto& c : cases) {
    std::string got = KeyOf(BindBody(shape, c.request), "user_type_arr");
    // Only as many characters as c.expect has are compared. A value should therefore be written
    // out in full, while an error needs just enough of its text to tell its kind, such as "error:
    // Key:" for a failed rule and "error: json:" for a wrong type.
    EXPECT_EQ(Head(got, c.expect), c.expect) << c.name << ": " << got;
  }
}

// JSON bodies are read with strict types and widths; nested records by their own keys.
TEST(Binding, JsonTypesAndWidths) {
  const auto& shape = Shapes().Get("IssueAdd");
  // The numbers sit on the edges of the field types: progress takes 255 and refuses 256,
  // project_id takes 18446744073709551615 (2^64 - 1) and refuses -1, and weight takes
  // -9223372036854775808 (-2^63). A null for a string leaves "", a list that is not sent is null
  // while a sent [] stays [], and a nested record gets the start values of the keys it lacks, here
  // "value":"".
  struct Case {
    const char* body;
    const char* key;
    const char* expect;
  } cases[] = {
      {R"({"progress":255})", "progress", "255"},
      {R"({"progress":256})", "progress", "error: json: cannot unmarshal number 256 into field IssueAdd.progress"},
      {R"({"project_id":-1})", "project_id", "error: json: cannot unmarshal number -1"},
      {R"({"project_id":"5"})", "project_id", "error: json: cannot unmarshal string into field IssueAdd.project_id"},
      {R"({"project_id":1.5})", "project_id", "error: json: cannot unmarshal number 1.5"},
      {R"({"project_id":18446744073709551615})", "project_id", "18446744073709551615"},
      {R"({"weight":-9223372036854775808})", "weight", "-9223372036854775808"},
      {R"({"summary":5})", "summary", "error: json: cannot unmarshal number 5 into field IssueAdd.summary"},
      {R"({"summary":null})", "summary", R"("")"},
      {R"({})", "label_id_arr", "null"},
      {R"({"label_id_arr":[]})", "label_id_arr", "[]"},
      {R"({"custom_field_arr":[{"field_id":3}]})", "custom_field_arr", R"([{"field_id":3,"value":""}])"},
      {R"({"custom_field_arr":[{"field_id":"3"}]})", "custom_field_arr",
       "error: json: cannot unmarshal string into field IssueAdd.custom_field_arr[0].field_id"},
      {R"([1,2])", "summary", "error: json: cannot unmarshal array into record IssueAdd"},
  };
  for (const auto& c : cases) {
    // The content type is exactly "application/json", so that BindBody takes the JSON way; with a
    // charset added these bodies would go to the form way.
    std::string got = KeyOf(BindBody(shape, Request("POST", "application/json", c.body)), c.key);
    EXPECT_EQ(Head(got, c.expect), c.expect) << c.body << " → " << got;
  }
}

// Way 3 reads forms by the form keys; values are parsed by the field's type.
TEST(Binding, FormValuesByType) {
  const auto& shape = Shapes().Get("ProjectCloneStruct");
  // A single-valued field takes the first of repeated values, so "2" then "1" binds 2. An empty
  // number is 0, but text that is no number is an error. A pair with a broken escape is dropped
  // without an error, which leaves name at "".
  struct Case {
    const char* body;
    const char* key;
    const char* expect;
  } cases[] = {
      {"name=a&key=K&is_clone_category=1", "is_clone_category", "1"},
      {"name=a+b%21", "name", R"("a b!")"},
      {"is_clone_category=", "is_clone_category", "0"},
      {"is_clone_category=abc", "is_clone_category", R"(error: strconv.ParseInt: parsing "abc": invalid syntax)"},
      {"is_clone_category=99999999999999999999", "is_clone_category", "error: strconv.ParseInt: parsing"},
      {"is_clone_category=2&is_clone_category=1", "is_clone_category", "2"},
      {"name=bad%zzescape&key=k", "name", R"("")"},
  };
  for (const auto& c : cases) {
    auto got = KeyOf(BindEngine(shape, Request("POST", "application/x-www-form-urlencoded", c.body)), c.key);
    EXPECT_EQ(Head(got, c.expect), c.expect) << c.body << " → " << got;
  }
  // Body values come before query values.
  auto both = BindEngine(shape, Request("PATCH", "application/x-www-form-urlencoded", "name=body", "name=query"));
  // Both sources name the same key and a single-valued field takes the first value, so this result
  // depends on the body being put in front of the query.
  EXPECT_EQ(KeyOf(both, "name"), R"("body")");
  // A GET request reads its query only.
  auto get = BindEngine(shape, Request("GET", "application/x-www-form-urlencoded", "name=body", "key=q"));
  EXPECT_EQ(KeyOf(get, "name"), R"("")");
  EXPECT_EQ(KeyOf(get, "key"), R"("q")");
}

// Way 2 reads the query by JSON keys, numbers written as text, and fails for lists.
TEST(Binding, QueryBindingReadsNumbersAsText) {
  // Text that is no whole number, such as "abc" or "4.5", gives 0 without an error, but a number
  // that the field's type can't hold fails: page refuses -5 while issue_id accepts -3. Keys match
  // by exact case, so "Page=5" leaves page at 0. "%2B4" decodes to "+4" and binds 4.
  struct Case {
    const char* record;
    const char* query;
    const char* key;
    const char* expect;
  } cases[] = {
      {"IssueQuery", "page=3", "page", "3"},
      {"IssueQuery", "page=abc", "page", "0"},
      {"IssueQuery", "page=7&page=9", "page", "7"},
      {"IssueQuery", "page=%2B4", "page", "4"},
      {"IssueQuery", "page=4.5", "page", "0"},
      {"IssueQuery", "Page=5&unknown=1", "page", "0"},
      {"IssueQuery", "page=-5", "page", "error: json: cannot unmarshal number -5 into field IssueQuery.page"},
      {"IssueQuery", "sort=DESC&key_word=a%20b", "key_word", R"("a b")"},
      {"IssueQuery", "key_word=", "key_word", R"("")"},
      {"IssueQuery", "key_word=12", "key_word", R"("12")"},
      {"IssueQuery", "filters_json=%5B%5D", "filters_json", "error: json: cannot unmarshal string"},
      {"IssueQuery", "filters_json_raw=%5B%5D", "filters_json_raw", R"("[]")"},
      {"ActivitiesQuery", "page=2&page_size=15&order=asc", "page_size", "15"},
      {"ActivitiesQuery", "order=asc", "order", R"("asc")"},
      {"ActivitiesQuery", "issue_id=-3", "issue_id", "-3"},
      {"CommentQuery", "sort=name&sub_comment_page=4", "sub_comment_page", "4"},
  };
  for (const auto& c : cases) {
    auto got = KeyOf(BindQuery(Shapes().Get(c.record), Request("GET", "", "", c.query)), c.key);
    EXPECT_EQ(Head(got, c.expect), c.expect) << c.record << "?" << c.query << " → " << got;
  }

  // Booleans and floats, on a record of its own.
  RecordShape flags{"Flags", {}};
  for (auto [name, type] : {std::pair{"on", Kind::Bool}, std::pair{"ratio", Kind::Float}}) {
    FieldShape f;
    // The same text serves as name, JSON key and form key, so the result does not depend on which
    // of them the binder looks up.
    f.name = f.json = f.form = name;
    f.type.kind = type;
    flags.fields.push_back(f);
  }
  for (const char* yes : {"1", "t", "T", "true", "True", "TRUE"}) {
    EXPECT_EQ(KeyOf(BindQuery(flags, Request("GET", "", "", std::string("on=") + yes)), "on"), "true") << yes;
  }
  // "yes" and "on" are not refused: a text outside the accepted spellings binds as false, just
  // like "0" and "false".
  for (const char* no : {"yes", "0", "false", "on"}) {
    EXPECT_EQ(KeyOf(BindQuery(flags, Request("GET", "", "", std::string("on=") + no)), "on"), "false") << no;
  }
  // Boost.JSON writes floating-point numbers with an exponent, hence "2.5E0" for 2.5 and "0E0" for
  // the zero left by text that is no number.
  EXPECT_EQ(KeyOf(BindQuery(flags, Request("GET", "", "", "ratio=2.5")), "ratio"), "2.5E0");
  EXPECT_EQ(KeyOf(BindQuery(flags, Request("GET", "", "", "ratio=x")), "ratio"), "0E0");

  // Fields that the query does not name keep their start values.
  json::object start = ZeroObject(Shapes().Get("IssueQuery"));
  // A start value other than zero is needed here, since a page_size reset to its zero value could
  // not be told from one that was kept.
  start["page_size"] = 50u;
  auto kept = BindQuery(Shapes().Get("IssueQuery"), Request("GET", "", "", "page=2"), start);
  EXPECT_EQ(KeyOf(kept, "page_size"), "50");
  EXPECT_EQ(KeyOf(kept, "page"), "2");
}

// Way 4 keeps only the record's own JSON keys of the posted map.
TEST(Binding, PartialUpdateDropsOtherKeys) {
  // Values are kept as posted, without a check against the field types: "lots" stays in progress,
  // and numbers from a form stay text, as in "order_weight":"3". Of repeated form values the first
  // is kept. Key matching minds the case, so "Summary" is dropped beside "summary".
  struct Case {
    const char* name;
    const char* record;
    StaticRequest request;
    const char* expect;  // the kept map as JSON, or the start of the error
  } cases[] = {
      {"json", "IssueUpdate", Request("PATCH", "application/json", R"({"summary":"s","pkey":"p","Summary":"S"})"),
       R"({"summary":"s"})"},
      {"json, values untouched", "IssueUpdate",
       Request("PATCH", "application/json; charset=utf-8", R"({"progress":"lots","label_id_arr":[1,2]})"),
       R"({"progress":"lots","label_id_arr":[1,2]})"},
      {"label stays in its project", "ProjectLabelUpdate",
       Request("PATCH", "application/json", R"({"name":"n","project_id":9})"), R"({"name":"n"})"},
      {"embedded keys dropped", "ActivitiesQuery",
       Request("PATCH", "application/json", R"({"page":1,"sort":"id","module":"m"})"), R"({"module":"m"})"},
      {"url-encoded", "ProjectModuleUpdate",
       Request("PATCH", "application/x-www-form-urlencoded", "name=a&name=b&x=1&order_weight=3"),
       R"({"name":"a","order_weight":"3"})"},
      {"url-encoded with charset reads nothing", "ProjectModuleUpdate",
       Request("PATCH", "application/x-www-form-urlencoded; charset=utf-8", "name=a"), "{}"},
      {"multipart", "ProjectModuleUpdate",
       Request("PATCH", "multipart/form-data; boundary=XyZ", Multipart({{"description", "d"}, {"other", "o"}})),
       R"({"description":"d"})"},
      {"malformed multipart", "ProjectModuleUpdate",
       Request("PATCH", "multipart/form-data; boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data; name=\"a\""),
       "error: multipart"},
      {"json that is no object", "IssueUpdate", Request("PATCH", "application/json", "[1]"), "error: json"},
      {"other type reads nothing", "IssueUpdate", Request("PATCH", "text/plain", "summary=s"), "{}"},
  };
  for (const auto& c : cases) {
    // Reading does not know the record: the map holds all posted keys until KeepRecordKeys removes
    // the foreign ones.
    PostMap posted = ReadPostMap(c.request);
    std::string got;
    if (!posted.ok()) {
      got = "error: " + posted.error;
    } else {
      // Filters the map in place. Embedded keys count as foreign here although BindQuery accepts
      // them: ActivitiesQuery binds page from a query, but page and sort are removed from a posted
      // map and only module stays.
      KeepRecordKeys(Shapes().Get(c.record), posted.values);
      got = json::serialize(posted.values);
    }
    EXPECT_EQ(Head(got, c.expect), c.expect) << c.name << ": " << got;
  }
}

// Multipart: file parts are kept apart from values; values beyond the memory
// bound fail instead of being cut.
TEST(Binding, MultipartFilesAndLimit) {
  // The title holds a line break of its own, which must survive, and the file name holds a
  // semicolon inside its quotes, which must not be taken for the end of the parameter.
  std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nline1\r\nline2\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a;b.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "DATA\r\n--b--\r\n";
  const std::string type = "multipart/form-data; boundary=b";
  web::MultipartForm form;
  std::string error;
  ASSERT_TRUE(ReadMultipart(body, type, kMultipartMemory, form, error)) << error;
  ASSERT_NE(FirstValue(form.values, "title"), nullptr);
  EXPECT_EQ(*FirstValue(form.values, "title"), "line1\r\nline2");
  EXPECT_EQ(FirstValue(form.values, "file"), nullptr);
  // The index operator adds an empty entry for a name that is missing, so the size is asserted
  // before the first element is read.
  ASSERT_EQ(form.files["file"].size(), 1u);
  EXPECT_EQ(form.files["file"][0].filename, "a;b.txt");
  EXPECT_EQ(form.files["file"][0].data, "DATA");

  // The title value is 12 bytes long (5 + 2 + 5), which is over the bound of 5.
  EXPECT_FALSE(ReadMultipart(body, type, 5, form, error));
  EXPECT_EQ(error, "multipart: message too large");
  EXPECT_FALSE(ReadMultipart(body, "multipart/form-data", kMultipartMemory, form, error));
  // In turn: an empty body, a delimiter without a line end, headers without the empty line after
  // them, and a line that merely begins like the delimiter "--b".
  for (const char* broken : {"", "--b", "--b\r\nno headers end", "--bX\r\n\r\nvalue"}) {
    EXPECT_FALSE(ReadMultipart(broken, type, kMultipartMemory, form, error)) << broken;
  }
  // Every cut of the body fails cleanly until the closing delimiter is in.
  const std::size_t closing = body.rfind("--b--") + 5;
  for (std::size_t n = 0; n < body.size(); ++n) {
    EXPECT_EQ(ReadMultipart(std::string_view(body).substr(0, n), type, kMultipartMemory, form, error), n >= closing)
        << n;
  }
  // So does every cut of a JSON body.
  const std::string json_body = R"({"summary":"s","custom_field_arr":[{"field_id":1,"value":"v"}],"label_id_arr":[1]})";
  // The text is one object, so it is complete only with its last brace, and each shorter cut, from
  // the empty one on, has to be refused.
  for (std::size_t n = 0; n < json_body.size(); ++n) {
    StaticRequest cut = Request("POST", "application/json", json_body.substr(0, n));
    EXPECT_FALSE(BindBody(Shapes().Get("IssueAdd"), cut).ok()) << n;
  }
}

// Way 5: a handler's own decoding of a JSON text, as the import of a JSON file does.
TEST(Binding, OwnDecodingOfJsonText) {
  const auto& shape = Shapes().Get("IssueImport");
  // StrictStatusRows is the record's key and Status is not, so the posted Status neither appears
  // in the result nor, as the second text shows, fills StrictStatusRows.
  auto strict = DecodeRecordText(shape, R"({"Status":"Open","StrictStatusRows":"Done","Summary":"s"})");
  EXPECT_EQ(KeyOf(strict, "StrictStatusRows"), R"("Done")");
  EXPECT_EQ(KeyOf(strict, "Status"), "absent");
  auto only_status = DecodeRecordText(shape, R"({"Status":"Open"})");
  EXPECT_EQ(KeyOf(only_status, "StrictStatusRows"), R"("")");
}

// The web engine's request context binds like any other request.
TEST(Binding, FromTheWebEngineContext) {
  web::Request r;
  r.method = "POST";
  r.target = "/api/v2/project/members/7?role_id_arr=3";
  r.headers.Add("Content-Type", "application/json; charset=utf-8");
  r.body = R"({"project_id":7,"user_id_arr":[1,2]})";
  // The context has no engine and no route has been matched, so there are no path parameters, even
  // though the path ends in 7.
  web::Context context(nullptr, std::move(r));
  ContextRequest request(context);
  EXPECT_EQ(request.ContentType(), "application/json; charset=utf-8");
  EXPECT_EQ(request.RawQuery(), "role_id_arr=3");
  EXPECT_EQ(request.PathParam("project_id"), std::nullopt);
  Bound bound = BindBody(Shapes().Get("ProjectMemberAdd"), request);
  EXPECT_EQ(KeyOf(bound, "user_id_arr"), "[1,2]");
  // The query carries role_id_arr=3, but a JSON body is bound without the query, so the list stays
  // null. The charset in the content type does not keep the body from being read as JSON.
  EXPECT_EQ(KeyOf(bound, "role_id_arr"), "null");
}
