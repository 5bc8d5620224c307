/*
 * Tests the reads that answer which global and project permissions a user has, and the functions
 * that create roles and change memberships, against real tables. Rows are set up mostly by raw
 * SQL, the function under test runs, and raw queries read the outcome, so that no cache stands
 * between a write and its check. Raw writes go round the server's handle, which is why they pass
 * through the helper Sql, which also drops the near entries. Calls that are meant to fail run
 * inside Logged, whose result holds the text logged meanwhile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dao/near_cache.hpp"
#include "dao/fixture.hpp"
#include "dao/permission_global.hpp"
#include "records/issue.hpp"
#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "service/shared/permission.hpp"

namespace morvane::service {
namespace {

using namespace model;

// The permission tables in a database of their own as GlobalDB, with or
// without the read cache (the data-access tests' fixture).
class Permissions : public test::DaoTest {
 protected:
  // The issue tables belong here although the tests are about permissions: replacing the members
  // of a role also ends the follows that a leaving member has on the project's issues.
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&model::PermissionGlobal::Meta(),     &PermissionGlobalRole::Meta(), &PermissionGlobalRoleRelation::Meta(),
            &PermissionGlobalUserRole::Meta(),    &ProjectRoleRelation::Meta(),  &ProjectUserRole::Meta(),
            &User::Meta(),                    &Issue::Meta(),                &IssueFollow::Meta(),
            &IssueAssistant::Meta()};
  }

  // A statement past the server's handle: the near entries it may have made stale go.
  void Sql(const std::string& statement) {
    // A failed ASSERT returns from this helper only. The test is marked as failed but runs on, and
    // the near entries are then not dropped.
    ASSERT_EQ(tdb().Execute(statement), "") << statement;
    dao::NearDropAll();
  }
  std::string Value(const std::string& query) { return tdb().QueryValue(query); }
  // The members of a role in a project, or the roles of a user, as "a,b,c" in id order.
  std::string Column(const std::string& column, const std::string& where) {
    // GROUP_CONCAT over no rows gives NULL, which IFNULL turns into an empty text the tests can
    // compare. The order is that of the row ids, not of the listed column, so roles written as
    // {14, 11} read back as "14,11".
    return Value("SELECT IFNULL(GROUP_CONCAT(" + column + " ORDER BY id), '') FROM project_user_role WHERE " + where);
  }
};

// A user id that no column of the membership table can hold: the insert of
// its row fails on the server (strict mode), after the rows before it went in.
constexpr std::uint64_t kUnstorableId = 1ull << 40;

TEST_P(Permissions, GlobalKeysThroughRoles) {
  Sql("INSERT INTO permission_global_role_relation (perm_global_key, role_id) VALUES "
      "('perm_global_manage_system', 1), ('perm_global_manage_user', 1), ('perm_global_manage_system', 2), "
      "('perm_global_manage_report', 2), ('perm_global_manage_org', 3)");
  Sql("INSERT INTO permission_global_user_role (user_id, role_id) VALUES (7, 1), (7, 2), (8, 3)");
  // User 7 holds roles 1 and 2, so the first four grants apply. The fifth belongs to role 3, which
  // only user 8 holds.
  const std::vector<std::string> seven = {"perm_global_manage_system", "perm_global_manage_user",
                                          "perm_global_manage_system", "perm_global_manage_report"};
  EXPECT_EQ(GetGlobalPermsByUserID(7), seven) << "in grant order, a key of two roles twice";
  EXPECT_EQ(GetUserGlobalPerms(7), seven);
  EXPECT_TRUE(PermissionGlobalCheck(7, "perm_global_manage_report"));
  EXPECT_FALSE(PermissionGlobalCheck(7, "perm_global_manage_org"));
  // The start of an existing key is no match, since keys are compared whole.
  EXPECT_FALSE(PermissionGlobalCheck(7, "perm_global_manage"));
  EXPECT_TRUE(IsPermissionGlobalRole(7));
  EXPECT_TRUE(IsPermissionGlobalRole(8));

  EXPECT_TRUE(GetGlobalPermsByUserID(9).empty()) << "no global role";
  EXPECT_FALSE(PermissionGlobalCheck(9, "perm_global_manage_system"));
  EXPECT_FALSE(IsPermissionGlobalRole(9));
}

TEST_P(Permissions, FailingReadsGiveNoKeys) {
  Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (4, 7, 11)");
  Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (4, 11, 'PermProjectView')");
  Sql("INSERT INTO permission_global_user_role (user_id, role_id) VALUES (7, 1), (8, 1)");
  // The failure comes in two stages: first the tables with the keys of the roles go while the
  // memberships can still be read, then the membership tables themselves. In both stages the
  // caller gets no permission, and the cause is left to the log.
  Sql("DROP TABLE permission_global_role_relation");
  Sql("DROP TABLE project_role_relation");
  std::vector<std::string> global, project;
  // Both flags start as true, so the checks below pass only if the calls really answered false.
  bool check = true, role = true;
  Logged([&] {
    global = GetGlobalPermsByUserID(7);
    check = PermissionGlobalCheck(7, "perm_global_manage_system");
    project = GetProjectPermsByUserID(7, 4);
  });
  EXPECT_TRUE(global.empty());
  EXPECT_FALSE(check);
  EXPECT_TRUE(project.empty());
  Sql("DROP TABLE permission_global_user_role");
  Sql("DROP TABLE project_user_role");
  Logged([&] {
    role = IsPermissionGlobalRole(8);  // not read before, so not cached either
    project = GetProjectPermsByUserID(7, 4);
  });
  EXPECT_FALSE(role) << "the user's roles cannot be read";
  EXPECT_TRUE(project.empty());
}

TEST_P(Permissions, ProjectKeysOfTheUsersRolesInThatProject) {
  Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (4, 7, 11), (4, 7, 12), (5, 7, 13)");
  Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (4, 11, 'PermProjectView'), "
      "(4, 12, 'PermAddIssue'), (5, 13, 'PermProjectManage')");
  // Roles count per project: user 7 has role 13 in project 5 only, so PermProjectManage must not
  // show up among the keys for project 4.
  EXPECT_EQ(GetProjectPermsByUserID(7, 4), (std::vector<std::string>{"PermProjectView", "PermAddIssue"}));
  EXPECT_EQ(GetProjectPermsByUserID(7, 5), (std::vector<std::string>{"PermProjectManage"}));
  EXPECT_TRUE(GetProjectPermsByUserID(7, 6).empty());
  EXPECT_TRUE(GetProjectPermsByUserID(8, 4).empty());
}

TEST_P(Permissions, CreatingAGlobalRole) {
  PermissionGlobalRole role;
  // The caller chooses the id of a role, which is why the second creation with id 1 further down
  // collides and has to be refused.
  role.ID = 1;
  role.Name = "admin";
  role.IsSystem = 1;
  ASSERT_FALSE(CreatePermissionGlobalRole(role, {"perm_global_manage_system", "perm_global_manage_org",
                                                 "perm_global_manage_system"}));
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(perm_global_key ORDER BY id) FROM permission_global_role_relation WHERE role_id = 1"),
            "perm_global_manage_system,perm_global_manage_org")
      << "a key the role holds already is skipped";
  std::vector<PermissionGlobalRole> roles;
  ASSERT_FALSE(dao::GetPermissionGlobalRoleDao().Gets(roles));
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0].Name, "admin");

  // The role list is cached now (with Redis); a second creation sees it all the same.
  role.Name = "again";
  orm::Error e;
  std::string log = Logged([&] { e = CreatePermissionGlobalRole(role, {"perm_global_manage_user"}); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "role id 1 exist");
  EXPECT_NE(log.find("role id 1 exist"), std::string::npos) << log;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM permission_global_role_relation"), "2") << "the refusal wrote nothing";
  EXPECT_EQ(Value("SELECT name FROM permission_global_role WHERE id = 1"), "admin");

  // A new role shows in the cached list at once.
  role.ID = 2;
  role.Name = "reports";
  ASSERT_FALSE(CreatePermissionGlobalRole(role, {}));
  ASSERT_FALSE(dao::GetPermissionGlobalRoleDao().Gets(roles));
  EXPECT_EQ(roles.size(), 2u);
}

TEST_P(Permissions, AFailedGrantUndoesTheWholeRole) {
  PermissionGlobalRole role;
  role.ID = 3;
  role.Name = "partial";
  const std::string too_long(65, 'k');  // longer than the key column
  orm::Error e;
  std::string log = Logged([&] {
    // The key that is too long stands in the middle, so the role and its first grant have been
    // accepted when the failure comes. Both counts are 0 only if all of it is one transaction.
    e = CreatePermissionGlobalRole(role, {"perm_global_manage_user", too_long, "perm_global_manage_issue"});
  });
  ASSERT_TRUE(e) << "a failed grant is not reported as success";
  EXPECT_NE(log.find("dao.GetPermissionGlobalRoleRelationDao().Insert err: "), std::string::npos) << log;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM permission_global_role"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM permission_global_role_relation"), "0");
  ASSERT_FALSE(CreatePermissionGlobalRole(role, {"perm_global_manage_user"})) << "the id is free for a new try";
}

TEST_P(Permissions, AddingAUserToAGlobalRoleOnce) {
  ASSERT_FALSE(AddUser2Role(7, 1));
  ASSERT_FALSE(AddUser2Role(7, 1));
  ASSERT_FALSE(AddUser2Role(7, 2));
  // Three successful calls leave two rows, because repeating the pair of user 7 and role 1 is no
  // error and adds nothing.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM permission_global_user_role WHERE user_id = 7"), "2");
  EXPECT_TRUE(IsPermissionGlobalRole(7));
  orm::Error e;
  std::string log = Logged([&] { e = AddUser2Role(kUnstorableId, 1); });
  EXPECT_TRUE(e);
  EXPECT_NE(log.find("PermissionGlobalUserRole init failed"), std::string::npos) << log;
}

TEST_P(Permissions, ReplacingTheMembersOfARole) {
  PermissionProject perms;
  Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (4, 1, 11), (4, 2, 11), (4, 3, 12), "
      "(5, 1, 11)");
  // Follows of the project's issue by a member who stays and by one who leaves.
  Issue issue;
  issue.ID = 40;
  issue.ProjectId = 4;
  issue.Summary = "kept in 4";
  ASSERT_FALSE(GlobalDB->Insert(issue));
  // User 1 has only role 11 in project 4 and so leaves the project by the replacement, while user
  // 3 stays through role 12. The membership of user 1 in project 5 does not save the follow.
  Sql("INSERT INTO issue_follow (issue_id, user_id) VALUES (40, 1), (40, 3)");
  ASSERT_FALSE(perms.RoleAddUsers(4, 11, {5, 6}));
  EXPECT_EQ(Column("user_id", "project_id = 4 AND role_id = 11"), "5,6");
  EXPECT_EQ(Column("user_id", "project_id = 4 AND role_id = 12"), "3") << "other roles stay";
  EXPECT_EQ(Column("user_id", "project_id = 5"), "1") << "other projects stay";
  // A follow counts as live while deleted_at is null or 0, so the query gives the same answer
  // whether an ended follow is marked or its row is gone.
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(user_id ORDER BY user_id) FROM issue_follow WHERE IFNULL(deleted_at, 0) = 0"), "3")
      << "the follow of the member who left goes with the membership";

  // A failing insert after one that went in leaves the old members.
  orm::Error e;
  Logged([&] { e = perms.RoleAddUsers(4, 11, {8, kUnstorableId, 9}); });
  EXPECT_TRUE(e);
  // Reading exactly "5,6" rules out both partial outcomes: old members removed without new ones,
  // and member 8 left behind from before the failing insert.
  EXPECT_EQ(Column("user_id", "project_id = 4 AND role_id = 11"), "5,6");

  ASSERT_FALSE(perms.RoleAddUsers(4, 11, {}));
  EXPECT_EQ(Column("user_id", "project_id = 4 AND role_id = 11"), "") << "an empty list removes every member";
  EXPECT_EQ(Column("user_id", "project_id = 4"), "3");

  EXPECT_TRUE(perms.RoleAddUsers(0, 11, {})) << "no project: refused, not every project";
  EXPECT_TRUE(perms.UserAddRoles(0, 1, {}));
  EXPECT_TRUE(perms.RoleAddUsers(4, 0, {}));
  // The condition takes in the whole table. What is left of the first insert is user 3 in project
  // 4 and user 1 in project 5, so none of the three refused calls removed a row.
  EXPECT_EQ(Column("user_id", "1 = 1"), "3,1");
}

TEST_P(Permissions, ReplacingTheRolesOfAUser) {
  PermissionProject perms;
  Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (4, 7, 11), (4, 7, 12), (4, 8, 11), "
      "(5, 7, 13)");
  Sql("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (4, 11, 'PermProjectView'), "
      "(4, 14, 'PermAddIssue')");
  ASSERT_FALSE(perms.UserAddRoles(4, 7, {14, 11}));
  EXPECT_EQ(Column("role_id", "project_id = 4 AND user_id = 7"), "14,11");
  // The keys follow the order of the grant rows, not that of the user's roles: role 14 now comes
  // first among the memberships, yet the key of role 11 was granted first.
  EXPECT_EQ(GetProjectPermsByUserID(7, 4), (std::vector<std::string>{"PermProjectView", "PermAddIssue"}));

  orm::Error e;
  Logged([&] { e = perms.UserAddRoles(4, 7, {15, kUnstorableId}); });
  EXPECT_TRUE(e);
  EXPECT_EQ(Column("role_id", "project_id = 4 AND user_id = 7"), "14,11") << "the old roles stay";
  // These are the rows next to the replaced ones: user 8 in the same project, and user 7 in
  // project 5.
  EXPECT_EQ(Column("role_id", "user_id = 8 OR project_id = 5"), "11,13");
}

TEST_P(Permissions, AddingOneMembershipOrKey) {
  PermissionProject perms;
  // The flag tells whether the membership was there before the call. It starts as true, so the
  // first call has to clear it.
  bool had = true;
  ASSERT_FALSE(perms.RoleAddUser(4, 11, 7, had));
  EXPECT_FALSE(had);
  ASSERT_FALSE(perms.RoleAddUser(4, 11, 7, had));
  EXPECT_TRUE(had);
  EXPECT_EQ(Column("user_id", "project_id = 4"), "7");

  ProjectUserRole row;
  ASSERT_FALSE(perms.UserAddRole(4, 7, 12, row));
  EXPECT_NE(row.ID, 0u);
  EXPECT_EQ(row.RoleID, 12u);
  // A blank row is passed, so the id compared below can only have come from the call.
  ProjectUserRole again;
  ASSERT_FALSE(perms.UserAddRole(4, 7, 12, again));
  EXPECT_EQ(again.ID, row.ID) << "the existing row";
  EXPECT_EQ(Column("role_id", "project_id = 4 AND user_id = 7"), "11,12");

  ProjectRoleRelation grant;
  ASSERT_FALSE(perms.RoleAddPerm(4, 12, "PermAddIssue", grant));
  EXPECT_NE(grant.ID, 0u);
  EXPECT_GT(grant.CreatedAt, 0);
  // User 7 holds roles 11 and 12 by now, but only role 12 has a grant.
  EXPECT_EQ(GetProjectPermsByUserID(7, 4), (std::vector<std::string>{"PermAddIssue"}));
  Logged([&] { EXPECT_TRUE(perms.RoleAddPerm(4, 12, "PermAddIssue", grant)) << "the grant exists"; });
  // A repeated grant is an error, unlike a repeated membership, and it also clears the id in the
  // row passed in. A caller that still needs the earlier grant must keep its own copy.
  EXPECT_EQ(grant.ID, 0u);
}

TEST_P(Permissions, RolesWithTheirUsersAndKeys) {
  // The ids are set by hand because the membership rows below refer to users 1 and 2 by number.
  for (auto [id, name] : {std::pair<std::uint64_t, const char*>{1, "root"}, {2, "ann"}}) {
    User u;
    u.ID = id;
    u.Username = name;
    u.Openid = name;
    u.Email = std::string(name) + "@example.com";
    u.Password = "secret-hash";
    orm::Error e = GlobalDB->Insert(u);
    ASSERT_FALSE(e) << e.message();
  }
  Sql("INSERT INTO permission_global (id, name, description, `key`) VALUES (1, 'System', '', "
      "'perm_global_manage_system'), (2, 'Users', '', 'perm_global_manage_user')");
  Sql("INSERT INTO permission_global_role (id, name, description, is_system) VALUES (1, 'admin', '', 1), "
      "(2, 'empty', '', 0)");
  Sql("INSERT INTO permission_global_role_relation (perm_global_key, role_id) VALUES ('perm_global_manage_user', 1), "
      "('gone_key', 1), ('perm_global_manage_system', 1)");
  Sql("INSERT INTO permission_global_user_role (user_id, role_id) VALUES (2, 1), (99, 1), (1, 1)");
  auto format = [](const User& u) {
    response::UserFormatted f;
    // Only the User part is assigned, and the password comes along with it. The check below that
    // the hash is not answered therefore tests the code around this formatter, not the formatter.
    static_cast<User&>(f) = u;
    f.CreateTimeText = "shown";
    return f;
  };
  auto roles = PermissionGlobal().RolesRelationship(format);
  ASSERT_EQ(roles.size(), 2u);
  EXPECT_EQ(roles[0].Name, "admin");
  ASSERT_TRUE(roles[0].HasUsers);
  ASSERT_EQ(roles[0].HasUsers->size(), 2u) << "user 99 does not exist";
  std::vector<std::string> names;
  for (const auto& u : *roles[0].HasUsers) {
    names.emplace_back(u.at("username").as_string());
    EXPECT_EQ(u.at("create_time_text"), "shown") << "in the form the formatter gives";
    EXPECT_NE(u.at("password"), "secret-hash");
  }
  std::sort(names.begin(), names.end());  // the membership rows come in the table's order
  EXPECT_EQ(names, (std::vector<std::string>{"ann", "root"}));
  ASSERT_EQ(roles[0].HasGlobalPerms->size(), 2u) << "a key missing from the catalogue is skipped";
  // The keys come in the order of the role's grants. In the catalogue the system key has id 1 and
  // would come first.
  EXPECT_EQ((*roles[0].HasGlobalPerms)[0].at("key"), "perm_global_manage_user");
  EXPECT_EQ((*roles[0].HasGlobalPerms)[1].at("key"), "perm_global_manage_system");
  ASSERT_TRUE(roles[1].HasUsers && roles[1].HasGlobalPerms) << "empty lists, never missing";
  EXPECT_TRUE(roles[1].HasUsers->empty());
  EXPECT_TRUE(roles[1].HasGlobalPerms->empty());
}

// A TEST_P body runs only for a suite that has been given parameters, which this line does.
MORVANE_DAO_SUITE(Permissions);

}  // namespace
}  // namespace morvane::service
