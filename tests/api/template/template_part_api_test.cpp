// The modules, labels, label categories and roles of project templates over
// HTTP, from the signed-in side and the administration area: lists,
// additions, changes that write only what was given, deletions that take a
// role's keys with it and close the gap in the order, drags within one
// template, and what a project created from the changed template gets.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Checks the rows that hang on a template through the two sets of routes they have, "template/"
// for the signed-in side and "admin/tpl/" for the administration area. Both work on the same
// tables, so the tests often add a row on one side and change, list or delete it on the other.
// SetUp makes two templates: tpl_ holds the rows under test, and other_ shows that lists, drags
// and changes stay within one template. Add creates a row over HTTP, and Order and Perms read the
// result back as short strings that show order, weights and duplicates together.
class TemplatePartApi : public ApiTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    model::User tess = AddUser("tess");
    GrantGlobalKeys(tess, {"perm_global_manage_project"});
    tess_ = SignIn("tess");
    AddUser("ulla");
    ulla_ = SignIn("ulla");
    // NewTemplate sends its request as tess_, so the templates come after the sign-in. A failure
    // there is recorded without ending SetUp and leaves the id at 0.
    tpl_ = NewTemplate("Parts");
    other_ = NewTemplate("Other");
  }

  ApiResponse T(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/" + path, tess_, body);
  }
  static std::uint64_t Id(const ApiResponse& r) { return r.data().at("id").to_number<std::uint64_t>(); }
  static std::string S(std::uint64_t id) { return std::to_string(id); }
  std::uint64_t NewTemplate(const std::string& name) {
    // Category 1 is not created here, so it has to be among the seeded rows.
    ApiResponse r = T("POST", "admin/template", R"({"name":")" + name + R"(","category_id":1})");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? Id(r) : 0;
  }
  // Adds a row through the route of `side` ("template/" or "admin/tpl/").
  std::uint64_t Add(const std::string& side, const std::string& kind, std::uint64_t tpl, const std::string& name,
                    const std::string& more = "") {
    // `more` is raw JSON members without a leading comma. Add("template/", "label", 7, "bug",
    // R"("color":"#f00")") posts {"name":"bug","project_tpl_id":7,"color":"#f00"} to
    // template/label.
    ApiResponse r = T("POST", side + kind,
                      R"({"name":")" + name + R"(","project_tpl_id":)" + S(tpl) + (more.empty() ? "" : "," + more) + "}");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? Id(r) : 0;
  }
  std::string Q(const std::string& sql) { return Query(sql); }
  // "name weight, ..." of a template's rows of a table, by weight.
  std::string Order(const std::string& table, std::uint64_t tpl) {
    // GROUP_CONCAT gives NULL when there is no row, which IFNULL turns into an empty string. Rows
    // of equal weight follow their id, so the text is the same on each run.
    return Q("SELECT IFNULL(GROUP_CONCAT(name, order_weight ORDER BY order_weight, id), '') FROM " + table +
             " WHERE project_tpl_id = " + S(tpl));
  }
  std::string Perms(std::uint64_t role) {
    // Duplicates are not removed, so a key stored twice for a role would appear twice in the
    // string.
    return Q("SELECT IFNULL(GROUP_CONCAT(perm_key ORDER BY perm_key), '') FROM project_tpl_role_relation WHERE "
             "role_id = " + S(role));
  }

  std::string tess_, ulla_;
  std::uint64_t tpl_ = 0, other_ = 0;
};

