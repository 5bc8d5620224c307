// A project's life over HTTP from both sides: archive and recovery, clones
// with their parts written whole (the labels of a cloned category naming the
// copies, the roles' keys and the options that let the members in), taken
// names and keys, invalid keys, missing projects, the options and issue
// counts, and the administration area's list, change and deletion.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Two callers are kept apart: rae, a member of the source project with the full set of project
// keys, and sam, who joins no project and holds one global key for the administration routes.
class ProjectLifecycleApi : public ApiTest {
 protected:
  void SetUp() override {
    // The macro leaves this function if the base set-up failed, so no project or user is added to
    // an unprepared fixture.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    project_ = AddProject("Source", "SRC");
    rae_ = AddUser("rae");
    AddMember(rae_, project_.ID, AllProjectKeys());
    rae_token_ = SignIn("rae");
    model::User sam = AddUser("sam");
    // The key is granted before sam signs in, so the right is in place when the token is issued.
    GrantGlobalKeys(sam, {"perm_global_manage_project"});
    admin_token_ = SignIn("sam");
  }
  // Paths are given without the common prefix: U("GET", "projects/7") requests /api/v2/projects/7
  // as rae.
  ApiResponse U(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/" + path, rae_token_, body);
  }
  ApiResponse A(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/admin/" + path, admin_token_, body);
  }
  static std::string S(std::uint64_t id) { return std::to_string(id); }
  // The column may be an SQL expression, so one call can check several columns joined into one
  // text.
  std::string Of(std::uint64_t project, const std::string& column) {
    return Query("SELECT " + column + " FROM project WHERE id = " + S(project));
  }
  // The count is returned as text; compare it with "0" or with another count, not with a number.
  std::string Count(const std::string& table, std::uint64_t project) {
    return Query("SELECT COUNT(*) FROM " + table + " WHERE project_id = " + S(project));
  }

  model::Project project_;
  model::User rae_;
  std::string rae_token_, admin_token_;
};

TEST_F(ProjectLifecycleApi, ArchiveAndRecover) {
  const std::string path = "projects/" + S(project_.ID);
  // The order of these steps matters, as each starts from the state the last one left. Repeating a
  // step is refused and not passed over silently.
  ASSERT_EQ(U("PATCH", path + "/archive").ret(), 200);
  EXPECT_EQ(Of(project_.ID, "archived"), "1");
  EXPECT_EQ(U("PATCH", path + "/archive").msg(), "The project is already archived");
  ASSERT_EQ(U("PATCH", path + "/recover").ret(), 200);
  EXPECT_EQ(Of(project_.ID, "archived"), "2");
  EXPECT_EQ(U("PATCH", path + "/recover").msg(), "The project is not archived");
  // The same from the administration area.
  ASSERT_EQ(A("PATCH", "project/" + S(project_.ID) + "/archive").ret(), 200);
  EXPECT_EQ(A("PATCH", "project/" + S(project_.ID) + "/archive").msg(), "The project is already archived");
  ASSERT_EQ(A("PATCH", "project/" + S(project_.ID) + "/recover").ret(), 200);
  EXPECT_EQ(A("PATCH", "project/999999/archive").msg(), "The data was not found");
  // A missing project, reached by a caller with a global right, is missing on the signed-in side too.
  const std::string admin = SignIn(kAdminName);
  for (const char* route : {"archive", "recover"})
    EXPECT_EQ(Call("PATCH", std::string("/api/v2/projects/999999/") + route, admin).msg(), "The data was not found")
        << route;
  // Name and key are both free and valid, so the missing project is the only reason left to
  // refuse.
  EXPECT_EQ(Call("POST", "/api/v2/projects/999999/clone", admin, R"({"name":"N","key":"NK"})").msg(),
            "The data was not found");
  // A member without the key to manage the project is refused.
  model::User tom = AddUser("tom");
  AddMember(tom, project_.ID, {"PermProjectView"});
  // Tom is a member and may view the project, which shows that membership alone does not allow
  // archiving.
  EXPECT_EQ(Call("PATCH", "/api/v2/" + path + "/archive", SignIn("tom")).status, 401);
}

