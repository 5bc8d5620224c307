// Global roles, a user's own keys and the project-role membership of users
// over HTTP: each route's answer and refusal, the writes of several rows made
// whole or not at all, id lists refused whole, the built-in roles kept, and a
// change of keys seen by the next request's permission check.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Checks global roles, permission lookups and project-role membership through the HTTP routes,
// comparing each answer with what the tables hold afterwards. SetUp makes gus the caller, with a
// single global key, while vic and wes start without a grant and serve as the people put into
// roles. Tests create roles with NewRole, change them through A and read the result back as
// comma-separated lists from Keys and Holders. Refused requests are followed by the same read,
// which shows that nothing was half written.
class AdminRoleApi : public ApiTest {
 protected:
  // gus gets in through the granted key and not as the built-in administrator, so the routes are
  // tested with the least a caller needs. vic is added before wes, and the lists expected below
  // rely on vic having the lower id.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    gus_ = AddUser("gus");
    GrantGlobalKeys(gus_, {"perm_global_manage_user"});
    token_ = SignIn("gus");
    vic_ = AddUser("vic");
    wes_ = AddUser("wes");
  }

  ApiResponse A(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/admin/" + path, token_, body);
  }
  static std::string S(std::uint64_t id) { return std::to_string(id); }
  // A count always yields one row, so stoll has a number to read as long as the query itself
  // succeeds.
  std::int64_t Count(const std::string& table, const std::string& where) {
    return std::stoll(Query("SELECT COUNT(*) FROM " + table + " WHERE " + where));
  }
  // The new id is read as the highest in the table, so nothing else may add roles in between. A
  // failed creation is only an EXPECT: the test carries on with the id of whichever role was added
  // last.
  std::uint64_t NewRole(const std::string& body) {
    ApiResponse r = A("POST", "perm/role", body);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return std::stoull(Query("SELECT MAX(id) FROM permission_global_role"));
  }
  // Keys come in the order their rows were added, not by name. GROUP_CONCAT gives NULL when there
  // are no rows, and IFNULL turns that into an empty string.
  std::string Keys(std::uint64_t role) {
    return Query("SELECT IFNULL(GROUP_CONCAT(perm_global_key ORDER BY id),'') FROM permission_global_role_relation "
                 "WHERE role_id = " + S(role));
  }
  // Sorted by user id, so the order in which people joined the role does not matter to a
  // comparison.
  std::string Holders(std::uint64_t role) {
    return Query("SELECT IFNULL(GROUP_CONCAT(user_id ORDER BY user_id),'') FROM permission_global_user_role "
                 "WHERE role_id = " + S(role));
  }

  model::User gus_, vic_, wes_;
  std::string token_;
};

