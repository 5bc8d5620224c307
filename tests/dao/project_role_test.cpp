/*
 * Tests project roles and the permission grants tied to them, through the data access objects, by
 * checking rows, counts and Redis keys. An error object tests true on failure, so ASSERT_FALSE
 * around a call means that it succeeded. Where a key is compared with redis_on(), a run with Redis
 * must have cached the read and a run without it must show no key. The steps inside a test build
 * on each other: a read fills the cache, a write clears it, and the next read shows the new rows.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dao/project_role.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class ProjectRoles : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&ProjectRole::Meta(), &ProjectRoleRelation::Meta()};
  }
  // The assertion needs a void function, and its failure leaves only this helper; the calling test
  // goes on.
  void Grant(std::uint64_t project, std::uint64_t role, const std::string& key) {
    ProjectRoleRelation r;
    r.ProjectID = project;
    r.RoleID = role;
    r.PermKey = key;
    ASSERT_FALSE(GetProjectRoleRelationDao().Insert(r));
  }
};

TEST_P(ProjectRoles, RolesOfAProject) {
  auto dao = GetProjectRoleDao();
  std::vector<ProjectRole> roles;
  ASSERT_FALSE(dao.Gets(roles));
  EXPECT_TRUE(roles.empty());
  ASSERT_FALSE(dao.GetsByIDArr({}, roles));
  EXPECT_TRUE(roles.empty());
  ProjectRole a, b, other;
  a.ProjectID = b.ProjectID = 4;
  other.ProjectID = 5;
  a.Name = "dev";
  b.Name = "lead";
  other.Name = "dev";
  a.OrderWeight = 1;
  b.OrderWeight = 3;
  for (ProjectRole* r : {&a, &b, &other}) ASSERT_FALSE(dao.Insert(*r));
  // Heavier roles come first: lead with 3 before dev with 1. The role of project 5 stays out.
  ASSERT_FALSE(dao.GetsByProjectID(4, roles));
  ASSERT_EQ(roles.size(), 2u);
  EXPECT_EQ(roles[0].Name, "lead");
  // The key says GetsBySprintID although GetsByProjectID fills it; the 4 is the project id.
  EXPECT_EQ(HasKey("project_role/GetsBySprintID/4"), redis_on());
  ProjectRole got;
  ASSERT_FALSE(dao.GetByProjectAndName(5, "dev", got));
  EXPECT_EQ(got.ID, other.ID);
  EXPECT_TRUE(dao.Get(999, got).IsNotFound());

  // Only the weight is set here, and the name survives the update: dev now weighs 9 against 3 and
  // moves to the front.
  ProjectRole change;
  change.OrderWeight = 9;
  std::int64_t n = 0;
  ASSERT_FALSE(dao.UpdateByObj(a.ID, change, &n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(HasKey("project_role/GetsBySprintID/4"));
  ASSERT_FALSE(dao.GetsByProjectID(4, roles));
  EXPECT_EQ(roles[0].Name, "dev");
  // The one filled field is the condition, so both roles of project 4 go.
  ProjectRole by_project;
  by_project.ProjectID = 4;
  ASSERT_FALSE(dao.DeleteByWhere(by_project, &n));
  EXPECT_EQ(n, 2);
  ASSERT_FALSE(dao.GetsByProjectID(4, roles));
  EXPECT_TRUE(roles.empty());
}

TEST_P(ProjectRoles, PermissionLookupsOfRoleLists) {
  Grant(1, 3, "PermProjectView");
  Grant(1, 3, "PermProjectManage");
  Grant(2, 7, "PermProjectView");
  Grant(2, 8, "PermIssueAdd");
  auto dao = GetProjectRoleRelationDao();
  std::vector<std::string> perms;
  ASSERT_FALSE(dao.GetPermsByRoleIDArr({}, perms));
  EXPECT_TRUE(perms.empty());
  EXPECT_EQ(HasKey("project_role_relation/GetsByRoleIDArr/"), redis_on());
  // Role 3 brings two permissions and role 7 one; role 8 is not asked for. Sorting makes the check
  // independent of the row order.
  ASSERT_FALSE(dao.GetPermsByRoleIDArr({3, 7}, perms));
  std::sort(perms.begin(), perms.end());
  EXPECT_EQ(perms, (std::vector<std::string>{"PermProjectManage", "PermProjectView", "PermProjectView"}))
      << "repeats are kept";
  std::vector<std::uint64_t> projects;
  // One project id per matching grant: project 1 twice through role 3, project 2 once through role
  // 7.
  ASSERT_FALSE(dao.GetProjectIdArrByRoleIDArr({3, 7}, {"PermProjectView", "PermProjectManage"}, projects));
  std::sort(projects.begin(), projects.end());
  EXPECT_EQ(projects, (std::vector<std::uint64_t>{1, 1, 2}));
  // The key joins each list with commas and puts nothing between the two lists.
  EXPECT_EQ(HasKey("project_role_relation/GetsByRoleIDArrPermsArr/3,7PermProjectView,PermProjectManage"),
            redis_on());

  std::vector<ProjectRoleRelation> rows;
  ASSERT_FALSE(dao.GetsByProjectIDRoleID(2, 0, rows));
  EXPECT_EQ(rows.size(), 2u) << "role 0 adds no condition";
  // Zero works the same way for the project: role 3 has two grants.
  ASSERT_FALSE(dao.GetsByProjectIDRoleID(0, 3, rows));
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(HasKey("project_role_relation/GetsByProjectIDRoleID/0/3"), redis_on());
  ASSERT_FALSE(dao.GetsByProjectID(2, rows));
  EXPECT_EQ(rows.size(), 2u);

  // One new grant: every cached lookup reads the table again.
  Grant(2, 7, "PermProjectManage");
  EXPECT_FALSE(HasKey("project_role_relation"));
  ASSERT_FALSE(dao.GetProjectIdArrByRoleIDArr({3, 7}, {"PermProjectView", "PermProjectManage"}, projects));
  EXPECT_EQ(projects.size(), 4u);
  // Revoking through the object is seen at once.
  ProjectRoleRelation revoke;
  // Role 3 loses both grants; role 7 keeps two, the later one included.
  revoke.RoleID = 3;
  std::int64_t n = 0;
  ASSERT_FALSE(GetProjectRoleRelationDao().DeleteByWhere(revoke, &n));
  EXPECT_EQ(n, 2);
  ASSERT_FALSE(dao.GetPermsByRoleIDArr({3, 7}, perms));
  EXPECT_EQ(perms.size(), 2u);
}

MORVANE_DAO_SUITE(ProjectRoles);

}  // namespace
}  // namespace morvane::dao
