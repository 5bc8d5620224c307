// Project templates and their display categories over HTTP, from the
// signed-in side and the administration area: the answers of each route,
// their refusals, the writes of several rows in one transaction, and what a
// project created from a changed template gets.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Drives the template routes as tess, who holds the global project key, and as ulla, who is given
// none, and compares each answer with the rows in the database. SetUp leaves one category,
// "Teams", into which NewTemplate puts its templates, so a test can tell its own templates from
// the seeded ones. Requests go through T as tess or through Call as another account; Sql and Query
// go to the database directly, to set a known starting point or to see what a route really wrote.
// A refused request shows in ret() and msg() of the answer, a missing right in the HTTP status
// 401.
class TemplateApi : public ApiTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside a called function only leaves that function, so the macro is what
    // stops this SetUp too when the base one fails.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    model::User tess = AddUser("tess");
    GrantGlobalKeys(tess, {"perm_global_manage_project"});
    tess_ = SignIn("tess");
    AddUser("ulla");
    ulla_ = SignIn("ulla");
    // The category is made over HTTP and needs tess_, so it comes after the sign-in. The assertion
    // below is fatal: GoogleTest skips the test body when SetUp fails that way, so no test runs
    // with category_ still 0.
    ApiResponse cat = Call("POST", "/api/v2/template_display_categories", tess_, R"({"name":"Teams"})");
    ASSERT_EQ(cat.ret(), 200) << cat.body;
    category_ = Id(cat);
  }

  // The path is given without its "/api/v2/" prefix. Requests as ulla spell out the full path and
  // use Call.
  ApiResponse T(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/" + path, tess_, body);
  }
  // Throws when the answer carries no data object with a numeric id, which a refusal may not have.
  // NewTemplate and ProjectFrom therefore look at ret() first.
  static std::uint64_t Id(const ApiResponse& r) { return r.data().at("id").to_number<std::uint64_t>(); }
  static std::string S(std::uint64_t id) { return std::to_string(id); }
  // Returns 0 after a failed creation: the ASSERT macros need a void function, so the failure is
  // only recorded here and the test goes on with an id of 0. The name is put into the JSON
  // unescaped and must hold no quotes or backslashes.
  std::uint64_t NewTemplate(const std::string& name) {
    ApiResponse r = T("POST", "templates", R"({"name":")" + name + R"(","category_id":)" + S(category_) + "}");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? Id(r) : 0;
  }
  // The text goes into the SELECT as it is, so an expression works as well as a column name. The
  // tests pass CONCAT(...) to compare several columns in one string.
  std::string Column(std::uint64_t tpl, const std::string& column) {
    return Query("SELECT " + column + " FROM project_template WHERE id = " + S(tpl));
  }
  std::int64_t Count(const std::string& table, const std::string& where) {
    return std::stoll(Query("SELECT COUNT(*) FROM " + table + " WHERE " + where));
  }
  // A project made over HTTP from the template.
  std::uint64_t ProjectFrom(std::uint64_t tpl, const std::string& key) {
    // Query gives the id as text, which is spliced into the body as a bare JSON number. Each call
    // within a test passes a different key, which also goes into the project's name.
    const std::string org = Query("SELECT id FROM org WHERE path = 'default'");
    ApiResponse r = T("POST", "projects",
                      R"({"org_id":)" + org + R"(,"tpl_id":)" + S(tpl) + R"(,"name":"P )" + key + R"(","key":")" +
                          key + R"(","leader_id":1})");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? Id(r) : 0;
  }

  std::string tess_, ulla_;
  std::uint64_t category_ = 0;
};