TEST_F(AdminRoleApi, RolesAreListedCreatedChangedAndDeleted) {
  ApiResponse perms = A("GET", "perm/list");
  ASSERT_EQ(perms.ret(), 200) << perms.body;
  EXPECT_GT(perms.data().as_array().size(), 3u);

  ApiResponse nameless = A("POST", "perm/role", R"({"description":"d"})");
  EXPECT_EQ(nameless.ret(), 500);
  EXPECT_TRUE(nameless.msg().starts_with("Invalid parameter")) << nameless.body;

  // The count before the refused request is the yardstick: a name of 41 characters must leave it
  // as it was.
  const std::string before = Query("SELECT COUNT(*) FROM permission_global_role");
  ApiResponse too_long = A("POST", "perm/role", R"({"name":")" + std::string(41, 'n') + R"("})");
  EXPECT_EQ(too_long.ret(), 500) << too_long.body;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM permission_global_role"), before);

  // A key listed twice is granted once.
  const std::uint64_t role = NewRole(
      R"({"name":"Auditors","description":"read","global_perm_key_arr":["perm_global_manage_org","perm_global_manage_org","perm_global_nothing"]})");
  // Three keys were posted and two stored. A key unknown to the catalogue is written all the same
  // and only drops out when the role is read, as shown further down.
  EXPECT_EQ(Keys(role), "perm_global_manage_org,perm_global_nothing");

  ASSERT_EQ(A("POST", "perm/role/" + S(role) + "/" + S(vic_.ID)).ret(), 200);
  ApiResponse one = A("GET", "perm/role/" + S(role));
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("name").as_string(), "Auditors");
  ASSERT_EQ(one.data().at("has_users").as_array().size(), 1u);
  EXPECT_EQ(one.data().at("has_users").as_array()[0].at("username").as_string(), "vic");
  // Holders are returned as user records, so the password field exists but has to come back blank.
  EXPECT_EQ(one.data().at("has_users").as_array()[0].at("password").as_string(), "");
  // The key without a catalogue row is left out.
  ASSERT_EQ(one.data().at("has_global_perms").as_array().size(), 1u);
  EXPECT_EQ(A("GET", "perm/role/999999").msg(), "The data was not found");

  ApiResponse listed = A("GET", "perm/roles/with/detail");
  ASSERT_EQ(listed.ret(), 200);
  // The plain and the detailed list must cover the same roles. Only their number is compared.
  EXPECT_EQ(A("GET", "perm/roles").data().as_array().size(), listed.data().as_array().size());

  ASSERT_EQ(A("PATCH", "perm/role/" + S(role), R"({"name":"Readers","global_perm_key_arr":["perm_global_manage_user"]})").ret(),
            200);
  // The role was created with the description "read" and the change did not send one. The field is
  // emptied, not kept, so a client has to send the full record.
  EXPECT_EQ(Query("SELECT CONCAT(name, '|', description) FROM permission_global_role WHERE id = " + S(role)), "Readers|");
  // The posted keys replace the old ones: both earlier keys are gone.
  EXPECT_EQ(Keys(role), "perm_global_manage_user");
  // An empty key list is a valid change and takes away everything the role granted.
  ASSERT_EQ(A("PATCH", "perm/role/" + S(role), R"({"name":"Readers","global_perm_key_arr":[]})").ret(), 200);
  EXPECT_EQ(Keys(role), "");

  ASSERT_EQ(A("DELETE", "perm/role/" + S(role)).ret(), 200);
  EXPECT_EQ(Count("permission_global_role", "id = " + S(role)), 0);
  // vic still held the role when it was deleted, so this shows the membership rows go with it.
  EXPECT_EQ(Holders(role), "");
  EXPECT_EQ(A("DELETE", "perm/role/" + S(role)).msg(), "The data was not found");
}

TEST_F(AdminRoleApi, BuiltInRolesKeepTheirKeysAndHolders) {
  const std::string keys = Keys(1);
  // Compares the two refusals with each other, so the wording stays free here. The status and the
  // unchanged rows are checked below.
  EXPECT_EQ(A("PATCH", "perm/role/1", R"({"name":"x","global_perm_key_arr":[]})").msg(),
            A("DELETE", "perm/role/1").msg());
  EXPECT_EQ(A("DELETE", "perm/role/1").ret(), 500);
  EXPECT_EQ(Keys(1), keys);
  EXPECT_EQ(Count("permission_global_role", "id = 1"), 1);
  // The administrator cannot be taken from the role, nor the role emptied.
  ASSERT_EQ(A("POST", "perm/role/1/" + S(vic_.ID)).ret(), 200);
  // The path is role id, then user id: this tries to take user 1 out of role 1.
  EXPECT_EQ(A("DELETE", "perm/role/1/1").ret(), 500);
  // vic could be removed on his own, but the list also names user 1, so it is refused as a whole
  // and both stay.
  EXPECT_EQ(A("DELETE", "perm/role/1/1," + S(vic_.ID)).ret(), 500);
  EXPECT_EQ(Holders(1), "1," + S(vic_.ID));
  // The role as such is not frozen. Other holders can join and leave it.
  ASSERT_EQ(A("DELETE", "perm/role/1/" + S(vic_.ID)).ret(), 200);
  EXPECT_EQ(Holders(1), "1");

  // The open-API user's role stays too; a role the administrator also holds does not.
  const std::string api = Query("SELECT id FROM user WHERE username = 'api'");
  const std::uint64_t api_role = NewRole(R"({"name":"Open API"})");
  ASSERT_EQ(A("POST", "perm/role/" + S(api_role) + "/" + api).ret(), 200);
  // This role was created a moment ago like any other. Having the "api" user as a holder is what
  // makes it protected.
  EXPECT_EQ(A("DELETE", "perm/role/" + S(api_role)).msg(), "Built-in data cannot be changed or deleted");
  EXPECT_EQ(A("DELETE", "perm/role/" + S(api_role) + "/" + api).ret(), 500);
  EXPECT_EQ(Holders(api_role), api);
  const std::uint64_t shared = NewRole(R"({"name":"Shared"})");
  ASSERT_EQ(A("POST", "perm/role/" + S(shared) + "/1").ret(), 200);
  // Being held by user 1 does not protect a role, so both the change and the deletion go through.
  // Only role 1 and a role held by "api" are refused in this test.
  EXPECT_EQ(A("PATCH", "perm/role/" + S(shared), R"({"name":"Shared","global_perm_key_arr":["perm_global_manage_org"]})").ret(),
            200);
  EXPECT_EQ(A("DELETE", "perm/role/" + S(shared)).ret(), 200);
}

