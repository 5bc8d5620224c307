/*
 * Checks automatic jobs and their logs, the stored issue order of backlog and closed lists, boards
 * with columns, category labels and charts. Most tests read a list, change a row through its dao
 * and read again, so a cached list that survived the change would show. Several expectations name
 * literal row ids, which relies on each test starting with empty tables that number from 1. The
 * backlog test also depends on reading fresh data before each change, since its update replaces
 * the whole list.
 */
#include <gtest/gtest.h>

#include "dao/project_job_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class ProjectJobs : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&ProjectAutorun::Meta(),  &ProjectAutorunLog::Meta(),    &ProjectBacklogWeight::Meta(),
            &ProjectCloseWeight::Meta(), &ProjectBoard::Meta(),      &ProjectBoardColumn::Meta(),
            &ProjectCategoryLabel::Meta(), &ProjectChart::Meta()};
  }
};

TEST_P(ProjectJobs, JobsAndTheirLog) {
  auto dao = GetProjectAutorunDao();
  std::vector<ProjectAutorun> jobs;
  ASSERT_FALSE(dao.GetsByProjectID(2, jobs));
  EXPECT_TRUE(jobs.empty());
  ProjectAutorun j;
  j.ProjectID = 2;
  ASSERT_FALSE(dao.Insert(j));
  ASSERT_FALSE(dao.GetsByProjectID(2, jobs));
  EXPECT_EQ(test::Pluck(jobs, &ProjectAutorun::ID), (std::vector<std::uint64_t>{j.ID}));

  auto logs = GetProjectAutorunLogDao();
  // The rows get the ids 1, 2 and 3. The first two belong to job 1 and the third to job 2.
  for (std::uint64_t job : {1u, 1u, 2u}) {
    ProjectAutorunLog l;
    l.AutorunID = static_cast<decltype(l.AutorunID)>(job);
    l.ProjectID = 2;
    ASSERT_FALSE(GlobalDB->Insert(l));
  }
  // Builds a new query for each call, so the ordering and limits added by one call cannot carry
  // over into the next.
  auto query = [] { return orm::From<ProjectAutorunLog>(*GlobalDB).Where("project_id = ?", 2); };
  EXPECT_EQ(logs.GetCountByFilter(query()), 3);
  std::vector<ProjectAutorunLog> page;
  // An unknown direction and an unknown column are not errors. The page falls back to descending
  // ids, here 3, 2, 1.
  ASSERT_FALSE(logs.GetsByFilter(query(), 10, 0, "sideways", "no such", page));
  EXPECT_EQ(test::Pluck(page, &ProjectAutorunLog::ID), (std::vector<std::uint64_t>{3, 2, 1}));
  // The direction is accepted in mixed case. Sorting by job puts the two rows of job 1 first, and
  // the limit of 2 cuts off the row of job 2.
  ASSERT_FALSE(logs.GetsByFilter(query(), 2, 0, "Asc", "autorun_id", page));
  EXPECT_EQ(test::Pluck(page, &ProjectAutorunLog::ID), (std::vector<std::uint64_t>{1, 2}));
  std::int64_t n = 0;
  // The argument holds job ids, so both rows of job 1 go. The next call takes row ids and removes
  // the one that is left.
  ASSERT_FALSE(logs.DeleteByAutorunIdArr({1}, &n));
  EXPECT_EQ(n, 2);
  ASSERT_FALSE(logs.DeleteByIdArr({3}, &n));
  EXPECT_EQ(n, 1);
}

TEST_P(ProjectJobs, OrderingRowsFollowTheirUpdates) {
  auto dao = GetProjectBacklogWeightDao();
  std::vector<std::uint64_t> ids{1};
  // No row yet: empty, and not remembered as empty.
  ASSERT_FALSE(dao.GetIdArrByProjectID(5, ids));
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(HasKey("project_backlog_weight/GetsByProjectID/5"));
  ProjectBacklogWeight row;
  row.ProjectID = 5;
  row.IssueIdArr = JsonUintArr(std::vector<std::uint64_t>{});
  // Goes past the dao and so drops nothing. It is seen by the loop below only because the missing
  // row was not cached as empty.
  ASSERT_FALSE(GlobalDB->Insert(row));

  // Two issues joining the backlog one after the other, each read-change-write.
  for (std::uint64_t issue : {11u, 12u}) {
    ProjectBacklogWeight current;
    // Must return the list as the previous pass left it. The stored text goes from [] to [11] to
    // [11,12]; with a stale list, the second pass would write [12] and lose issue 11.
    ASSERT_FALSE(dao.GetByProjectID(5, current));
    EXPECT_EQ(HasKey("project_backlog_weight/GetsByProjectID/5"), redis_on());
    auto list = current.IssueIdArr.items();
    list.push_back(issue);
    // The column takes the whole list as JSON text, so the update replaces it and does not append.
    ASSERT_FALSE(dao.UpdateByMap(current.ID, {{"issue_id_arr", orm::json::Serialize(orm::json::Put(list))}}));
    EXPECT_FALSE(HasKey("project_backlog_weight/GetsByProjectID/5"));
  }
  ASSERT_FALSE(dao.GetIdArrByProjectID(5, ids));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{11, 12}));
  // The closed list is its own table.
  ASSERT_FALSE(GetProjectCloseWeightDao().GetIdArrByProjectID(5, ids));
  EXPECT_TRUE(ids.empty());
}