TEST_F(ProjectLifecycleApi, CloneCopiesWhatItIsAsked) {
  // The template gave the source labels, label categories and modules.
  const std::string members = Count("project_user_role", project_.ID);
  const std::string roles = Count("project_role", project_.ID);
  const std::string labels = Count("project_label", project_.ID);
  const std::string modules = Count("project_module", project_.ID);
  // If the source had none of these, the counts of the copy would agree without anything having
  // been copied.
  ASSERT_NE(labels, "0");
  ASSERT_NE(modules, "0");
  ASSERT_NE(Count("project_category_label", project_.ID), "0");
  // The project area's copy keeps the source's issue count and starts with no done, undone or closed issues.
  Sql("UPDATE project SET count = 7, done_count = 3, un_done_count = 4, closed_count = 2 WHERE id = " + S(project_.ID));

  // Only the labels are asked for. Members, roles, role keys and options must come along without a
  // flag, and the modules must stay behind.
  ApiResponse r = U("POST", "projects/" + S(project_.ID) + "/clone",
                    R"({"name":"Copy","key":"COPY","is_clone_label":1})");
  ASSERT_EQ(r.ret(), 200) << r.body;
  const std::uint64_t copy = r.data().at("id").to_number<std::uint64_t>();
  // In the order of the columns: the copy is live, keeps the count of 7, has its three other
  // counters reset from 3, 4 and 2 to 0, and has leader_id 1.
  EXPECT_EQ(Of(copy, "CONCAT_WS('|', archived, count, done_count, un_done_count, closed_count, leader_id)"),
            "2|7|0|0|0|1");
  EXPECT_EQ(r.data().at("count"), 7) << r.body;
  EXPECT_EQ(Count("project_user_role", copy), members);
  EXPECT_EQ(Count("project_role", copy), roles);
  EXPECT_EQ(Count("project_label", copy), labels);
  EXPECT_EQ(Count("project_module", copy), "0");
  // The roles keep their permission keys and the project its options: the
  // source's members work in the copy.
  EXPECT_EQ(Count("project_role_relation", copy), Count("project_role_relation", project_.ID));
  EXPECT_EQ(Query("SELECT issue_type_json FROM project_option WHERE project_id = " + S(copy)),
            Query("SELECT issue_type_json FROM project_option WHERE project_id = " + S(project_.ID)));
  // The test does not add rae to the copy. She gets in only if her membership row points to the
  // copied role and that role has its keys.
  ApiResponse view = U("GET", "projects/" + S(copy));
  EXPECT_EQ(view.ret(), 200) << view.body;
  ApiResponse option = U("GET", "project/option/" + S(copy));
  ASSERT_EQ(option.ret(), 200) << option.body;
  // The option row has to carry the copy's id; a row copied unchanged would still name the source.
  EXPECT_EQ(option.data().at("project_id").to_number<std::uint64_t>(), copy);
  // Every label a copied category names is a label of the copy.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_category_label c, JSON_TABLE(c.label_id_arr, '$[*]' COLUMNS (id INT "
                  "PATH '$')) j WHERE c.project_id = " + S(copy) +
                  " AND j.id NOT IN (SELECT id FROM project_label WHERE project_id = " + S(copy) + ")"),
            "0");
  // JSON_TABLE turns each id in an array into a row, so [4,5] gives two. The check above would
  // also pass if the copied arrays were empty; this one rules that out.
  EXPECT_NE(Query("SELECT COUNT(*) FROM project_category_label c, JSON_TABLE(c.label_id_arr, '$[*]' COLUMNS (id INT "
                  "PATH '$')) j WHERE c.project_id = " + S(copy)),
            "0");

  // Name and key taken: both said, the name first; nothing is created.
  const std::string projects = Query("SELECT COUNT(*) FROM project");
  ApiResponse both = U("POST", "projects/" + S(project_.ID) + "/clone", R"({"name":"Copy","key":"COPY"})");
  EXPECT_EQ(both.msg(), "The project name is already in use");
  // The message names one problem only, while the data has an entry for each field at fault, so a
  // form can mark both.
  EXPECT_TRUE(both.data().as_object().contains("name") && both.data().as_object().contains("key")) << both.body;
  EXPECT_EQ(U("POST", "projects/" + S(project_.ID) + "/clone", R"({"name":"Free","key":"COPY"})").msg(),
            "The project key is already in use");
  // An empty or missing name counts as taken, as the administration area's clone says.
  for (const char* body : {R"({"name":"","key":"FREE"})", R"({"key":"FREE"})"}) {
    ApiResponse nameless = U("POST", "projects/" + S(project_.ID) + "/clone", body);
    EXPECT_EQ(nameless.msg(), "The project name is already in use") << body;
    // The whole object is compared, which also shows that the free key is not reported.
    EXPECT_EQ(nameless.data(), boost::json::parse(R"({"name":"The project name is already in use"})")) << nameless.body;
  }
  // A key that no project may have is refused as such, even when the name is taken.
  for (const char* body : {R"({"name":"Free","key":"no key!"})", R"({"name":"Copy","key":""})"})
    EXPECT_EQ(U("POST", "projects/" + S(project_.ID) + "/clone", body).msg(), "Invalid parameter: key") << body;
  // The count was taken before the refused clones, so a single row left by one of them would show
  // here.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project"), projects);

  // The administration area's clone starts archived, with a detail row, and takes the module.
  ApiResponse admin = A("POST", "project/" + S(project_.ID) + "/clone", R"({"name":"Admin copy","key":"ACOPY","is_clone_module":1})");
  ASSERT_EQ(admin.ret(), 200) << admin.body;
  const std::uint64_t acopy = admin.data().at("id").to_number<std::uint64_t>();
  // Unlike the copy made in the project area, this one does not keep the source's count of 7.
  EXPECT_EQ(Of(acopy, "CONCAT(archived, '|', count, '|', done_count)"), "1|0|0");
  EXPECT_EQ(Count("project_extra", acopy), "1");
  // This time only the modules are asked for, the reverse of the first clone, so the two flags are
  // shown to work separately.
  EXPECT_EQ(Count("project_module", acopy), modules);
  EXPECT_EQ(Count("project_label", acopy), "0");
  EXPECT_EQ(A("POST", "project/" + S(project_.ID) + "/clone", R"({"name":"","key":"ZZ"})").msg(),
            "The project name is already in use");
  EXPECT_EQ(A("POST", "project/" + S(project_.ID) + "/clone", R"({"name":"Zed","key":""})").msg(),
            "Invalid parameter: key");
  // ACOPY belongs to an archived project, so archiving does not free a key for use.
  EXPECT_EQ(A("POST", "project/" + S(project_.ID) + "/clone", R"({"name":"Zed","key":"ACOPY"})").msg(),
            "The project key is already in use");
}