TEST_F(TemplateApi, DisplayCategoriesFromBothSides) {
  // A new category goes to the end of the list and records who added it.
  const std::string max = Query("SELECT MAX(order_weight) FROM project_template_display_category");
  ApiResponse added = T("POST", "admin/template_display_category", R"({"name":"Ops"})");
  ASSERT_EQ(added.ret(), 200) << added.body;
  const std::uint64_t ops = Id(added);
  // With "Teams" at 6, for example, "Ops" must get 7.
  EXPECT_EQ(added.data().at("order_weight").to_number<std::uint64_t>(), std::stoull(max) + 1);
  EXPECT_EQ(Query("SELECT user_id FROM project_template_display_category WHERE id = " + S(ops)),
            Query("SELECT id FROM user WHERE username = 'tess'"));

  ApiResponse no_name = T("POST", "template_display_categories", "{}");
  // A bad parameter is reported in the body's ret, unlike the missing key below, which changes the
  // HTTP status.
  EXPECT_EQ(no_name.ret(), 500);
  EXPECT_TRUE(no_name.msg().starts_with("Invalid parameter:")) << no_name.body;
  // Writes need the global key; reads do not.
  EXPECT_EQ(Call("POST", "/api/v2/template_display_categories", ulla_, R"({"name":"x"})").status, 401);
  ApiResponse rows = Call("GET", "/api/v2/template_display_categories", ulla_);
  ASSERT_EQ(rows.ret(), 200) << rows.body;
  // The two lists differ in this field: the signed-in one leaves out create_time_text, the
  // administration one has it.
  EXPECT_FALSE(rows.data().as_array().back().as_object().contains("create_time_text"));
  ApiResponse listed = T("GET", "admin/template_display_categories");
  ASSERT_EQ(listed.ret(), 200);
  // The last row is "Ops" because the list runs by ascending weight and "Ops" has the highest one
  // at this point.
  EXPECT_EQ(listed.data().as_array().back().at("id").to_number<std::uint64_t>(), ops);
  EXPECT_TRUE(listed.data().as_array().back().as_object().contains("create_time_text"));

  // Reading: an unknown id is not found, a text is no id.
  for (std::string path : {"template_display_categories/", "admin/template_display_category/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(T("GET", path + S(ops)).data().at("name"), "Ops");
    EXPECT_EQ(T("GET", path + "999999").msg(), "The data was not found");
    EXPECT_EQ(T("GET", path + "abc").msg(), "Invalid parameter");
  }

  // A rename writes the name only.
  ApiResponse renamed = T("PATCH", "template_display_categories/" + S(ops), R"({"name":"Run","order_weight":77})");
  ASSERT_EQ(renamed.ret(), 200) << renamed.body;
  // The answer repeats the keys that were written, so the order_weight that was sent must not show
  // up in it.
  EXPECT_EQ(boost::json::serialize(renamed.data()), R"({"name":"Run"})");
  // MySQL gives 0 or 1 for the comparison, so "Run:0" says that the weight did not become 77
  // without the test having to name the weight it has.
  EXPECT_EQ(Query("SELECT CONCAT(name, ':', order_weight = 77) FROM project_template_display_category WHERE id = " +
                  S(ops)),
            "Run:0");
  EXPECT_EQ(T("PATCH", "admin/template_display_category/999999", R"({"name":"x"})").msg(), "The data was not found");

  // A category in use stays; an unused one goes and the later ones move up.
  NewTemplate("uses Teams");
  for (const char* path : {"template_display_categories/", "admin/template_display_category/"}) {
    ApiResponse refused = T("DELETE", path + S(category_));
    EXPECT_EQ(refused.msg(), "This data is in use and cannot be deleted") << path;
  }
  // Kept to compare with after the deletion: "Teams" lies before "Ops", and rows before the gap
  // must not move.
  const std::string teams_weight =
      Query("SELECT order_weight FROM project_template_display_category WHERE id = " + S(category_));
  // "Later" goes behind "Ops", at max + 2. Once "Ops" at max + 1 is deleted, "Later" has to move
  // up to max + 1.
  ApiResponse later = T("POST", "template_display_categories", R"({"name":"Later"})");
  ASSERT_EQ(later.ret(), 200);
  ApiResponse deleted = T("DELETE", "template_display_categories/" + S(ops));
  ASSERT_EQ(deleted.ret(), 200) << deleted.body;
  EXPECT_EQ(deleted.data(), 1);
  EXPECT_EQ(Query("SELECT order_weight FROM project_template_display_category WHERE id = " + S(Id(later))),
            S(std::stoull(max) + 1));
  EXPECT_EQ(Query("SELECT order_weight FROM project_template_display_category WHERE id = " + S(category_)),
            teams_weight);
  // Deleted from the signed-in side and asked for again from the other, which shows that both work
  // on the same rows.
  EXPECT_EQ(T("DELETE", "admin/template_display_category/" + S(ops)).msg(), "The data was not found");
}

TEST_F(TemplateApi, DisplayCategoriesAreDragged) {
  // The categories numbered 1.. by their additions; the seeded ones first.
  Sql("DELETE FROM project_template_display_category WHERE id <> " + S(category_));
  // Sets the one row left to weight 1, so that the additions, each one above the maximum, give B 2
  // and C 3 and the expected strings can be written out in full.
  Sql("UPDATE project_template_display_category SET order_weight = 1 WHERE id = " + S(category_));
  std::vector<std::uint64_t> ids = {category_};
  for (const char* name : {"B", "C"}) ids.push_back(Id(T("POST", "admin/template_display_category",
                                                          std::string(R"({"name":")") + name + R"("})")));
  // GROUP_CONCAT joins name and weight without a separator and the rows with commas. One string
  // thus checks both the order and the exact weights, gaps included.
  auto order = [&] {
    return Query("SELECT GROUP_CONCAT(name, order_weight ORDER BY order_weight) FROM project_template_display_category");
  };
  ASSERT_EQ(order(), "Teams1,B2,C3");
  // 1 onto 3: it takes 3, and 2 and 3 move to 1 and 2.
  ApiResponse r = T("PATCH", "admin/template_display_category/drag/" + S(ids[0]) + "/" + S(ids[2]));
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(order(), "B1,C2,Teams3");
  // A target that is no number is accepted here and acts as 0, the place before the first. From
  // "B1,C2,Teams3", Teams takes 0, and B and C, which lay before it, go up by one to 2 and 3.
  // Weight 1 stays empty.
  EXPECT_EQ(T("PATCH", "admin/template_display_category/drag/" + S(ids[0]) + "/abc").ret(), 200);
  EXPECT_EQ(order(), "Teams0,B2,C3");
  // A number that names no category is refused, in contrast to the text above.
  EXPECT_EQ(T("PATCH", "admin/template_display_category/drag/" + S(ids[0]) + "/999999").msg(),
            "The data was not found");
  // The dragged row itself is looked up too, even where the target is 0 and names no row.
  EXPECT_EQ(T("PATCH", "admin/template_display_category/drag/999999/0").msg(), "The data was not found");
}

TEST_F(TemplateApi, TemplatesAreCreatedReadAndChanged) {
  // A new template, from either side, has the defaults of a new template.
  for (const char* path : {"templates", "admin/template"}) {
    SCOPED_TRACE(path);
    ApiResponse r = T("POST", path, R"({"name":"Scrum","category_id":)" + S(category_) + "}");
    ASSERT_EQ(r.ret(), 200) << r.body;
    const auto& row = r.data().as_object();
    EXPECT_NE(row.at("id"), 0);
    EXPECT_EQ(row.at("create_by").to_number<std::uint64_t>(),
              std::stoull(Query("SELECT id FROM user WHERE username = 'tess'")));
    // Comparing the serialized text makes the order of the entries matter, not only their
    // presence. The field comes as a real JSON array in this answer.
    EXPECT_EQ(boost::json::serialize(row.at("subsystem_json")),
              R"(["Issues","Board","Backlog","Sprints","Gantt","Document","Chart","Stat","Calendar"])");
    EXPECT_EQ(boost::json::serialize(row.at("issue_type_json")),
              R"(["new_feature","bug","task","improve","child_task"])");
    EXPECT_EQ(row.at("default_issue_type_key"), "task");
    EXPECT_EQ(row.at("avatar_type"), "text");
    EXPECT_EQ(row.at("is_system"), 0);
  }
  // Refusals: no category, a category of 0 or none; no key.
  ApiResponse no_category = T("POST", "templates", R"({"name":"x"})");
  EXPECT_TRUE(no_category.msg().starts_with("Invalid parameter:")) << no_category.body;
  // The category must exist, not merely be given: a well-formed id without a row is answered as
  // missing data, not as a bad parameter.
  EXPECT_EQ(T("POST", "admin/template", R"({"name":"x","category_id":999999})").msg(), "The data was not found");
  EXPECT_EQ(Call("POST", "/api/v2/templates", ulla_, R"({"name":"x","category_id":1})").status, 401);
  EXPECT_EQ(Call("POST", "/api/v2/admin/template", ulla_, R"({"name":"x","category_id":1})").status, 401);

  const std::uint64_t tpl = NewTemplate("Kanban");
  // The list of all templates starts with the highest weight, so 99 brings this template to the
  // front, provided that no seeded one is heavier. The same 99 later shows that the changes left
  // the weight alone.
  Sql("UPDATE project_template SET order_weight = 99 WHERE id = " + S(tpl));
  ApiResponse all = Call("GET", "/api/v2/templates", ulla_);
  ASSERT_EQ(all.ret(), 200);
  EXPECT_EQ(all.data().as_array().front().at("id").to_number<std::uint64_t>(), tpl);
  EXPECT_EQ(all.data().as_array().front().at("category_name"), "Teams");
  ApiResponse of_category = T("GET", "admin/templates/" + S(category_));
  // Two "Scrum" from the loop and this "Kanban". A template added to "Teams" earlier in this test
  // changes the number.
  EXPECT_EQ(of_category.data().as_array().size(), 3u);
  // A category that is no number does not narrow the list and is no error: more than the three
  // templates of "Teams" come back. This relies on templates seeded in other categories.
  EXPECT_GT(T("GET", "admin/templates/abc").data().as_array().size(), 3u);

  // Reads: the full template on the signed-in side, the row on the other.
  ApiResponse full = Call("GET", "/api/v2/template/" + S(tpl), ulla_);
  ASSERT_EQ(full.ret(), 200) << full.body;
  // The signed-in answer nests the row under "info" beside lists such as "roles"; the
  // administration answer has the row's columns at the top level.
  EXPECT_EQ(full.data().at("info").at("name"), "Kanban");
  EXPECT_TRUE(full.data().as_object().contains("roles"));
  ApiResponse row = T("GET", "admin/template/" + S(tpl));
  EXPECT_EQ(row.data().at("category_name"), "Teams");
  for (std::string path : {"template/", "admin/template/"}) {
    EXPECT_EQ(T("GET", path + "999999").msg(), "The data was not found") << path;
    EXPECT_EQ(T("GET", path + "abc").msg(), "Invalid parameter") << path;
  }

  // The signed-in change writes the accepted keys only.
  ApiResponse ignored = T("PATCH", "templates/" + S(tpl), R"({"is_system":1,"order_weight":5})");
  ASSERT_EQ(ignored.ret(), 200) << ignored.body;
  EXPECT_EQ(boost::json::serialize(ignored.data()), "{}");
  EXPECT_EQ(Column(tpl, "CONCAT(is_system, ':', order_weight)"), "0:99");
  ApiResponse changed = T("PATCH", "templates/" + S(tpl), R"({"name":"Flow","description":"d"})");
  EXPECT_EQ(boost::json::serialize(changed.data()), R"({"name":"Flow","description":"d"})");
  EXPECT_EQ(Column(tpl, "CONCAT(name, ':', description)"), "Flow:d");
  // Changing the category checks that it exists, as creating a template does.
  EXPECT_EQ(T("PATCH", "templates/" + S(tpl), R"({"category_id":999999})").msg(), "The data was not found");
  EXPECT_EQ(T("PATCH", "templates/999999", R"({"name":"x"})").msg(), "The data was not found");

  // One field by name; a name of no column, or a value of the wrong kind, is a parameter error.
  ApiResponse style = T("PATCH", "admin/template/" + S(tpl), R"({"field":"user_avatar_style_2","value":["username","avatar"]})");
  ASSERT_EQ(style.ret(), 200) << style.body;
  EXPECT_EQ(Column(tpl, "user_avatar_style"), "username,avatar");
  // The body is a std::string because one case builds its 300-letter name at run time. Only the
  // start of the message is compared, as the parameter errors go on after the colon.
  struct Refused {
    std::string body;
    const char* msg_start;
  } refused[] = {
      {R"({"field":"default_issue_type","value":"bug"})", "Invalid parameter:"},
      {R"({"field":"id","value":5})", "Invalid parameter:"},
      {R"({"field":"order_weight","value":"abc"})", "Invalid parameter:"},
      {R"({"field":"order_weight","value":99999999999})", "Invalid parameter:"},
      {R"({"field":"name","value":")" + std::string(300, 'n') + R"("})", "Invalid parameter:"},
      {R"({"field":"category_id","value":999999})", "The data was not found"},
  };
  // The first case is a name that template/issue accepts, while the column here is
  // default_issue_type_key. "id" is a column and is refused all the same. 99999999999 is a proper
  // number but lies beyond the 32-bit limit of 4294967295.
  for (const auto& r : refused) {
    ApiResponse answer = T("PATCH", "admin/template/" + S(tpl), r.body);
    EXPECT_EQ(answer.ret(), 500) << r.body;
    EXPECT_TRUE(answer.msg().starts_with(r.msg_start)) << answer.body;
  }
  // Leaving out the value is answered with a code of its own, 104, not with the 500 of the cases
  // above.
  EXPECT_EQ(T("PATCH", "admin/template/" + S(tpl), R"({"field":"name"})").ret(), 104);
  // Name and weight were the targets of several refused changes, and both still have the values
  // from before the loop.
  EXPECT_EQ(Column(tpl, "CONCAT(name, ':', order_weight)"), "Flow:99");
}

TEST_F(TemplateApi, TheIssueSchemeStoresEveryKeyItAccepts) {
  const std::uint64_t tpl = NewTemplate("Scheme");
  ApiResponse views = T("PATCH", "template/issue/" + S(tpl), R"({"project_view":"board","issue_view":"table"})");
  ASSERT_EQ(views.ret(), 200) << views.body;
  EXPECT_EQ(boost::json::serialize(views.data()), R"({"project_view":"board","issue_view":"table"})");
  // The default issue type lands in its column; the issue types may come as JSON text.
  ApiResponse scheme = T("PATCH", "template/issue/" + S(tpl),
                         R"({"default_issue_type":"bug","issue_type_json":"[\"bug\",\"task\"]","issue_workflow_id":"3"})");
  ASSERT_EQ(scheme.ret(), 200) << scheme.body;
  // CONCAT_WS leaves out NULL columns, so a value that was not stored would shorten the string.
  // "board" comes from the first request and must outlast the second, which does not mention it.
  // The workflow id was sent as text and is stored as 3.
  EXPECT_EQ(Column(tpl, "CONCAT_WS('|', project_view, default_issue_type_key, issue_type_json, issue_workflow_id)"),
            R"(board|bug|["bug","task"]|3)");
  // Three ways to be wrong: a text that is no number, a text that is no JSON list, and a list
  // whose entries are numbers instead of issue type keys.
  for (const char* body : {R"({"issue_workflow_id":"abc"})", R"({"issue_type_json":"no list"})",
                           R"({"issue_type_json":[1,2]})"}) {
    ApiResponse bad = T("PATCH", "template/issue/" + S(tpl), body);
    EXPECT_TRUE(bad.msg().starts_with("Invalid parameter")) << body << " " << bad.body;
  }
  EXPECT_EQ(Column(tpl, "issue_type_json"), R"(["bug","task"])");
  // The body is empty in these requests, so the id and the right are checked even when there would
  // be nothing to write.
  EXPECT_EQ(T("PATCH", "template/issue/abc", "{}").msg(), "Invalid parameter");
  EXPECT_EQ(T("PATCH", "template/issue/999999", "{}").msg(), "The data was not found");
  EXPECT_EQ(Call("PATCH", "/api/v2/template/issue/" + S(tpl), ulla_, "{}").status, 401);
}

TEST_F(TemplateApi, SettingsOnTheTemplateRow) {
  const std::uint64_t tpl = NewTemplate("Settings");
  const std::string id = S(tpl);
  ApiResponse subs = T("GET", "admin/tpl/subsystems/" + id);
  ASSERT_EQ(subs.ret(), 200) << subs.body;
  // A new template has all nine subsystems, which leaves none to offer. The two lists share out
  // the same nine: whatever is chosen disappears from the available ones.
  EXPECT_EQ(boost::json::serialize(subs.data().at("available_sub_system_arr")), "[]");
  EXPECT_EQ(subs.data().at("cur_sub_system_arr").as_array().size(), 9u);
  ApiResponse set = T("POST", "admin/tpl/subsystem/" + id, R"({"sub_system_arr":["Issues","Gantt"]})");
  ASSERT_EQ(set.ret(), 200) << set.body;
  // The field comes back as encoded text here, not as the JSON array that the answer to a creation
  // holds.
  EXPECT_EQ(set.data().at("subsystem_json"), "WyJJc3N1ZXMiLCJHYW50dCJd");  // ["Issues","Gantt"]
  subs = T("GET", "admin/tpl/subsystems/" + id);
  EXPECT_EQ(boost::json::serialize(subs.data().at("cur_sub_system_arr")), R"(["Issues","Gantt"])");
  // Nine less the two chosen leaves seven, in the order of a new template's list.
  EXPECT_EQ(boost::json::serialize(subs.data().at("available_sub_system_arr")),
            R"(["Board","Backlog","Sprints","Document","Chart","Stat","Calendar"])");

  ApiResponse types = T("GET", "admin/tpl/issue_types/" + id);
  ASSERT_EQ(types.ret(), 200) << types.body;
  ASSERT_EQ(types.data().as_array().size(), 5u);
  for (const auto& t : types.data().as_array())
    EXPECT_EQ(t.at("is_default"), t.at("key") == "task" ? 1 : 0) << t;
  // The list is stored without a check that its keys exist: "gone" is accepted, and the reading
  // below answers it with an entry whose key is empty.
  ApiResponse patched = T("PATCH", "admin/tpl/issue_type/" + id, R"({"issue_type_arr":["bug","gone"]})");
  EXPECT_EQ(patched.data().at("issue_type_json"), R"(["bug","gone"])");
  // "task" is no longer in the list but is accepted as the default. Neither of the two remaining
  // entries has that key, so is_default is 0 for both below.
  ApiResponse def = T("POST", "admin/tpl/issue_type/default/" + id, R"({"default_issue_type_key":"task"})");
  EXPECT_EQ(boost::json::serialize(def.data()), R"({"default_issue_type_key":"task"})");
  types = T("GET", "admin/tpl/issue_types/" + id);
  ASSERT_EQ(types.data().as_array().size(), 2u);
  EXPECT_EQ(types.data().as_array()[1].at("key"), "");  // no such issue type
  for (const auto& t : types.data().as_array()) EXPECT_EQ(t.at("is_default"), 0);

  // Rules: the stored list is the one the reading parses.
  ApiResponse rules = T("GET", "admin/tpl/rules/" + id);
  ASSERT_EQ(rules.ret(), 200) << rules.body;
  ASSERT_FALSE(rules.data().as_array().empty());
  // No rule has been chosen for the new template yet, and the flag is true on every row.
  for (const auto& r : rules.data().as_array()) EXPECT_EQ(r.at("selected"), true);
  const std::string rule = S(rules.data().as_array()[0].at("Rule").at("id").to_number<std::uint64_t>());
  // The id is sent as text and stored as a number in a JSON list: "7" becomes [7].
  ApiResponse chosen = T("POST", "admin/tpl/rule/default/" + id, R"({"rule_id_arr":[")" + rule + R"("]})");
  ASSERT_EQ(chosen.ret(), 200) << chosen.body;
  EXPECT_EQ(Column(tpl, "rule_id_json"), "[" + rule + "]");
  rules = T("GET", "admin/tpl/rules/" + id);
  ASSERT_EQ(rules.ret(), 200) << rules.body;
  // The flag is false for the rule in the stored list and true for the others, which agrees with
  // the state before, when none was stored and all were true.
  for (const auto& r : rules.data().as_array())
    EXPECT_EQ(r.at("selected"), S(r.at("Rule").at("id").to_number<std::uint64_t>()) != rule);
  EXPECT_EQ(T("POST", "admin/tpl/rule/default/" + id, R"({"rule_id_arr":["999999"]})").msg(), "The data was not found");
  EXPECT_TRUE(T("POST", "admin/tpl/rule/default/" + id, R"({"rule_id_arr":["x"]})").msg().starts_with("Invalid parameter"));
  EXPECT_TRUE(T("POST", "admin/tpl/rule/default/" + id, "{}").msg().starts_with("Invalid parameter:"));
  // The three refusals above left the list as it was stored before.
  EXPECT_EQ(Column(tpl, "rule_id_json"), "[" + rule + "]");

  for (const char* path : {"GET admin/tpl/rules/", "GET admin/tpl/issue_types/", "GET admin/tpl/subsystems/",
                           "POST admin/tpl/subsystem/", "PATCH admin/tpl/issue_type/"}) {
    const std::string p(path);
    // Each entry is the method and the route in one string, split at the first space.
    const std::string method = p.substr(0, p.find(' ')), route = p.substr(p.find(' ') + 1);
    EXPECT_EQ(T(method, route + "0", "{}").msg(), "Invalid parameter") << path;
    // One body holds the fields of both writing routes, so each finds the list it wants and the
    // unknown id is the only thing left to refuse.
    EXPECT_EQ(T(method, route + "999999", R"({"sub_system_arr":[],"issue_type_arr":[]})").msg(),
              "The data was not found")
        << path;
  }
}

TEST_F(TemplateApi, CopyAndDeleteTakeTheChildRowsInOneGo) {
  const std::uint64_t src = NewTemplate("Source");
  const std::string s = S(src);
  // Two columns are set so that the copy can be told apart: project_view is carried over,
  // short_description is not.
  Sql("UPDATE project_template SET project_view = 'board', short_description = 'short' WHERE id = " + s);
  Sql("INSERT INTO project_tpl_module (project_tpl_id, name, order_weight) VALUES (" + s + ", 'm1', 1), (" + s +
      ", 'm2', 2)");
  // Three labels, of which the category below names only l3 and l1, in that order. Copying by
  // ascending id or taking all labels would therefore give a different result.
  Sql("INSERT INTO project_tpl_label (project_tpl_id, name, color, background_color, order_weight) VALUES (" + s +
      ", 'l1', '#1', '', 1), (" + s + ", 'l2', '#2', '', 2), (" + s + ", 'l3', '#3', '', 3)");
  const std::string l1 = Query("SELECT id FROM project_tpl_label WHERE name = 'l1' AND project_tpl_id = " + s);
  const std::string l3 = Query("SELECT id FROM project_tpl_label WHERE name = 'l3' AND project_tpl_id = " + s);
  Sql("INSERT INTO project_tpl_category_label (project_tpl_id, name, label_id_json, font_color, description, "
      "order_weight, color) VALUES (" + s + ", 'c', '[" + l3 + "," + l1 + "]', '', '', 1, '#c')");
  // Marked as built-in, to show that the copy's role is an ordinary one, "dev:0", and that the
  // mark does not hinder deleting the whole template.
  Sql("INSERT INTO project_tpl_role (project_tpl_id, name, is_system, order_weight) VALUES (" + s + ", 'dev', 1, 1)");
  const std::string role = Query("SELECT id FROM project_tpl_role WHERE project_tpl_id = " + s);
  Sql("INSERT INTO project_tpl_role_relation (project_tpl_id, role_id, perm_key) VALUES (" + s + ", " + role +
      ", 'PermProjectView'), (" + s + ", " + role + ", 'PermAddIssue')");
  Sql("INSERT INTO project_tpl_filter (project_tpl_id, name, `key`, is_adv_query, order_weight) VALUES (" + s +
      ", 'f', 'F', 0, 1)");

  ApiResponse copied = T("POST", "admin/template/copy/" + s,
                         R"({"name":"Copy","description":"mine","category_id":)" + S(category_) + "}");
  ASSERT_EQ(copied.ret(), 200) << copied.body;
  const std::string c = S(Id(copied));
  // The empty place between the last two bars is short_description. It is an empty text and not
  // NULL, since CONCAT_WS would drop a NULL together with its bar.
  EXPECT_EQ(Column(Id(copied), "CONCAT_WS('|', name, description, project_view, short_description, is_system)"),
            "Copy|mine|board||0");
  EXPECT_EQ(Count("project_tpl_module", "project_tpl_id = " + c), 2);
  EXPECT_EQ(Count("project_tpl_label", "project_tpl_id = " + c), 3);
  EXPECT_EQ(Count("project_tpl_filter", "project_tpl_id = " + c), 1);
  EXPECT_EQ(Query("SELECT CONCAT(name, ':', is_system) FROM project_tpl_role WHERE project_tpl_id = " + c), "dev:0");
  // The join accepts only keys whose role belongs to the copy. If the copied rows still pointed at
  // the source's role, they would drop out and the result would be empty.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(x.perm_key ORDER BY x.perm_key) FROM project_tpl_role_relation x JOIN "
                  "project_tpl_role r ON r.id = x.role_id AND r.project_tpl_id = " + c + " WHERE x.project_tpl_id = " + c),
            "PermAddIssue,PermProjectView");
  // The copied category names the copied labels, in its order.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(l.name ORDER BY FIND_IN_SET(l.id, REPLACE(REPLACE(REPLACE(c.label_id_json, "
                  "'[', ''), ']', ''), ' ', ''))) FROM project_tpl_category_label c JOIN project_tpl_label l ON "
                  "JSON_CONTAINS(c.label_id_json, CAST(l.id AS CHAR)) AND l.project_tpl_id = " + c +
                  " WHERE c.project_tpl_id = " + c),
            "l3,l1");
  // Copying must add rows, not move them: the source keeps its own.
  EXPECT_EQ(Count("project_tpl_module", "project_tpl_id = " + s), 2);
  EXPECT_EQ(Count("project_tpl_role_relation", "project_tpl_id = " + s), 2);
  EXPECT_EQ(T("POST", "admin/template/copy/999999", R"({"name":"x","category_id":)" + S(category_) + "}").msg(),
            "The data was not found");

  // Deleting a template takes its rows with it, from either side.
  for (const auto& [path, id] : {std::pair{std::string("templates/"), s}, {std::string("admin/template/"), c}}) {
    ApiResponse deleted = T("DELETE", path + id);
    ASSERT_EQ(deleted.ret(), 200) << deleted.body;
    EXPECT_EQ(deleted.data(), 1);
    for (const char* table : {"project_template", "project_tpl_module", "project_tpl_label",
                              "project_tpl_category_label", "project_tpl_role", "project_tpl_role_relation",
                              "project_tpl_filter"}) {
      // The template's own table is searched by id, the tables of its parts by project_tpl_id.
      EXPECT_EQ(Count(table, std::string(table) == "project_template" ? "id = " + id : "project_tpl_id = " + id), 0)
          << table;
    }
    EXPECT_EQ(T("DELETE", path + id).msg(), "The data was not found");
  }
  EXPECT_EQ(Call("DELETE", "/api/v2/templates/1", ulla_).status, 401);
}