TEST_F(AdminRoleApi, HolderListsAreWrittenWholeOrNotAtAll) {
  const std::uint64_t role = NewRole(R"({"name":"Ops"})");
  ASSERT_EQ(A("POST", "perm/role/" + S(role) + "/" + S(vic_.ID)).ret(), 200);
  // Holding already: answered Ok, nothing new.
  EXPECT_EQ(A("POST", "perm/role/" + S(role) + "/" + S(vic_.ID)).ret(), 200);
  EXPECT_EQ(Holders(role), S(vic_.ID));
  EXPECT_EQ(A("POST", "perm/role/" + S(role) + "/999999").msg(), "The data was not found");

  // wes is new, vic holds it already: nobody is added.
  ApiResponse dup = A("PATCH", "perm/role/" + S(role) + "/users",
                      R"({"user_id_arr":[)" + S(wes_.ID) + "," + S(vic_.ID) + "]}");
  EXPECT_EQ(dup.ret(), 500) << dup.body;
  EXPECT_EQ(Holders(role), S(vic_.ID));
  // An empty list is an error here, unlike the empty key list of a role, which is accepted.
  EXPECT_EQ(A("PATCH", "perm/role/" + S(role) + "/users", R"({"user_id_arr":[]})").ret(), 500);
  // wes is valid and comes first, so a route that wrote ids one by one would have added him before
  // meeting 999999.
  EXPECT_EQ(A("PATCH", "perm/role/" + S(role) + "/users", R"({"user_id_arr":[)" + S(wes_.ID) + ",999999]}").ret(),
            500);
  EXPECT_EQ(Holders(role), S(vic_.ID));
  ASSERT_EQ(A("PATCH", "perm/role/" + S(role) + "/users", R"({"user_id_arr":[)" + S(wes_.ID) + "]}").ret(), 200);
  // vic is still there, so the list was added to the holders and did not replace them.
  EXPECT_EQ(Holders(role), S(vic_.ID) + "," + S(wes_.ID));

  // "7,x" is refused whole.
  ApiResponse bad = A("DELETE", "perm/role/" + S(role) + "/" + S(vic_.ID) + ",x");
  EXPECT_EQ(bad.ret(), 500);
  EXPECT_TRUE(bad.msg().starts_with("Invalid parameter")) << bad.body;
  EXPECT_EQ(Holders(role), S(vic_.ID) + "," + S(wes_.ID));
  // An unknown but well-formed id is tolerated when removing: vic goes and 999999 is ignored. Only
  // text that is not a number refuses the list.
  ASSERT_EQ(A("DELETE", "perm/role/" + S(role) + "/" + S(vic_.ID) + ",999999").ret(), 200);
  EXPECT_EQ(Holders(role), S(wes_.ID));
}