TEST_F(TemplatePartApi, ListsOfATemplate) {
  const std::string t = S(tpl_);
  // "b" is added before "a", so a list sorted by name would be noticed. The row "x" in the other
  // template must not raise the size above 2.
  Add("template/", "module", tpl_, "b");
  Add("admin/tpl/", "module", tpl_, "a");
  Add("template/", "module", other_, "x");
  for (std::string path : {"template/modules/", "admin/tpl/modules/"}) {
    SCOPED_TRACE(path);
    // The signed-in list is read by ulla, who has no global key; the administration list is read
    // by tess.
    ApiResponse r = Call("GET", "/api/v2/" + path + t, path[0] == 'a' ? tess_ : ulla_);
    ASSERT_EQ(r.ret(), 200) << r.body;
    ASSERT_EQ(r.data().as_array().size(), 2u);
    EXPECT_EQ(r.data().as_array()[0].at("name"), "b");  // added first, first in the list
    EXPECT_EQ(T("GET", path + "abc").msg(), "Invalid parameter");
    EXPECT_EQ(T("GET", path + "0").msg(), "Invalid parameter");
    EXPECT_EQ(T("GET", path + "999999").msg(), "The data was not found");
  }
  for (std::string path : {"template/roles/", "admin/tpl/roles/"}) {
    ApiResponse none = T("GET", path + t);
    ASSERT_EQ(none.ret(), 200) << none.body;
    // A template without roles answers null, while the lists of labels and label categories below
    // answer an empty array.
    EXPECT_TRUE(none.data().is_null()) << path;
    EXPECT_EQ(T("GET", path + "999999").msg(), "The data was not found");
  }
  for (std::string path : {"template/labels/", "admin/tpl/labels/", "template/categories/",
                                  "admin/tpl/categories/"}) {
    EXPECT_EQ(boost::json::serialize(T("GET", path + t).data()), "[]") << path;
  }
}