TEST_F(ProjectLifecycleApi, OptionsCountsAndExistence) {
  model::Project other = AddProject("Other", "OTH");
  // The other project's options are remembered so that a change to the source's can be shown to
  // touch one row only.
  const std::string other_row = Query("SELECT issue_type_json FROM project_option WHERE project_id = " + S(other.ID));
  ApiResponse got = U("GET", "project/option/" + S(project_.ID));
  ASSERT_EQ(got.ret(), 200) << got.body;
  EXPECT_EQ(got.data().at("project_id").to_number<std::uint64_t>(), project_.ID);

  ApiResponse none = U("PATCH", "project/option/" + S(project_.ID), R"({"nearby_due_tip_time":5})");
  ASSERT_EQ(none.ret(), 200);
  // nearby_due_tip_time is not accepted by this route. Such a key is dropped without an error, and
  // the empty answer is the only sign that nothing was written.
  EXPECT_TRUE(none.data().as_object().empty());
  ApiResponse set = U("PATCH", "project/option/" + S(project_.ID), R"({"issue_type_json":["bug","task"]})");
  ASSERT_EQ(set.ret(), 200) << set.body;
  EXPECT_EQ(set.data().at("issue_type_json").as_array().size(), 2u);
  // The length is compared and not the stored text, whose spacing is up to the database.
  EXPECT_EQ(Query("SELECT JSON_LENGTH(issue_type_json) FROM project_option WHERE project_id = " + S(project_.ID)), "2");
  EXPECT_EQ(Query("SELECT issue_type_json FROM project_option WHERE project_id = " + S(other.ID)), other_row);

  ApiResponse stats = U("GET", "project/statistic/" + S(project_.ID));
  ASSERT_EQ(stats.ret(), 200) << stats.body;
  EXPECT_EQ(stats.data().at("count").to_number<std::int64_t>(), 0);

  // These routes answer with a bare boolean as the data, so a taken key is a normal answer and not
  // an error.
  EXPECT_TRUE(U("GET", "projects/key/exist/SRC").data().as_bool());
  EXPECT_FALSE(U("GET", "projects/key/exist/NOPE").data().as_bool());
  EXPECT_TRUE(U("GET", "projects/name/exist/Source").data().as_bool());
  EXPECT_TRUE(A("GET", "project/key/exist/SRC").data().as_bool());
  EXPECT_FALSE(A("GET", "project/name/exist/Nope").data().as_bool());
}