TEST_F(AdminRoleApi, AChangeOfKeysCountsAtTheNextRequest) {
  // The role starts without keys, so vic is a holder who is still allowed nothing.
  const std::uint64_t role = NewRole(R"({"name":"Org"})");
  ASSERT_EQ(A("POST", "perm/role/" + S(role) + "/" + S(vic_.ID)).ret(), 200);
  // One token is used for the rest of the test. A new sign-in would hide permissions that were
  // fixed when the session began.
  const std::string vic = SignIn("vic");
  // Looks at the HTTP status, not at the code in the body: a missing permission is answered with
  // 401.
  EXPECT_EQ(Get("/api/v2/admin/perm/roles", vic).status, 401);
  ApiResponse own = Get("/api/v2/user/global/permissions", vic);
  ASSERT_EQ(own.ret(), 200);
  EXPECT_TRUE(own.data().as_array().empty());

  // The key is given to the role and not to vic, so the check has to follow his membership to find
  // it.
  ASSERT_EQ(A("PATCH", "perm/role/" + S(role), R"({"name":"Org","global_perm_key_arr":["perm_global_manage_user"]})").ret(),
            200);
  EXPECT_EQ(Get("/api/v2/admin/perm/roles", vic).ret(), 200);
  own = Get("/api/v2/user/global/permissions", vic);
  ASSERT_EQ(own.data().as_array().size(), 1u);
  EXPECT_EQ(own.data().as_array()[0].as_string(), "perm_global_manage_user");

  ASSERT_EQ(A("DELETE", "perm/role/" + S(role) + "/" + S(vic_.ID)).ret(), 200);
  // The role still has its key. Only the membership has gone, which must count just as quickly.
  EXPECT_EQ(Get("/api/v2/admin/perm/roles", vic).status, 401);
}

TEST_F(AdminRoleApi, OwnProjectKeys) {
  model::Project p = AddProject("Keys", "KEYS");
  // vic becomes a member with exactly two keys, and wes is left outside as the counterpart.
  AddMember(vic_, p.ID, {"PermProjectView", "PermIssueAdd"});
  const std::string vic = SignIn("vic");
  ApiResponse keys = Get("/api/v2/user/project/permissions/" + S(p.ID), vic);
  ASSERT_EQ(keys.ret(), 200) << keys.body;
  EXPECT_EQ(keys.data().as_array().size(), 2u);
  // Not a member, no such project: an empty list; no number: "ParamError".
  ApiResponse none = Get("/api/v2/user/project/permissions/" + S(p.ID), SignIn("wes"));
  ASSERT_EQ(none.ret(), 200);
  EXPECT_TRUE(none.data().is_array() && none.data().as_array().empty()) << none.body;
  EXPECT_TRUE(Get("/api/v2/user/project/permissions/999999", vic).data().as_array().empty());
  EXPECT_EQ(Get("/api/v2/user/project/permissions/abc", vic).ret(), 500);
}

