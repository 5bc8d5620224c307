/*
 * Checks the gantt weight, gantt setting and issue form layout DAOs: what they return, which
 * cached lists a write drops and which fields an update leaves alone. Each test stores its own
 * rows, through a helper, a DAO or GlobalDB directly, and reads them back through the DAO under
 * test. Cache keys are compared with redis_on(), so the same body holds with and without Redis.
 * Where the cache matters a read comes before the write, since a stale list can only show once a
 * read has stored it.
 */
#include <gtest/gtest.h>

#include "dao/gantt_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class Layouts : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&ProjectGanttSetting::Meta(), &ProjectGanttWeight::Meta(), &ProjectIssueFormLayout::Meta(),
            &ProjectIssueFormTab::Meta()};
  }
  // The returned copy carries the ID set by the insert, which later updates need. EXPECT is used
  // because ASSERT returns without a value and would not compile in a function that returns a row.
  ProjectGanttWeight Row(std::uint64_t project, std::uint64_t master, std::vector<std::uint64_t> ids) {
    ProjectGanttWeight w;
    w.ProjectID = project;
    w.GroupBy = "sprint";
    w.GroupByID = 1;
    w.MasterID = master;
    w.IssueIdArr = ids;
    EXPECT_FALSE(GetProjectGanttWeightDao().Insert(w));
    return w;
  }
};

TEST_P(Layouts, GanttGroupsAndTheirCache) {
  auto dao = GetProjectGanttWeightDao();
  ProjectGanttWeight a = Row(7, 0, {3, 1, 2});
  Row(7, 5, {});
  Row(8, 0, {9});
  std::vector<std::uint64_t> ids;
  ASSERT_FALSE(dao.GetWeightIdArrByGroup(7, "sprint", 1, 0, ids));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 1, 2}));
  // Master 5 has a row whose list is empty, which is a success with no ids. The "module" group
  // below has no row at all, and that is an error.
  ASSERT_FALSE(dao.GetWeightIdArrByGroup(7, "sprint", 1, 5, ids));
  EXPECT_TRUE(ids.empty());
  orm::Error e = dao.GetWeightIdArrByGroup(7, "module", 1, 0, ids);
  EXPECT_EQ(e.message(), "DataNotFound");
  EXPECT_TRUE(ids.empty());
  ASSERT_FALSE(dao.GetWeightIdArrByGroup(8, "sprint", 1, 0, ids));
  EXPECT_EQ(HasKey("project_gantt_weight/GetByProjectID/7"), redis_on());

  // A write of project 7 drops only that project's list.
  ASSERT_FALSE(dao.UpdateByMap(a.ID, {{"issue_id_arr", std::string("[1,2,3]")}}));
  EXPECT_FALSE(HasKey("project_gantt_weight/GetByProjectID/7"));
  EXPECT_EQ(HasKey("project_gantt_weight/GetByProjectID/8"), redis_on());
  ASSERT_FALSE(dao.GetWeightIdArrByGroup(7, "sprint", 1, 0, ids));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3}));
  // GroupBy and GroupByID stay empty in the change, yet the sprint group is still found
  // afterwards, so Update did not write them; only the list goes from {1,2,3} to {2}.
  ProjectGanttWeight change;
  change.ID = a.ID;
  change.ProjectID = 7;
  change.IssueIdArr = std::vector<std::uint64_t>{2};
  ASSERT_FALSE(dao.Update(change));
  ASSERT_FALSE(dao.GetWeightIdArrByGroup(7, "sprint", 1, 0, ids));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2}));
}

