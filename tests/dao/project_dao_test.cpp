/*
 * Checks projects with their options, notification settings and permission definitions. The
 * look-ups show how empty input is treated, which differs by method: an empty text or filter adds
 * no condition, an empty id list matches nothing, and a delete without a project is refused. The
 * option test writes the same project twice to show that one row is created and then updated. The
 * last test follows a cached list through a change.
 */
#include <gtest/gtest.h>

#include "dao/project_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class Projects : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&Project::Meta(), &ProjectExtra::Meta(), &ProjectOption::Meta(), &ProjectNotifyData::Meta(),
            &ProjectNotifyDataTpl::Meta(), &ProjectPermission::Meta()};
  }
};

TEST_P(Projects, LookUps) {
  auto dao = GetProjectMainDao();
  Project a, b;
  a.Name = "Alpha";
  a.Key = "AL";
  b.Name = "Beta";
  b.Key = "BE";
  ASSERT_FALSE(dao.Insert(a));
  ASSERT_FALSE(dao.Insert(b));
  Project got;
  ASSERT_FALSE(dao.GetByKey("BE", got));
  EXPECT_EQ(got.ID, b.ID);
  ASSERT_FALSE(dao.GetByName("Beta", got));
  EXPECT_EQ(got.ID, b.ID);
  // A name that matches nothing is a not-found error, unlike the empty name below, which succeeds
  // with some project. Callers have to rule out empty names themselves.
  EXPECT_TRUE(dao.GetByName("Gamma", got).IsNotFound());
  // An empty text adds no condition: the first project by id.
  ASSERT_FALSE(dao.GetByName("", got));
  EXPECT_EQ(got.ID, a.ID);
  std::vector<Project> list;
  ASSERT_FALSE(dao.GetsByIDArr({}, list));
  EXPECT_TRUE(list.empty());
  // A filter with no field set matches every project.
  ASSERT_FALSE(dao.GetsByWhere(Project{}, list));
  EXPECT_EQ(list.size(), 2u);
  std::int64_t n = 0;
  ASSERT_FALSE(dao.Delete(a.ID, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(list.size(), 1u);
}

TEST_P(Projects, ReplaceOptions) {
  auto dao = GetProjectOptionDao();
  ProjectOption given;
  given.ProjectID = 99;  // replaced by the project given
  given.DefaultIssueTypeKey = "bug";
  given.IsDisplayIssueCatalog = 1;
  // There is no row for project 5 yet, so this call creates one. The argument 5 wins over the 99
  // in the given value.
  ASSERT_FALSE(dao.Replace(5, given));
  ProjectOption got;
  ASSERT_FALSE(dao.GetByProjectID(5, got));
  EXPECT_EQ(got.DefaultIssueTypeKey, "bug");
  const auto id = got.ID;
  // A second call writes only the non-zero fields on the same row.
  ProjectOption change;
  change.DefaultIssueTypeKey = "story";
  ASSERT_FALSE(dao.Replace(5, change));
  ASSERT_FALSE(dao.GetByProjectID(5, got));
  EXPECT_EQ(got.ID, id);
  EXPECT_EQ(got.DefaultIssueTypeKey, "story");
  // The flag was zero in the change and so kept its 1. It follows that Replace cannot set a field
  // back to zero.
  EXPECT_EQ(got.IsDisplayIssueCatalog, 1u);
  // Zero would mean no project condition, so the call fails instead of deleting the options of
  // every project.
  EXPECT_TRUE(dao.DeleteByProjectID(0));
  std::int64_t n = 0;
  ASSERT_FALSE(dao.DeleteByProjectID(5, &n));
  EXPECT_EQ(n, 1);
}

TEST_P(Projects, NotificationsAndPermissions) {
  auto dao = GetProjectNotifyDataDao();
  ProjectNotifyData d;
  d.ProjectID = 2;
  d.Event = "create_issue";
  // Inserting past the dao is fine here because no list for project 2 has been read, and so
  // cached, yet.
  ASSERT_FALSE(GlobalDB->Insert(d));
  std::vector<ProjectNotifyData> list;
  ASSERT_FALSE(dao.GetsByProjectId(2, list));
  ASSERT_EQ(list.size(), 1u);
  // The key says scheme, but the number in it is the project id.
  EXPECT_EQ(HasKey("project_notify_data/GetsBySchemeId/2"), redis_on());
  std::int64_t n = 0;
  ASSERT_FALSE(dao.UpdateByMap(d.ID, {{"event", "close_issue"}}, &n));
  EXPECT_EQ(n, 1);
  // The list was cached with "create_issue", so the new event shows that the update by row id also
  // dropped the list of its project.
  ASSERT_FALSE(dao.GetsByProjectId(2, list));
  EXPECT_EQ(list[0].Event, "close_issue");

  ProjectNotifyDataTpl t;
  t.NotifyDataID = d.ID;
  t.Lang = "en";
  ASSERT_FALSE(GlobalDB->Insert(t));
  std::vector<ProjectNotifyDataTpl> tpls;
  ASSERT_FALSE(GetProjectNotifyDataTplDao().GetsByNotifyDataId(d.ID, tpls));
  EXPECT_EQ(tpls.size(), 1u);

  ProjectPermission p;
  p.Key = "PermProjectView";
  p.Name = "view";
  ASSERT_FALSE(GlobalDB->Insert(p));
  std::vector<ProjectPermission> perms;
  ASSERT_FALSE(GetProjectPermissionDao().Gets(perms));
  EXPECT_EQ(perms.size(), 1u);
  EXPECT_EQ(HasKey("project_permission/gets"), redis_on());
}

MORVANE_DAO_SUITE(Projects);

}  // namespace
}  // namespace morvane::dao