TEST_F(AdminRoleApi, ProjectRoleMembership) {
  model::Project p = AddProject("Roles", "ROLES");
  model::Project q = AddProject("Other", "OTHER");
  // Relies on a new project bringing at least two roles of its own.
  const std::string p_roles = Query("SELECT GROUP_CONCAT(id ORDER BY id) FROM project_role WHERE project_id = " + S(p.ID));
  const std::uint64_t r1 = std::stoull(p_roles.substr(0, p_roles.find(',')));
  // stoull stops at the first character that is not a digit, so the rest of the list does no harm:
  // from "7,8,9" the first id is 7, and "8,9" reads as 8. With one role only, npos + 1 wraps to 0
  // and r2 would equal r1.
  const std::uint64_t r2 = std::stoull(p_roles.substr(p_roles.find(',') + 1));
  // Kept as text because it is only pasted into a request body.
  const std::string q_role = Query("SELECT MIN(id) FROM project_role WHERE project_id = " + S(q.ID));
  auto holders = [&](std::uint64_t role) {
    return Query("SELECT IFNULL(GROUP_CONCAT(user_id ORDER BY user_id),'') FROM project_user_role WHERE role_id = " +
                 S(role));
  };

  ApiResponse tree = A("GET", "project/tree/roles");
  ASSERT_EQ(tree.ret(), 200) << tree.body;
  bool found = false;
  for (const auto& node : tree.data().as_array()) {
    // Tree keys are built from ids: "0-" and the project, then "-" and the role for a child.
    // Project 3 with role 7 gives "0-3" and "0-3-7".
    if (node.at("key").as_string() != "0-" + S(p.ID)) continue;
    found = true;
    EXPECT_EQ(node.at("children").as_array()[0].at("key").as_string().size() > 0, true);
    bool role_found = false;
    for (const auto& child : node.at("children").as_array())
      role_found = role_found || child.at("key").as_string() == "0-" + S(p.ID) + "-" + S(r1);
    EXPECT_TRUE(role_found);
  }
  // Without this check a tree that left the project out would pass, since the assertions in the
  // loop would never run.
  EXPECT_TRUE(found);

  const std::string user_roles = "user/" + S(vic_.ID) + "/project/" + S(p.ID) + "/roles";
  ASSERT_EQ(A("PATCH", user_roles, R"({"role_id_arr":[)" + S(r1) + "," + S(r2) + "]}").ret(), 200);
  ApiResponse got = A("GET", user_roles);
  ASSERT_EQ(got.ret(), 200) << got.body;
  EXPECT_EQ(got.data().at("user_has_role_id_arr").as_array().size(), 2u);
  // The answer carries the user's own role ids next to the roles the project offers, so both can
  // be shown from one request.
  EXPECT_FALSE(got.data().at("project_has_roles").as_array().empty());
  // A role of another project refuses the list and keeps the old roles.
  EXPECT_EQ(A("PATCH", user_roles, R"({"role_id_arr":[)" + S(r1) + "," + q_role + "]}").msg(), "The data was not found");
  // The first entry is a valid role, but an entry that is not a number refuses the list.
  EXPECT_EQ(A("PATCH", user_roles, R"({"role_id_arr":[)" + S(r1) + R"(,"x"]})").ret(), 500);
  // Both refused lists began with r1. A route that deleted the old roles first would leave fewer
  // than two here.
  EXPECT_EQ(Count("project_user_role", "project_id = " + S(p.ID) + " AND user_id = " + S(vic_.ID)), 2);
  // An empty list is valid on this route and takes the user out of every role in the project.
  ASSERT_EQ(A("PATCH", user_roles, R"({"role_id_arr":[]})").ret(), 200);
  EXPECT_EQ(Count("project_user_role", "project_id = " + S(p.ID) + " AND user_id = " + S(vic_.ID)), 0);

  // The listed users replace the holders of a role.
  const std::string role_path = "user/project_role/" + S(r2);
  ASSERT_EQ(A("POST", role_path + "/add_user/" + S(vic_.ID)).ret(), 200);
  // Adding the same user twice is an error here, while the route for global roles answers Ok to a
  // repeat.
  EXPECT_EQ(A("POST", role_path + "/add_user/" + S(vic_.ID)).msg(), "The user already exists");
  ASSERT_EQ(A("POST", role_path + "/add_users", R"({"user_id_arr":[)" + S(wes_.ID) + "]}").ret(), 200);
  // vic held the role until now and is gone: add_users replaces the holders, although its name
  // suggests adding to them.
  EXPECT_EQ(holders(r2), S(wes_.ID));
  // vic exists and 999999 does not. The old holder must survive, so the ids have to be checked
  // before anything is removed, or the removal undone.
  EXPECT_EQ(A("POST", role_path + "/add_users", R"({"user_id_arr":[)" + S(vic_.ID) + ",999999]}").msg(),
            "The data was not found");
  EXPECT_EQ(A("POST", role_path + "/add_users", R"({"user_id_arr":[]})").ret(), 500);
  EXPECT_EQ(holders(r2), S(wes_.ID));

  ApiResponse users = A("GET", role_path + "/users");
  ASSERT_EQ(users.ret(), 200);
  ASSERT_EQ(users.data().as_array().size(), 1u);
  EXPECT_EQ(users.data().as_array()[0].at("username").as_string(), "wes");
  EXPECT_EQ(A("DELETE", role_path + "/delete_user/" + S(wes_.ID) + ",x").ret(), 500);
  EXPECT_EQ(holders(r2), S(wes_.ID));
  ASSERT_EQ(A("DELETE", role_path + "/delete_user/" + S(wes_.ID)).ret(), 200);
  ApiResponse empty = A("GET", role_path + "/users");
  // A role without holders is answered with an empty array and not with null, so clients can loop
  // over it directly.
  EXPECT_TRUE(empty.data().is_array() && empty.data().as_array().empty()) << empty.body;
  EXPECT_EQ(A("GET", "user/project_role/999999/users").msg(), "The data was not found");
}

}  // namespace
}  // namespace morvane::test
