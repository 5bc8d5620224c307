// The roles of a project over HTTP: listed with members and permissions,
// added with keys of the catalogue only, changed (keys replaced only when
// given, seen by the next request's permission check), deleted with their
// keys and memberships, reordered, and users joining and leaving a role.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Drives the role routes as ada and watches the effect on vic, who starts with a single role in
// own_ that allows viewing only. SetUp looks up that role's id, so the tests can change or delete
// the role and then send requests with vic's unchanged token. NewRole creates further roles
// through A, Keys reads the stored permission keys by SQL, and VicManages tries a real write as
// vic to show what those keys allow.
class ProjectRoleApi : public ApiTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    ada_ = AddUser("ada");
    own_ = AddProject("Own", "OWN").ID;
    other_ = AddProject("Other", "OTH").ID;
    AddMember(ada_, own_, AllProjectKeys());
    AddMember(ada_, other_, AllProjectKeys());
    token_ = SignIn("ada");
    vic_ = AddUser("vic");
    AddMember(vic_, own_, {"PermProjectView"});
    viewer_ = SignIn("vic");
    // vic was added to one project only, so the query finds the role made for that membership.
    // With no row, stoull would throw and fail the set-up.
    vic_role_ = std::stoull(Query("SELECT role_id FROM project_user_role WHERE user_id = " + S(vic_.ID)));
  }
  static std::string S(std::uint64_t id) { return std::to_string(id); }
  ApiResponse A(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/project/roles/" + path, token_, body);
  }
  // perms and members are JSON arrays given as text and pasted into the body as they are. A
  // refusal is recorded without ending the test and returns 0, which no check should take for a
  // role.
  std::uint64_t NewRole(std::uint64_t project, const std::string& name, const std::string& perms = "[]",
                        const std::string& members = "[]") {
    ApiResponse r = A("POST", S(project),
                      R"({"name":")" + name + R"(","project_id":)" + S(project) + R"(,"perms_arr":)" + perms +
                          R"(,"member_id_arr":)" + members + "}");
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  std::string Keys(std::uint64_t role) {
    // GROUP_CONCAT over no rows gives NULL, which IFNULL turns into an empty string, so a role
    // without keys compares equal to "". Sorting by key makes the text independent of insertion
    // order.
    return Query("SELECT IFNULL(GROUP_CONCAT(perm_key ORDER BY perm_key), '') FROM project_role_relation WHERE role_id = " + S(role));
  }
  // Whether vic may add a label in the own project now.
  bool VicManages() {
    // The counter gives each try a new name, "by vic 1" and then "by vic 2", so a second success
    // is not refused as a name in use. Each success leaves a label in the project.
    ApiResponse r = Call("POST", "/api/v2/project/labels/" + S(own_), viewer_,
                         R"({"name":"by vic )" + std::to_string(++tries_) + R"(","project_id":)" + S(own_) + "}");
    return r.ret() == 200;
  }

  model::User ada_, vic_;
  std::uint64_t own_ = 0, other_ = 0, vic_role_ = 0;
  std::string token_, viewer_;
  int tries_ = 0;
};

TEST_F(ProjectRoleApi, RolesAreAddedWithCatalogueKeysAndMembers) {
  // The key is posted twice and must be stored once.
  const std::uint64_t r = NewRole(own_, "Testers", R"(["PermProjectView","PermProjectView"])", "[" + S(vic_.ID) + "]");
  EXPECT_EQ(Keys(r), "PermProjectView");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE role_id = " + S(r)), "1");

  // A key the catalogue lacks, a user who does not exist, a name in use, another project's body.
  EXPECT_EQ(A("POST", S(own_), R"({"name":"X","project_id":)" + S(own_) + R"(,"perms_arr":["PermEverything"]})").msg().rfind("Invalid parameter", 0), 0u);
  EXPECT_EQ(A("POST", S(own_), R"({"name":"X","project_id":)" + S(own_) + R"(,"perms_arr":[],"member_id_arr":[999999]})").msg().rfind("Invalid parameter", 0), 0u);
  // Both refusals above come before anything is stored, so no half-made role remains.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_role WHERE name = 'X'"), "0");
  EXPECT_EQ(A("POST", S(own_), R"({"name":"Testers","project_id":)" + S(own_) + R"(,"perms_arr":[]})").msg(), "The name already exists");
  EXPECT_EQ(A("POST", S(own_), R"({"name":"Y","project_id":)" + S(other_) + R"(,"perms_arr":[]})").msg(),
            "You are not signed in or your session has expired");
  // Names are unique within one project only.
  EXPECT_NE(NewRole(other_, "Testers"), 0u);  // the same name in another project

  EXPECT_EQ(A("GET", "exist/" + S(own_) + "/Testers").data(), true);
  EXPECT_EQ(A("GET", "exist/" + S(own_) + "/Nobody").data(), false);
  ApiResponse one = A("GET", S(own_) + "/" + S(r));
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("member_id_arr").as_array().size(), 1u);
  EXPECT_EQ(one.data().at("perm_info_arr").as_array()[0].at("key"), "PermProjectView");
  EXPECT_EQ(A("GET", S(own_) + "/abc").msg(), "Invalid parameter");
  ApiResponse list = A("GET", S(own_));
  ASSERT_EQ(list.ret(), 200) << list.body;
  // Testers and vic's role are certain to be there. The projects keep the other roles they were
  // set up with, so the exact count is left open.
  EXPECT_GE(list.data().as_array().size(), 2u);
}