TEST_P(ProjectJobs, BoardsAndColumns) {
  auto dao = GetProjectBoardDao();
  std::vector<ProjectBoard> boards(3);
  for (std::size_t i = 0; i < 3; ++i) {
    // Boards 0 and 1 go to project 1 and board 2 to project 9. All three start as default, so each
    // later change of the flag comes from UpdateDefault.
    boards[i].ProjectID = i < 2 ? 1 : 9;
    boards[i].Name = "b" + std::to_string(i);
    boards[i].IsDefault = 1;
    ASSERT_FALSE(dao.Insert(boards[i]));
  }
  std::vector<ProjectBoard> list;
  ASSERT_FALSE(dao.GetsByProjectID(1, list));
  EXPECT_EQ(HasKey("project_board/GetsBySprintID/1"), redis_on());
  std::int64_t n = 0;
  ASSERT_FALSE(dao.UpdateDefault(1, boards[0].ID, &n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(HasKey("project_board/GetsBySprintID/1"));
  ASSERT_FALSE(dao.GetsByProjectID(1, list));
  // A default board is marked 1 and any other 2, not 0. Board b1 therefore has to change from 1 to
  // 2.
  for (const auto& b : list) EXPECT_EQ(b.IsDefault, b.ID == boards[0].ID ? 1 : 2) << b.Name;
  ProjectBoard other;
  ASSERT_FALSE(dao.Get(boards[2].ID, other));
  // The board of project 9 keeps its mark, because the change is confined to the project given.
  EXPECT_EQ(other.IsDefault, 1);
  ProjectBoard got;
  ASSERT_FALSE(dao.GetByProjectAndName(1, "b1", got));
  EXPECT_EQ(got.ID, boards[1].ID);

  auto columns = GetProjectBoardColumnDao();
  for (std::uint32_t w : {1u, 3u, 3u}) {
    ProjectBoardColumn c;
    c.BoardID = static_cast<decltype(c.BoardID)>(boards[0].ID);
    c.OrderWeight = w;
    c.Name = "c" + std::to_string(w);
    ASSERT_FALSE(columns.Insert(c));
  }
  std::vector<ProjectBoardColumn> cols;
  ASSERT_FALSE(columns.GetsByBoardId(boards[0].ID, cols));
  // Heavier columns come first, and equal weights keep ascending ids. Weights 1, 3, 3 on ids 1, 2,
  // 3 give 2, 3, 1.
  EXPECT_EQ(test::Pluck(cols, &ProjectBoardColumn::ID), (std::vector<std::uint64_t>{2, 3, 1}));
  ProjectBoardColumn col;
  ASSERT_FALSE(columns.GetByBoardAndName(boards[0].ID, "c1", col));
  EXPECT_EQ(col.ID, 1u);
}

TEST_P(ProjectJobs, LabelsAndCharts) {
  auto labels = GetProjectCategoryLabelDao();
  // An unknown label gives an empty list, the same answer as a label without ids.
  EXPECT_TRUE(labels.GetLabelIdArr(404).empty());
  ProjectCategoryLabel l;
  l.ProjectID = 3;
  l.Name = "area";
  l.LabelIdArr = JsonUintArr{4, 5};
  ASSERT_FALSE(labels.Insert(l));
  EXPECT_EQ(labels.GetLabelIdArr(l.ID), (std::vector<std::uint64_t>{4, 5}));
  std::vector<ProjectCategoryLabel> list;
  ASSERT_FALSE(labels.GetsByProjectID(3, list));
  EXPECT_EQ(list.size(), 1u);
  ASSERT_FALSE(labels.Delete(l.ID));
  // The list with one label was read just before, so an empty answer shows that the delete dropped
  // it.
  ASSERT_FALSE(labels.GetsByProjectID(3, list));
  EXPECT_TRUE(list.empty());

  auto charts = GetProjectChartDao();
  ProjectChart c;
  c.ProjectID = 3;
  c.Name = "burn";
  ASSERT_FALSE(charts.Insert(c));
  ProjectChart got;
  ASSERT_FALSE(charts.GetByProjectAndName(3, "burn", 0, got));
  EXPECT_EQ(got.ID, c.ID);
  // The third argument is an id to leave out, and 0 leaves out none. With c itself excluded, no
  // other chart has the name, which is the test needed before renaming a chart.
  EXPECT_TRUE(charts.GetByProjectAndName(3, "burn", c.ID, got).IsNotFound());
  ProjectChart twin = c;
  // The copy needs a zero ID so that the insert gives it one of its own. The insert also shows
  // that the table accepts two charts with the same name in one project.
  twin.ID = 0;
  ASSERT_FALSE(charts.Insert(twin));
  ASSERT_FALSE(charts.GetByProjectAndName(3, "burn", c.ID, got));
  EXPECT_EQ(got.ID, twin.ID);
  std::vector<ProjectChart> all;
  ASSERT_FALSE(charts.GetsByProjectID(3, all));
  EXPECT_EQ(all.size(), 2u);
  ASSERT_FALSE(charts.UpdateByMap(twin.ID, {{"name", "velocity"}}));
  ASSERT_FALSE(charts.GetsByProjectID(3, all));
  // Looks in both places because the order of the charts is not part of this check.
  EXPECT_EQ(all[0].Name == "velocity" || all[1].Name == "velocity", true);
}

MORVANE_DAO_SUITE(ProjectJobs);

}  // namespace
}  // namespace morvane::dao