TEST_P(Layouts, FormLayouts) {
  auto dao = GetProjectIssueFormLayoutDao();
  auto add = [&](std::uint64_t tab, std::uint64_t field, std::uint64_t weight) {
    ProjectIssueFormLayout l;
    l.ProjectID = 1;
    l.IssueTypeKey = "task";
    l.FormType = "create";
    l.TabID = tab;
    l.FieldID = field;
    l.OrderWeight = weight;
    ASSERT_FALSE(dao.Insert(l));
  };
  add(1, 10, 5);
  std::vector<ProjectIssueFormLayout> all;
  // Without this first read there would be no earlier list for the second Gets to serve by
  // mistake.
  ASSERT_FALSE(dao.Gets(all));
  ASSERT_EQ(all.size(), 1u);
  add(2, 11, 5);
  add(2, 12, 9);
  ProjectIssueFormLayout got;
  ASSERT_FALSE(dao.Gets(all));
  ASSERT_EQ(all.size(), 3u);  // the insert cleared the whole-table list
  ASSERT_FALSE(dao.Get(all.back().ID, got));
  EXPECT_EQ(got.FieldID, all.back().FieldID);
  std::vector<ProjectIssueFormLayout> form;
  ASSERT_FALSE(dao.GetsByTypeKeyAndFormType(1, "task", "create", form));
  // The heavier entry comes first: weight 9 puts field 12 ahead, and the tie at 5 leaves 10 before
  // 11, as inserted.
  EXPECT_EQ(test::Pluck(form, &ProjectIssueFormLayout::FieldID), (std::vector<std::uint64_t>{12, 10, 11}));
  // Tab 0 matches any tab, so field 11 is found in tab 2; asking for tab 1 below finds nothing.
  ASSERT_FALSE(dao.GetByFieldIdInForm(1, "task", "create", 0, 11, got));
  EXPECT_EQ(got.TabID, 2u);
  EXPECT_TRUE(dao.GetByFieldIdInForm(1, "task", "create", 1, 11, got).IsNotFound());

  ProjectGanttSetting s;
  s.ProjectID = 4;
  s.Currency = "EUR";
  ASSERT_FALSE(GlobalDB->Insert(s));
  ProjectGanttSetting change;
  change.FeePerUnit = 10;
  std::int64_t n = 0;
  ASSERT_FALSE(GetProjectGanttSettingDao().UpdateByObj(s.ID, change, &n));
  ProjectGanttSetting read;
  ASSERT_FALSE(GetProjectGanttSettingDao().GetByProjectID(4, read));
  EXPECT_EQ(read.Currency, "EUR");
  EXPECT_EQ(read.FeePerUnit, 10u);
}

// Zero and empty fields are left out of the update, so it cannot clear a
// column: a fee of 0 or an empty unit in the change keeps the stored values.
TEST_P(Layouts, GanttSettingUpdateCannotWriteZero) {
  auto dao = GetProjectGanttSettingDao();
  ProjectGanttSetting s;
  s.ProjectID = 4;
  s.IsDisplayBacklog = 1;
  s.WorkingUnit = "day";
  s.FeePerUnit = 5;
  s.Currency = "EUR";
  ASSERT_FALSE(GlobalDB->Insert(s));

  ProjectGanttSetting change;  // every field zero or empty but the currency
  change.Currency = "USD";
  std::int64_t n = 0;
  ASSERT_FALSE(dao.UpdateByObj(s.ID, change, &n));
  EXPECT_EQ(n, 1);
  ProjectGanttSetting read;
  ASSERT_FALSE(dao.GetByProjectID(4, read));
  EXPECT_EQ(read.Currency, "USD");
  EXPECT_EQ(read.FeePerUnit, 5u);
  EXPECT_EQ(read.IsDisplayBacklog, 1);
  EXPECT_EQ(read.WorkingUnit, "day");

  // n still holds 1 from the update above, so the 0 shows that a call with nothing to write resets
  // the count.
  dao.UpdateByObj(s.ID, ProjectGanttSetting{}, &n);  // nothing to write
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(dao.GetByProjectID(4, read));
  EXPECT_EQ(read.Currency, "USD");
  EXPECT_EQ(read.FeePerUnit, 5u);
}
MORVANE_DAO_SUITE(Layouts);

}  // namespace
}  // namespace morvane::dao
