/*
 * Checks project templates and the labels and role permissions that belong to them. Lists are
 * cached on reading, and a successful insert or delete drops them, which the tests follow by
 * looking for the key before and after. In the calls by template or role, a zero id means no
 * condition, so a read returns more rows, while a delete with nothing but empty conditions is
 * refused.
 */
#include <gtest/gtest.h>

#include "dao/template_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class Templates : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&ProjectTemplate::Meta(), &ProjectTplLabel::Meta(), &ProjectTplModule::Meta(),
            &ProjectTplRoleRelation::Meta()};
  }
};

TEST_P(Templates, WholeListOfTemplates) {
  auto dao = GetProjectTemplateDao();
  ProjectTemplate a, b;
  a.Name = "scrum";
  b.Name = "kanban";
  b.OrderWeight = 3;
  ASSERT_FALSE(dao.Insert(a));
  std::vector<ProjectTemplate> list;
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(HasKey("project_template/gets"), redis_on());
  ASSERT_FALSE(dao.Insert(b));
  EXPECT_FALSE(HasKey("project_template/gets"));
  // The template kanban weighs 3 and leads although it was inserted last.
  ASSERT_FALSE(dao.Gets(list));
  EXPECT_EQ(test::Pluck(list, &ProjectTemplate::Name), (std::vector<std::string>{"kanban", "scrum"}));
  ProjectTemplate got;
  // A missing template is no error on reading, but it is one on updating.
  ASSERT_FALSE(dao.Get(999, got));
  EXPECT_EQ(got.ID, 0u);
  std::int64_t n = 0;
  std::string log = Logged([&] { EXPECT_TRUE(dao.UpdateByMap(999, {{"name", "x"}}, &n)); });
  EXPECT_NE(log.find("更新 project_template failed"), std::string::npos) << log;
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(dao.UpdateByMap(a.ID, {{"name", "scrum2"}}, &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.Get(a.ID, got));
  EXPECT_EQ(got.Name, "scrum2");
}

TEST_P(Templates, PartsPerTemplate) {
  auto labels = GetProjectTplLabelDao();
  std::vector<ProjectTplLabel> rows(3);
  rows[0].ProjectTplID = rows[1].ProjectTplID = 1;
  rows[2].ProjectTplID = 2;
  rows[0].OrderWeight = 5;
  rows[1].OrderWeight = 2;
  rows[2].OrderWeight = 9;
  ASSERT_FALSE(labels.Inserts(rows));
  std::vector<ProjectTplLabel> got;
  // Labels run by rising weight, 2 before 5, the reverse of the templates.
  ASSERT_FALSE(labels.GetsByProjectTplID(1, got));
  EXPECT_EQ(test::Pluck(got, &ProjectTplLabel::ID), (std::vector<std::uint64_t>{rows[1].ID, rows[0].ID}));
  ASSERT_FALSE(labels.GetsByProjectTplID(0, got));
  EXPECT_EQ(got.size(), 3u);
  // 5 is the larger of template 1's weights, 9 the largest overall, and a template without labels
  // gives 0.
  EXPECT_EQ(labels.GetMaxOrderWeight(1), 5u);
  EXPECT_EQ(labels.GetMaxOrderWeight(0), 9u);
  EXPECT_EQ(labels.GetMaxOrderWeight(7), 0u);
  std::int64_t n = 0;
  // A delete that finds no row leaves the cached list in place.
  EXPECT_TRUE(labels.Delete(999, &n).IsNotFound());
  EXPECT_EQ(HasKey("project_tpl_label/GetsByProjectTplID/1"), redis_on());
  ASSERT_FALSE(labels.Delete(rows[0].ID, &n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(HasKey("project_tpl_label/GetsByProjectTplID/1"));

  auto perms = GetProjectTplRoleRelationDao();
  ProjectTplRoleRelation p;
  ASSERT_FALSE(perms.Insert(0, 1, 4, "PermProjectView", p));
  EXPECT_NE(p.ID, 0u);
  EXPECT_TRUE(perms.Insert(0, 1, 4, "PermProjectView", p));  // repeats the unique triple
  ASSERT_FALSE(perms.Insert(0, 1, 5, "PermProjectView", p));
  std::vector<ProjectTplRoleRelation> pl;
  ASSERT_FALSE(perms.GetsByProjectTplIDRoleID(1, 0, pl));
  EXPECT_EQ(pl.size(), 2u);
  EXPECT_TRUE(perms.DeleteByWhere(0, 0, 0, ""));
  // Role 4 has one grant to delete, as the repeated insert added none; the one of role 5 remains.
  ASSERT_FALSE(perms.DeleteByWhere(0, 1, 4, "", &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(perms.GetsByProjectTplIDRoleID(1, 0, pl));
  EXPECT_EQ(pl.size(), 1u);
}

MORVANE_DAO_SUITE(Templates);

}  // namespace
}  // namespace morvane::dao