TEST_F(ProjectRoleApi, AChangeOfKeysCountsForTheNextRequest) {
  EXPECT_FALSE(VicManages());
  const std::string path = S(own_) + "/" + S(vic_role_);
  // vic does not sign in again after this, so his next request can succeed only if his keys are
  // looked up per request and not fixed at sign-in.
  ApiResponse granted = A("PATCH", path, R"({"perms_arr":["PermProjectView","PermProjectManage"]})");
  ASSERT_EQ(granted.ret(), 200) << granted.body;
  EXPECT_TRUE(VicManages());
  // No keys given: the keys stay; the role's own name passes.
  const std::string name = Query("SELECT name FROM project_role WHERE id = " + S(vic_role_));
  // An empty key list in a change means keep the keys, not remove them, so this request cannot be
  // used to strip a role.
  ASSERT_EQ(A("PATCH", path, R"({"name":")" + name + R"(","perms_arr":[]})").ret(), 200);
  EXPECT_EQ(Keys(vic_role_), "PermProjectManage,PermProjectView");
  EXPECT_EQ(A("PATCH", path, R"({"perms_arr":["PermNoSuchKey"]})").msg().rfind("Invalid parameter", 0), 0u);
  EXPECT_EQ(Keys(vic_role_), "PermProjectManage,PermProjectView");
  // A list that is not empty replaces the whole set: leaving out the managing key takes it away,
  // and vic's next write is refused.
  ASSERT_EQ(A("PATCH", path, R"({"perms_arr":["PermProjectView"]})").ret(), 200);
  EXPECT_FALSE(VicManages());

  NewRole(own_, "Taken");
  EXPECT_EQ(A("PATCH", path, R"({"name":"Taken"})").msg(), "The name already exists");
  EXPECT_EQ(A("PATCH", S(own_) + "/999999", R"({"name":"Z"})").msg(), "The data was not found");
  // An id of 0 is refused as a parameter, while 999999 is well formed and merely not found.
  EXPECT_EQ(A("PATCH", S(own_) + "/0", R"({"name":"Z"})").msg(), "Invalid parameter");
}

TEST_F(ProjectRoleApi, ADeletedRoleTakesItsKeysAndMemberships) {
  // Shows that vic can read before the delete, so the refusal of the same request afterwards is
  // due to the lost role.
  ASSERT_EQ(Call("GET", "/api/v2/project/labels/" + S(own_), viewer_).ret(), 200);
  ApiResponse gone = A("DELETE", S(own_) + "/" + S(vic_role_));
  EXPECT_EQ(gone.msg(), "ok");
  EXPECT_EQ(Keys(vic_role_), "");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE role_id = " + S(vic_role_)), "0");
  EXPECT_NE(Call("GET", "/api/v2/project/labels/" + S(own_), viewer_).ret(), 200);
  EXPECT_EQ(A("DELETE", S(own_) + "/" + S(vic_role_)).msg(), "The data was not found");
}

TEST_F(ProjectRoleApi, RolesAreOrderedAndUsersJoinAndLeave) {
  const std::uint64_t a = NewRole(own_, "A");
  const std::uint64_t b = NewRole(own_, "B");
  const std::uint64_t theirs = NewRole(other_, "T");
  // Gives the weight of A, then that of B, in this fixed order. Posting B before A therefore reads
  // 9999,10000, as the first position gets 10000.
  auto weights = [&] { return Query("SELECT CONCAT(order_weight, ',', (SELECT order_weight FROM project_role WHERE id = " + S(b) + ")) FROM project_role WHERE id = " + S(a)); };
  const std::string before = weights();
  EXPECT_EQ(A("PUT", "weight/" + S(own_), "{\"id_arr\":[" + S(a) + "," + S(theirs) + "]}").msg(), "Invalid parameter");
  EXPECT_EQ(weights(), before);
  ASSERT_EQ(A("PUT", "weight/" + S(own_), "{\"id_arr\":[" + S(b) + "," + S(a) + "]}").ret(), 200);
  EXPECT_EQ(weights(), "9999,10000");

  const std::string members = "members/" + S(own_) + "/" + S(a);
  // The body names vic twice and is then posted twice, and still one membership results, so
  // joining can be repeated without harm.
  const std::string body = "{\"user_id_arr\":[" + S(vic_.ID) + "," + S(vic_.ID) + "]}";
  ASSERT_EQ(A("POST", members, body).ret(), 200);
  ASSERT_EQ(A("POST", members, body).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE role_id = " + S(a)), "1");
  EXPECT_EQ(A("POST", members, R"({"user_id_arr":[999999]})").msg().rfind("Invalid parameter", 0), 0u);
  // The path joins the own project with a role of the other one. The role was created without
  // members, and the count after this shows it still has none.
  EXPECT_EQ(A("POST", "members/" + S(own_) + "/" + S(theirs), body).msg(), "Invalid parameter");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE role_id = " + S(theirs)), "0");
  ASSERT_EQ(A("DELETE", members, "{\"user_id_arr\":[" + S(vic_.ID) + "]}").ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_user_role WHERE role_id = " + S(a)), "0");
  // vic still has his viewing role here, and that does not let him add himself to another.
  EXPECT_NE(Call("POST", "/api/v2/project/roles/" + members, viewer_, body).ret(), 200);
}

}  // namespace
}  // namespace morvane::test