TEST_F(ProjectLifecycleApi, AdministrationListChangeAndDelete) {
  // The state is set in the table, so this test does not depend on the archive route.
  Sql("UPDATE project SET archived = 1 WHERE id = " + S(project_.ID));
  ApiResponse archived = A("GET", "projects?archived_arr_str=1");
  ASSERT_EQ(archived.ret(), 200) << archived.body;
  ASSERT_EQ(archived.data().at("list").as_array().size(), 1u);
  EXPECT_EQ(archived.data().at("list").as_array()[0].at("id").to_number<std::uint64_t>(), project_.ID);
  // The states are read as a comma-separated list. Only a lower bound is checked, because live
  // projects are included as well.
  EXPECT_GE(A("GET", "projects?archived_arr_str=1,2").data().at("list").as_array().size(), 1u);

  ApiResponse one = A("GET", "project/" + S(project_.ID));
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("key").as_string(), "SRC");

  model::Project other = AddProject("Taken", "TAKEN");
  // The second project is created only to hold this name.
  EXPECT_EQ(A("PATCH", "project/" + S(project_.ID), R"({"name":"Taken"})").msg(), "The project name is already in use");
  ApiResponse only_key = A("PATCH", "project/" + S(project_.ID), R"({"key":"NEW"})");
  ASSERT_EQ(only_key.ret(), 200);
  // The key cannot be changed afterwards: it is dropped, and with no other field in the request
  // the answer is empty.
  EXPECT_TRUE(only_key.data().as_object().empty());
  // The name is the project's own and therefore accepted. A detail without an editor type is
  // stored as wysiwyg.
  ASSERT_EQ(A("PATCH", "project/" + S(project_.ID), R"({"name":"Source","detail":"hello"})").ret(), 200);
  EXPECT_EQ(Query("SELECT CONCAT(detail, '|', detail_editor_type) FROM project_extra WHERE project_id = " +
                  S(project_.ID)),
            "hello|wysiwyg");
  // Checked after both changes, to see that the dropped key was not written by either.
  EXPECT_EQ(Of(project_.ID, "`key`"), "SRC");

  const std::string org = Query("SELECT id FROM org WHERE path = 'default'");
  ApiResponse added = A("POST", "project", R"({"org_id":)" + org + R"(,"tpl_id":1,"name":"Made","key":"MADE"})");
  ASSERT_EQ(added.ret(), 200) << added.body;
  EXPECT_EQ(added.data().at("key").as_string(), "MADE");
  // A project created here starts live, whereas a clone made in the same area starts archived.
  EXPECT_EQ(Of(added.data().at("id").to_number<std::uint64_t>(), "archived"), "2");
  // The name is new this time, so the refusal comes from the key.
  ApiResponse again = A("POST", "project", R"({"org_id":)" + org + R"(,"tpl_id":1,"name":"Made 2","key":"MADE"})");
  EXPECT_EQ(again.ret(), 500) << again.body;

  ApiResponse gone = A("DELETE", "project/" + S(other.ID));
  ASSERT_EQ(gone.ret(), 200) << gone.body;
  EXPECT_EQ(gone.msg(), "ok");
  // Deletion must also remove the rows the project owns; roles and options are checked as two
  // examples.
  EXPECT_EQ(Count("project_role", other.ID), "0");
  EXPECT_EQ(Count("project_option", other.ID), "0");
  // A repeated deletion is reported as missing and does not count as a success.
  EXPECT_EQ(A("DELETE", "project/" + S(other.ID)).msg(), "The data was not found");
}

}  // namespace
}  // namespace morvane::test