TEST_F(TemplatePartApi, AdditionsGoToTheEndAndNameTheirTemplate) {
  const std::uint64_t first = Add("admin/tpl/", "label", tpl_, "one", R"("color":"#111","description":"d")");
  const std::uint64_t second = Add("template/", "label", tpl_, "two");
  EXPECT_EQ(Order("project_tpl_label", tpl_), "one1,two2");
  // Deleting the first label moves the second from 2 to 1, although the two were added from
  // different sides.
  ASSERT_EQ(T("DELETE", "admin/tpl/label/" + S(first)).ret(), 200);
  EXPECT_EQ(Order("project_tpl_label", tpl_), "two1");
  (void)second;

  struct Refused {
    const char* body;
    const char* msg_start;
  } refused[] = {
      {R"({"project_tpl_id":1})", "Invalid parameter:"},
      {R"({"name":"x","project_tpl_id":0})", "Invalid parameter:"},
      {R"({"name":"x","project_tpl_id":999999})", "The data was not found"},
      {R"({"name":"x","project_tpl_id":1,"color":"#012345678901234567890"})", "Invalid parameter:"},
  };
  // Each body goes to both routes and must fail alike: no name, a template id of 0, an unknown
  // template, and a colour of 22 characters.
  for (const auto& r : refused) {
    for (std::string path : {"template/label", "admin/tpl/label"}) {
      ApiResponse answer = T("POST", path, r.body);
      EXPECT_EQ(answer.ret(), 500) << path << " " << r.body;
      EXPECT_TRUE(answer.msg().starts_with(r.msg_start)) << answer.body;
    }
  }
  // A role's name must fit the projects' role names.
  EXPECT_TRUE(T("POST", "template/role", R"({"name":")" + std::string(41, 'r') + R"(","project_tpl_id":)" + S(tpl_) + "}")
                  .msg()
                  .starts_with("Invalid parameter:"));
  EXPECT_EQ(Call("POST", "/api/v2/template/label", ulla_, R"({"name":"x","project_tpl_id":1})").status, 401);
  EXPECT_EQ(Call("POST", "/api/v2/admin/tpl/label", ulla_, R"({"name":"x","project_tpl_id":1})").status, 401);
  EXPECT_EQ(Order("project_tpl_label", tpl_), "two1");
}

TEST_F(TemplatePartApi, RolesCarryTheirKeys) {
  ApiResponse added = T("POST", "template/role", R"({"name":"dev","project_tpl_id":)" + S(tpl_) +
                                                     R"(,"perm_key_arr":["PermAddIssue","PermAddIssue","PermProjectView"]})");
  ASSERT_EQ(added.ret(), 200) << added.body;
  const std::uint64_t role = Id(added);
  // "PermAddIssue" was sent twice and counts once, in the answer as well as in the table.
  EXPECT_EQ(added.data().at("perms").as_array().size(), 2u);
  EXPECT_EQ(Perms(role), "PermAddIssue,PermProjectView");
  ApiResponse bare = T("POST", "admin/tpl/role", R"({"name":"guest","project_tpl_id":)" + S(tpl_) + "}");
  // Without keys the answer has an empty list, not null.
  EXPECT_EQ(boost::json::serialize(bare.data().at("perms")), "[]");

  // A change without keys keeps them, from either side.
  ASSERT_EQ(T("PATCH", "template/role/" + S(role), R"({"description":"writes"})").ret(), 200);
  // The administration change has to name the row and its template again but says nothing about
  // keys. Leaving them out must not be taken as an empty list, which would clear them.
  ASSERT_EQ(T("PATCH", "admin/tpl/role/" + S(role), R"({"name":"developer","project_tpl_id":)" + S(tpl_) + "}").ret(), 200);
  EXPECT_EQ(Perms(role), "PermAddIssue,PermProjectView");
  // The description comes from the signed-in change before it; the administration change, which
  // did not give one, must leave it in place.
  EXPECT_EQ(Q("SELECT CONCAT(name, ':', description) FROM project_tpl_role WHERE id = " + S(role)), "developer:writes");
  // The signed-in side takes the keys as the JSON text of a list, or as a list.
  ApiResponse one = T("PATCH", "template/role/" + S(role), R"({"perm_keys":"[\"PermReport\"]"})");
  ASSERT_EQ(one.ret(), 200) << one.body;
  // The answer lists the role's own columns that were written. Keys are kept in the relation
  // table, so the object is empty even though they did change.
  EXPECT_EQ(boost::json::serialize(one.data()), "{}");
  // The list given replaces the old one: the two earlier keys are gone, not joined by the new one.
  EXPECT_EQ(Perms(role), "PermReport");
  ASSERT_EQ(T("PATCH", "template/role/" + S(role), R"({"perm_key_arr":["PermDocument"]})").ret(), 200);
  EXPECT_EQ(Perms(role), "PermDocument");
  // Keys that do not read as a list change nothing.
  for (const char* body : {R"({"perm_keys":"PermReport"})", R"({"perm_keys":[1]})"}) {
    EXPECT_TRUE(T("PATCH", "template/role/" + S(role), body).msg().starts_with("Invalid parameter")) << body;
  }
  EXPECT_EQ(Perms(role), "PermDocument");
  // An empty list leaves none.
  ASSERT_EQ(T("PATCH", "admin/tpl/role/" + S(role), R"({"name":"dev","project_tpl_id":)" + S(tpl_) +
                                                      R"(,"perm_key_arr":[]})").ret(), 200);
  // An empty list was given this time, which clears the keys, unlike the earlier change that left
  // the list out.
  EXPECT_EQ(Perms(role), "");

  // Deleting a role takes its keys with it.
  ASSERT_EQ(T("PATCH", "template/role/" + S(role), R"({"perm_key_arr":["PermAddIssue"]})").ret(), 200);
  ASSERT_EQ(T("DELETE", "template/role/" + S(role)).ret(), 200);
  // Searched by role_id, since the role's row is gone and a join with it would hide keys left
  // behind.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_role_relation WHERE role_id = " + S(role)), "0");
  // Built-in roles stay in the administration area.
  Sql("UPDATE project_tpl_role SET is_system = 1 WHERE id = " + S(Id(bare)));
  // The mark was set by SQL just above, as the role was added as an ordinary one. The refusal must
  // leave the row, which the next line checks.
  EXPECT_EQ(T("DELETE", "admin/tpl/role/" + S(Id(bare))).msg(), "Built-in data cannot be changed or deleted");
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_role WHERE id = " + S(Id(bare))), "1");
}

TEST_F(TemplatePartApi, ChangesWriteWhatWasGiven) {
  const std::uint64_t label = Add("template/", "label", tpl_, "bug", R"("color":"#f00","description":"broken")");
  // Only name and template: description and colour stay.
  ApiResponse named = T("PATCH", "admin/tpl/label/" + S(label), R"({"name":"defect","project_tpl_id":)" + S(tpl_) + "}");
  ASSERT_EQ(named.ret(), 200) << named.body;
  EXPECT_EQ(Q("SELECT CONCAT_WS('|', name, color, description) FROM project_tpl_label WHERE id = " + S(label)),
            "defect|#f00|broken");
  // Keys that a label does not take change nothing.
  ApiResponse ignored = T("PATCH", "template/label/" + S(label), R"({"background_color":"#fff","order_weight":9})");
  ASSERT_EQ(ignored.ret(), 200) << ignored.body;
  EXPECT_EQ(boost::json::serialize(ignored.data()), "{}");
  // The empty part before the bar is background_color, still an empty text. The weight is 1
  // because this is the template's only label, not the 9 that was sent.
  EXPECT_EQ(Q("SELECT CONCAT_WS('|', background_color, order_weight) FROM project_tpl_label WHERE id = " + S(label)),
            "|1");
  ApiResponse colour = T("PATCH", "template/label/" + S(label), R"({"color":"#0f0"})");
  EXPECT_EQ(boost::json::serialize(colour.data()), R"({"color":"#0f0"})");
  // The admin change still names the row's template and a name.
  EXPECT_TRUE(T("PATCH", "admin/tpl/label/" + S(label), R"({"color":"#00f"})").msg().starts_with("Invalid parameter:"));
  EXPECT_EQ(T("PATCH", "template/label/999999", R"({"name":"x"})").msg(), "The data was not found");
  EXPECT_EQ(T("PATCH", "template/label/abc", R"({"name":"x"})").msg(), "Invalid parameter");
  EXPECT_TRUE(T("PATCH", "template/label/" + S(label), R"({"name":5})").msg().starts_with("Invalid parameter:"));
  // "#0f0" is from the last accepted change; neither the refused "#00f" nor the numeric name got
  // through.
  EXPECT_EQ(Q("SELECT CONCAT_WS('|', name, color) FROM project_tpl_label WHERE id = " + S(label)), "defect|#0f0");
}

TEST_F(TemplatePartApi, CategoriesNameLabelsOfTheirTemplate) {
  // l1 gets the lower id but is named second in the category, so a list sorted by id would be
  // noticed.
  const std::uint64_t l1 = Add("template/", "label", tpl_, "l1");
  const std::uint64_t l3 = Add("template/", "label", tpl_, "l3");
  ApiResponse added = T("POST", "admin/tpl/category",
                        R"({"name":"c","project_tpl_id":)" + S(tpl_) + R"(,"label_id_arr":[)" + S(l3) + "," + S(l1) + "]}");
  ASSERT_EQ(added.ret(), 200) << added.body;
  const std::uint64_t category = Id(added);
  // Stored as JSON text in the order given, without spaces.
  EXPECT_EQ(Q("SELECT label_id_json FROM project_tpl_category_label WHERE id = " + S(category)),
            "[" + S(l3) + "," + S(l1) + "]");
  ApiResponse listed = T("GET", "admin/tpl/categories/" + S(tpl_));
  ASSERT_EQ(listed.ret(), 200) << listed.body;
  const auto& labels = listed.data().as_array()[0].at("label_arr").as_array();
  ASSERT_EQ(labels.size(), 2u);
  // The administration list turns the stored ids into label rows under label_arr, again in the
  // stored order. The signed-in list leaves that field out.
  EXPECT_EQ(labels[0].at("name"), "l3");
  EXPECT_FALSE(T("GET", "template/categories/" + S(tpl_)).data().as_array()[0].as_object().contains("label_arr"));

  ApiResponse relabelled = T("PATCH", "template/category/" + S(category), R"({"label_id_arr":[)" + S(l1) + "]}");
  ASSERT_EQ(relabelled.ret(), 200) << relabelled.body;
  // The new list replaces the old one, so l3 is gone.
  EXPECT_EQ(Q("SELECT label_id_json FROM project_tpl_category_label WHERE id = " + S(category)), "[" + S(l1) + "]");
  ApiResponse admin = T("PATCH", "admin/tpl/category/" + S(category),
                        R"({"name":"c2","project_tpl_id":)" + S(tpl_) + R"(,"label_id_arr":[)" + S(l3) + "]}");
  ASSERT_EQ(admin.ret(), 200) << admin.body;
  EXPECT_EQ(boost::json::value_to<std::string>(admin.data().at("label_id_json")), "[" + S(l3) + "]");
  // A label list that names no label, or is no list, changes nothing.
  EXPECT_EQ(T("PATCH", "template/category/" + S(category), R"({"label_id_arr":[999999]})").msg(), "The data was not found");
  EXPECT_TRUE(T("PATCH", "template/category/" + S(category), R"({"label_id_arr":"x"})").msg().starts_with("Invalid parameter"));
  // Name and labels are both still those of the last accepted change.
  EXPECT_EQ(Q("SELECT CONCAT(name, label_id_json) FROM project_tpl_category_label WHERE id = " + S(category)),
            "c2[" + S(l3) + "]");
  ApiResponse none = T("POST", "template/category", R"({"name":"e","project_tpl_id":)" + S(tpl_) + "}");
  // A category added without labels stores an empty list. In the administration list its label_arr
  // is null, not an empty array; it is entry 1 because it was added second.
  EXPECT_EQ(none.data().at("label_id_json"), "[]");
  EXPECT_TRUE(T("GET", "admin/tpl/categories/" + S(tpl_)).data().as_array()[1].at("label_arr").is_null());
}

TEST_F(TemplatePartApi, DeletionsAnswerAsEachSideDoes) {
  const std::uint64_t module = Add("template/", "module", tpl_, "m");
  // The two sides word this differently by one space after the colon. The texts are compared in
  // full, so both spellings are part of what callers get.
  EXPECT_EQ(T("DELETE", "template/module/999999").msg(), "Server error:record not found");
  EXPECT_EQ(T("DELETE", "admin/tpl/module/999999").msg(), "Server error: record not found");
  // An id of 0 is refused as a parameter for a label, while for a category it goes on to the
  // search and ends as a record not found.
  EXPECT_EQ(T("DELETE", "template/label/0").msg(), "Invalid parameter");
  EXPECT_EQ(T("DELETE", "template/category/0").msg(), "Server error:record not found");
  EXPECT_EQ(T("DELETE", "admin/tpl/module/0").msg(), "Invalid parameter");
  // The refused request must leave the row, or the deletion right after it would not succeed.
  EXPECT_EQ(Call("DELETE", "/api/v2/template/module/" + S(module), ulla_).status, 401);
  ApiResponse deleted = T("DELETE", "template/module/" + S(module));
  ASSERT_EQ(deleted.ret(), 200) << deleted.body;
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_module WHERE id = " + S(module)), "0");
}

TEST_F(TemplatePartApi, DragsStayWithinTheTemplate) {
  std::map<std::string, std::uint64_t> ids;
  for (const char* name : {"a", "b", "c", "d", "e"}) ids[name] = Add("admin/tpl/", "module", tpl_, name);
  const std::uint64_t foreign = Add("admin/tpl/", "module", other_, "x");
  // The target is passed as text, so that the calls can also give 0, an unknown id or a row of the
  // other template. `moved` must be a key of ids: operator[] would add a missing name with id 0.
  auto drag = [&](const std::string& moved, const std::string& target) {
    return T("PATCH", "admin/tpl/module/drag/" + S(ids[moved]) + "/" + target);
  };
  ASSERT_EQ(Order("project_tpl_module", tpl_), "a1,b2,c3,d4,e5");
  // Moving up places the row behind its target, so "b" keeps 2.
  ASSERT_EQ(drag("e", S(ids["b"])).ret(), 200);  // 5 onto 2: 3, and 3, 4 move to 4, 5
  EXPECT_EQ(Order("project_tpl_module", tpl_), "a1,b2,e3,c4,d5");
  // Moving down takes the target's own weight, and the rows in between close up.
  ASSERT_EQ(drag("b", S(ids["d"])).ret(), 200);  // 2 onto 5: 5, and 3, 4, 5 move to 2, 3, 4
  EXPECT_EQ(Order("project_tpl_module", tpl_), "a1,e2,c3,d4,b5");
  ASSERT_EQ(drag("d", S(ids["d"])).ret(), 200);  // onto itself: nothing
  EXPECT_EQ(Order("project_tpl_module", tpl_), "a1,e2,c3,d4,b5");
  // A row of another template is no target.
  EXPECT_EQ(drag("a", S(foreign)).msg(), "The data was not found");
  EXPECT_EQ(drag("a", "999999").msg(), "The data was not found");
  EXPECT_EQ(Order("project_tpl_module", tpl_), "a1,e2,c3,d4,b5");
  EXPECT_EQ(Order("project_tpl_module", other_), "x1");
  // "c" leaves 3 for 0, and "a" and "e", which lay before it, go from 1 and 2 to 2 and 3. "d" and
  // "b" lay behind it and keep 4 and 5, so weight 1 stays empty.
  ASSERT_EQ(drag("c", "0").ret(), 200);  // first, at 0
  EXPECT_EQ(Order("project_tpl_module", tpl_), "c0,a2,e3,d4,b5");
  EXPECT_EQ(T("PATCH", "admin/tpl/module/drag/999999/0").msg(), "The data was not found");
  EXPECT_EQ(T("PATCH", "admin/tpl/module/drag/abc/0").msg(), "Invalid parameter");
  // A change does not move a row to another template.
  EXPECT_EQ(T("PATCH", "template/module/" + S(ids["a"]), R"({"project_tpl_id":)" + S(other_) + "}").msg(),
            "The data was not found");
  EXPECT_EQ(Order("project_tpl_module", other_), "x1");
}

TEST_F(TemplatePartApi, AProjectGetsTheRowsTheTemplateNowHolds) {
  const std::string org = Q("SELECT id FROM org WHERE path = 'default'");
  // Returns the id as text for use in SQL. After a failure it is "0", so that the queries still
  // run and find no rows of a real project.
  auto project = [&](const std::string& key) {
    ApiResponse r = T("POST", "projects",
                      R"({"org_id":)" + org + R"(,"tpl_id":)" + S(tpl_) + R"(,"name":"P )" + key + R"(","key":")" +
                          key + R"(","leader_id":1})");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? S(Id(r)) : std::string("0");
  };
  project("FIRST");  // the template's rows are read, and cached, once
  // From here additions, changes and deletions alternate between the two sides. Each of them has
  // to renew what the first project caused to be cached, or the second project gets the older
  // rows.
  const std::uint64_t core = Add("template/", "module", tpl_, "core");
  const std::uint64_t gone = Add("admin/tpl/", "module", tpl_, "gone");
  const std::uint64_t bug = Add("template/", "label", tpl_, "bug", R"("color":"#f00")");
  const std::uint64_t ui = Add("admin/tpl/", "label", tpl_, "ui");
  // Names "ui" before "bug", the reverse of the order in which they were added, so the order can
  // be followed into the project.
  Add("admin/tpl/", "category", tpl_, "kinds", R"("color":"#abc","label_id_arr":[)" + S(ui) + "," + S(bug) + "]");
  const std::uint64_t dev = Add("template/", "role", tpl_, "dev", R"("perm_key_arr":["PermAddIssue"])");
  ASSERT_EQ(T("PATCH", "template/label/" + S(bug), R"({"color":"#00f"})").ret(), 200);
  ASSERT_EQ(T("PATCH", "template/role/" + S(dev), R"({"perm_keys":"[\"PermAddIssue\",\"PermReport\"]"})").ret(), 200);
  ASSERT_EQ(T("DELETE", "admin/tpl/module/" + S(gone)).ret(), 200);
  ASSERT_EQ(T("PATCH", "template/module/" + S(core), R"({"name":"kernel"})").ret(), 200);

  const std::string p = project("SECOND");
  // One name only: "gone" was deleted, and "core" was renamed after it had been added.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(name) FROM project_module WHERE project_id = " + p), "kernel");
  // "bug" has its changed colour. "ui" stands alone because its colour is an empty text; a NULL
  // would make GROUP_CONCAT drop the row altogether.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(name, color ORDER BY name) FROM project_label WHERE project_id = " + p),
            "bug#00f,ui");
  // The inner query takes labels of the new project only, so the category's list must hold the ids
  // of the project's own labels; ids of the template's labels would not match. FIND_IN_SET sorts
  // by position in that list, ui at 1 and bug at 2.
  EXPECT_EQ(Q("SELECT CONCAT(c.name, c.color, ':', (SELECT GROUP_CONCAT(l.name ORDER BY FIND_IN_SET(l.id, "
              "REPLACE(REPLACE(c.label_id_arr, '[', ''), ']', ''))) FROM project_label l WHERE l.project_id = " + p +
              " AND JSON_CONTAINS(c.label_id_arr, CAST(l.id AS CHAR)))) FROM project_category_label c WHERE "
              "c.project_id = " + p),
            "kinds#abc:ui,bug");
  // The join goes through the project's own role, so both keys, including the one added by the
  // later change, must be attached to the new role.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(r.name, ':', x.perm_key ORDER BY x.perm_key) FROM project_role r JOIN "
              "project_role_relation x ON x.role_id = r.id WHERE r.project_id = " + p),
            "dev:PermAddIssue,dev:PermReport");
}

}  // namespace
}  // namespace morvane::test
