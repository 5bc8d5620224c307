/*
 * Checks project membership, project versions and trigger logs. Membership rows join a project, a
 * user and a role, and the test reads the same few rows from each side before deleting them step
 * by step, so every count depends on the deletions before it. The version part follows a cached
 * list through an insert, and the log part covers sorting, paging and deletion.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "dao/member_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;
using Ids = std::vector<std::uint64_t>;

class Members : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&ProjectUserRole::Meta(), &ProjectVersion::Meta(), &ProjectTriggerLog::Meta()};
  }
  void Member(std::uint64_t project, std::uint64_t user, std::uint64_t role) {
    ProjectUserRole r;
    r.ProjectID = project;
    r.UserID = user;
    r.RoleID = role;
    ASSERT_FALSE(GetProjectUserRoleDao().Insert(r));
  }
};

TEST_P(Members, Membership) {
  auto dao = GetProjectUserRoleDao();
  Member(1, 20, 3);
  Member(1, 10, 4);
  Member(1, 20, 5);
  Member(2, 10, 3);
  std::vector<ProjectUserRole> rows;
  // A 0 for the user or the project leaves that side open: three rows in project 1, then two rows
  // of user 10 over both projects.
  ASSERT_FALSE(dao.GetsByProjectIDUserID(1, 0, rows));
  EXPECT_EQ(rows.size(), 3u);
  ASSERT_FALSE(dao.GetsByProjectIDUserID(0, 10, rows));
  EXPECT_EQ(rows.size(), 2u);
  // User 20 has two rows in project 1 but is listed once, in the order of first appearance.
  EXPECT_EQ(dao.GetUserIdArrByProjectID(1), (Ids{20, 10}));
  // This call and the next ask the same question with the arguments swapped; both are plain
  // integers, so the compiler cannot catch a mix-up.
  EXPECT_EQ(dao.GetRoleIdArrByUserIDProjectId(20, 1), (Ids{3, 5}));
  EXPECT_EQ(dao.GetRoleIdArrByProjectIDUserID(1, 20), (Ids{3, 5}));
  EXPECT_EQ(dao.GetRoleIdArrByUserID(10), (Ids{4, 3}));
  EXPECT_EQ(dao.GetUserIdArrByRoleID(3), (Ids{20, 10}));
  Ids projects = dao.GetProjectIdArrByUserID(0);
  std::sort(projects.begin(), projects.end());
  EXPECT_EQ(projects, (Ids{1, 2}));
  Ids users = dao.GetUserIdArrByProjectIdArr({1, 2});
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (Ids{10, 20}));

  std::int64_t n = 0;
  ASSERT_FALSE(dao.DeleteByUserIdArr({}, &n));
  EXPECT_EQ(n, 0);
  // Role 3 is removed in both projects, from user 20 in project 1 and user 10 in project 2, which
  // leaves one row for each user.
  ASSERT_FALSE(dao.DeleteByRoleIdUserIdArr(3, {10, 20}, &n));
  EXPECT_EQ(n, 2);
  // An empty filter is refused with an error instead of matching all rows; the next delete still
  // finds user 20's row.
  EXPECT_TRUE(dao.DeleteByWhere(ProjectUserRole{}));
  ASSERT_FALSE(dao.DeleteByUserIdArr({20}, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.GetsByProjectID(1, rows));
  EXPECT_EQ(rows.size(), 1u);
}

TEST_P(Members, VersionsAndTriggerLogs) {
  auto versions = GetProjectVersionDao();
  ProjectVersion v1, v2;
  v1.ProjectID = 1;
  v2.ProjectID = 2;
  v1.Name = v2.Name = "1.0";
  ASSERT_FALSE(versions.Insert(v1));
  std::vector<ProjectVersion> list;
  ASSERT_FALSE(versions.GetsByProjectID(1, list));
  EXPECT_EQ(HasKey("project_version/GetsBySprintID/1"), redis_on());
  ASSERT_FALSE(versions.Insert(v2));  // any project's insert drops every list
  EXPECT_FALSE(HasKey("project_version/GetsBySprintID/1"));
  ProjectVersion got;
  ASSERT_FALSE(versions.GetByProjectAndName(2, "1.0", got));
  EXPECT_EQ(got.ID, v2.ID);
  std::int64_t n = 0;
  // The id exists but belongs to project 2, so nothing is deleted, and that is no error.
  ASSERT_FALSE(versions.DeleteInProject(1, v2.ID, &n));
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(versions.DeleteInProject(2, v2.ID, &n));
  EXPECT_EQ(n, 1);

  auto logs = GetProjectTriggerLogDao();
  for (const char* name : {"b", "a", "c"}) {
    ProjectTriggerLog l;
    l.ProjectID = 1;
    l.TriggerID = 4;
    l.TriggerName = name;
    ASSERT_FALSE(GlobalDB->Insert(l));
  }
  std::vector<ProjectTriggerLog> page;
  auto names = [&] { return test::Pluck(page, &ProjectTriggerLog::TriggerName); };
  using V = std::vector<std::string>;
  ASSERT_FALSE(logs.GetsByFilter(logs.Query(), 10, 0, "ASC", "trigger_name", page));
  EXPECT_EQ(names(), (V{"a", "b", "c"}));
  // A negative offset starts at the first row, and an unknown column with an unknown direction
  // gives id descending: c, a, b. The next call skips one row of that order and takes one, "a".
  ASSERT_FALSE(logs.GetsByFilter(logs.Query(), 10, -1, "up", "no_such; column", page));
  EXPECT_EQ(names(), (V{"c", "a", "b"}));
  ASSERT_FALSE(logs.GetsByFilter(logs.Query(), 1, 1, "", "", page));
  EXPECT_EQ(names(), (V{"a"}));
  // The ids are matched against TriggerID, not the row id, so the single 4 removes all three logs.
  ASSERT_FALSE(logs.DeleteByAutorunIdArr({4}, &n));
  EXPECT_EQ(n, 3);
}

MORVANE_DAO_SUITE(Members);

}  // namespace
}  // namespace morvane::dao
