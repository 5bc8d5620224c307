/*
 * Checks labels, sprints, daily sprint statistics and the stored issue order of a sprint. Cached
 * lists are filled by a first read and dropped by writes through the dao objects, and the tests
 * read again after each change to see it. Deletes and look-ups are confined to the project or
 * sprint given. In the ordering test an empty answer is cached first, so a later dao update is
 * needed before the row can show.
 */
#include <gtest/gtest.h>

#include "dao/project_dict_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class ProjectDicts : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&ProjectLabel::Meta(), &ProjectSprint::Meta(), &ProjectSprintDayStatistic::Meta(),
            &ProjectSprintWeight::Meta()};
  }
};

TEST_P(ProjectDicts, LabelsAndSprints) {
  auto labels = GetProjectLabelDao();
  ProjectLabel a, b, c;
  a.ProjectID = b.ProjectID = 1;
  c.ProjectID = 2;
  a.Name = "ui";
  b.Name = "api";
  c.Name = "ui";
  for (auto* l : {&a, &b, &c}) ASSERT_FALSE(labels.Insert(*l));
  std::vector<ProjectLabel> list;
  ASSERT_FALSE(labels.GetsByProjectID(1, list));
  EXPECT_EQ(test::Pluck(list, &ProjectLabel::Name), (std::vector<std::string>{"api", "ui"}));
  std::vector<ProjectLabel> other;
  ASSERT_FALSE(labels.GetsByProjectID(2, other));
  // A change in project 2 drops every project's cached list.
  std::int64_t n = 0;
  // Label c belongs to project 2, so asking for it in project 1 deletes nothing. That is no error,
  // and only the count of 0 tells the caller.
  ASSERT_FALSE(labels.DeleteInProject(1, c.ID, &n));
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(labels.DeleteInProject(2, c.ID, &n));
  EXPECT_EQ(n, 1);
  // The key says sprint but holds the label list of project 1, which was cached by the first read.
  EXPECT_FALSE(HasKey("project_label/GetsBySprintID/1"));
  ProjectLabel got;
  // An empty name adds no condition, which leaves the first label of project 1.
  ASSERT_FALSE(labels.GetByProjectAndName(1, "", got));
  EXPECT_EQ(got.ID, a.ID);
  ASSERT_FALSE(labels.GetsByIDArr({}, list));
  EXPECT_TRUE(list.empty());

  auto sprints = GetProjectSprintDao();
  ProjectSprint s1, s2;
  s1.ProjectID = 1;
  s2.ProjectID = 2;
  // The weights run against the order of insertion. The lighter sprint s2 comes first although its
  // id is higher, so the list is sorted by ascending weight, across both projects.
  s1.OrderWeight = 5;
  s2.OrderWeight = 1;
  ASSERT_FALSE(sprints.Insert(s1));
  ASSERT_FALSE(sprints.Insert(s2));
  std::vector<ProjectSprint> all;
  ASSERT_FALSE(sprints.Gets(all));
  EXPECT_EQ(test::Pluck(all, &ProjectSprint::ID), (std::vector<std::uint64_t>{s2.ID, s1.ID}));

  auto stats = GetProjectSprintDayStatisticDao();
  ProjectSprintDayStatistic st;
  st.SprintId = s1.ID;
  st.Date = "2026-12-15";
  ASSERT_FALSE(stats.Insert(st));
  ProjectSprintDayStatistic read;
  ASSERT_FALSE(stats.GetBySprintAndDate(s1.ID, "2026-12-15", read));
  EXPECT_EQ(read.ID, st.ID);
  // The date has to match exactly; the next day has no row and is not found.
  EXPECT_TRUE(stats.GetBySprintAndDate(s1.ID, "2026-12-16", read).IsNotFound());
}

TEST_P(ProjectDicts, SprintOrdering) {
  auto dao = GetProjectSprintWeightDao();
  // Filled beforehand so that an empty result proves the vector was cleared.
  std::vector<std::uint64_t> ids{9};
  ASSERT_FALSE(dao.GetIdArrBySprintID(5, "id-desc", ids));
  EXPECT_TRUE(ids.empty());
  // The empty order is remembered too, under a key made of the sprint and the name of the order.
  EXPECT_EQ(HasKey("project_sprint_weight/GetsBySprintID/5-id-desc"), redis_on());
  ProjectSprintWeight w;
  w.SprintID = 5;
  w.Order = "id-desc";
  w.IssueIdArr = std::vector<std::uint64_t>{3, 1};
  ASSERT_FALSE(GlobalDB->Insert(w));
  // The insert above bypassed the dao, so with Redis on the empty answer is still stored. This
  // update drops it; without it, the read below would stay empty.
  ASSERT_FALSE(dao.UpdateByMap(w.ID, {{"issue_id_arr", std::string("[1,3]")}}));
  ASSERT_FALSE(dao.GetIdArrBySprintID(5, "id-desc", ids));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3}));
}

MORVANE_DAO_SUITE(ProjectDicts);

}  // namespace
}  // namespace morvane::dao