TEST_F(TemplateApi, AProjectGetsWhatTheChangedTemplateHolds) {
  const std::uint64_t tpl = NewTemplate("Living");
  const std::string id = S(tpl);
  ProjectFrom(tpl, "LIV1");  // reads the template, which the caches then hold
  // These four requests use different routes after the template has been read once. If one of them
  // left the cached template in place, the next project would get the old value of just that
  // setting.
  ASSERT_EQ(T("PATCH", "template/issue/" + id, R"({"project_view":"board","issue_view":"list","issue_workflow_id":"2"})").ret(), 200);
  ASSERT_EQ(T("PATCH", "admin/tpl/issue_type/" + id, R"({"issue_type_arr":["bug","task"]})").ret(), 200);
  ASSERT_EQ(T("POST", "admin/tpl/issue_type/default/" + id, R"({"default_issue_type_key":"bug"})").ret(), 200);
  ASSERT_EQ(T("POST", "admin/tpl/subsystem/" + id, R"({"sub_system_arr":["Issues"]})").ret(), 200);
  const std::uint64_t project = ProjectFrom(tpl, "LIV2");
  ASSERT_NE(project, 0u);
  // The values are compared on the project's own row, since the template's row would be right even
  // if a cached one had been used to create the project.
  EXPECT_EQ(Query("SELECT CONCAT_WS('|', project_view, issue_view, issue_workflow_id, issue_type_json, "
                  "default_issue_type_key, subsystem_json) FROM project_option WHERE project_id = " + S(project)),
            R"(board|list|2|["bug","task"]|bug|["Issues"])");

  // A copy carries the source's rows into the projects made from it.
  Sql("INSERT INTO project_tpl_module (project_tpl_id, name, order_weight) VALUES (" + id + ", 'core', 1)");
  // Module and role are inserted by SQL and then checked two steps on: from the source into the
  // copy, and from the copy into the project. Losing them at either step fails the checks below.
  Sql("INSERT INTO project_tpl_role (project_tpl_id, name, is_system, order_weight) VALUES (" + id + ", 'dev', 0, 1)");
  ApiResponse copy = T("POST", "admin/template/copy/" + id, R"({"name":"Copy","category_id":)" + S(category_) + "}");
  ASSERT_EQ(copy.ret(), 200) << copy.body;
  const std::uint64_t from_copy = ProjectFrom(Id(copy), "LIV3");
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(name) FROM project_module WHERE project_id = " + S(from_copy)), "core");
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(name) FROM project_role WHERE project_id = " + S(from_copy)), "dev");
  // The choice of subsystems was made on the source, so it too has to pass through the copy.
  EXPECT_EQ(Query("SELECT subsystem_json FROM project_option WHERE project_id = " + S(from_copy)), R"(["Issues"])");
}

}  // namespace
}  // namespace morvane::test
