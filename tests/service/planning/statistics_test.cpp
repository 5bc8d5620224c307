// Issue counts, weights and delayed issues of a fixture project and sprint,
// and the daily statistic rows by creation stamp.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "service/cache_fixture.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/planning/statistics.hpp"
#include "service/project/project_lifecycle.hpp"

namespace morvane::service {
namespace {

class StatisticsTest : public test::CacheDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CacheDbTest::SetUp());
    Status("open", 1, 0);
    Status("doing", 1, 0);
    Status("done", 0, 1);
    Status("parked", 0, 0);  // neither group
    LoadDictIssueStatuses();
    ann_ = PutUser("ann");
    ann_.DisplayName = "Ann A.";
    ASSERT_FALSE(GlobalDB->Update(ann_));
    LoadDictUsers();
  }
  void Status(const std::string& key, std::uint64_t un_done, std::uint64_t done) {
    model::DictIssueStatus s;
    s.Key = key;
    s.Name = key;
    s.IsUnDone = un_done;
    s.IsDone = done;
    Put(s);
  }
  // An issue of the project, planned due `due` days from now (none for 0).
  model::Issue Issue(std::int64_t project, std::int64_t sprint, const std::string& status, std::int64_t assignee,
                     std::int64_t weight, int due_days, const std::string& type = "task") {
    model::Issue i;
    i.ProjectId = project;
    i.SprintID = sprint;
    i.StatusKey = status;
    i.AssigneeId = assignee;
    i.Weight = weight;
    i.TypeKey = type;
    i.ModuleID = 4;
    if (due_days) i.PlanDueDateTime = orm::DateTime::FromUnix(std::time(nullptr) + due_days * 86400);
    return Put(i);
  }
  model::User ann_;
};

TEST_F(StatisticsTest, CountsWeightsAndDelays) {
  const auto ann = static_cast<std::int64_t>(ann_.ID);
  Issue(1, 7, "open", ann, 3, -2);            // delayed
  Issue(1, 7, "doing", ann, 2, 5);            // due later
  Issue(1, 0, "open", 0, 4, 0, "bug");        // no planned due: not delayed
  Issue(1, 0, "done", ann, 1, -9);            // done: not delayed
  Issue(1, 0, "parked", 99, 6, -1);           // neither done nor un-done
  Issue(2, 7, "open", ann, 10, -3, "bug");    // another project in the same sprint, delayed

  EXPECT_EQ(GetIssuesCountByProject(1), 5u);
  EXPECT_EQ(GetIssuesUnDoneCountByProject(1), 3u);
  EXPECT_EQ(GetIssuesDoneCountByProject(1), 1u);
  EXPECT_EQ(GetIssuesDelayCountByProject(1), 1u);
  EXPECT_EQ(GetIssuesCountBySprint(7), 3u);  // whatever project
  EXPECT_EQ(GetIssuesUnDoneCountBySprint(7), 3u);
  EXPECT_EQ(GetIssuesDoneCountBySprint(7), 0u);
  EXPECT_EQ(GetIssuesDelayCountBySprint(7), 2u);
  EXPECT_EQ(GetIssuesCountByProject(0), 0u);

  response::ProjectIssuesStatistic totals = GetStatisticByProject(1);
  EXPECT_EQ(totals.Count, 5u);
  EXPECT_EQ(totals.Done, 1u);
  EXPECT_EQ(totals.UnDone, 3u);

  auto weights = GetMemberIssueWeightByProject(1);
  std::sort(weights.begin(), weights.end(), [](const auto& a, const auto& b) { return a.UserId < b.UserId; });
  ASSERT_EQ(weights.size(), 3u);
  EXPECT_EQ(weights[0].UserId, 0u);
  EXPECT_EQ(weights[0].Weight, 4);
  EXPECT_EQ(weights[1].UserId, ann_.ID);
  EXPECT_EQ(weights[1].Weight, 6);
  EXPECT_EQ(weights[1].DisplayName, "Ann A.");
  EXPECT_EQ(weights[1].UserName, "ann");
  EXPECT_EQ(weights[2].UserId, 99u);
  EXPECT_EQ(weights[2].DisplayName, "");

  Issue(1, 0, "doing", 0, 1, -4, "bug");
  auto chart = [](const std::string& group) {
    std::map<std::string, std::int64_t> bars;
    for (const auto& bar : GetDelayIssuesByProject(1, group)) {
      EXPECT_EQ(bar.ColorField, 0u);
      bars[bar.XField] = bar.YField;
    }
    return bars;
  };
  EXPECT_EQ(chart("assignee"), (std::map<std::string, std::int64_t>{{"Ann A.", 1}, {"0", 1}}));
  EXPECT_EQ(chart("type"), (std::map<std::string, std::int64_t>{{"task", 1}, {"bug", 1}}));
  EXPECT_EQ(chart("module"), (std::map<std::string, std::int64_t>{{"4", 2}}));
  EXPECT_EQ(chart("anything"), (std::map<std::string, std::int64_t>{{std::to_string(ann_.ID), 1}, {"0", 1}}));
  EXPECT_TRUE(GetDelayIssuesByProject(0, "type").empty());
}

TEST_F(StatisticsTest, NoDoneStatusCountsNothingDone) {
  Sql("UPDATE dict_issue_status SET is_done = 0");
  LoadDictIssueStatuses();
  Issue(1, 0, "done", 0, 1, 0);
  EXPECT_EQ(GetIssuesDoneCountByProject(1), 0u);
  EXPECT_EQ(GetIssuesCountByProject(1), 1u);
}

TEST_F(StatisticsTest, DailyRowsByCreationStamp) {
  // 2024-03-01 00:00:00 UTC (the fixture's zone) and the rows around that day.
  const std::int64_t day = 1709251200;
  for (std::int64_t stamp : {day - 1, day, day + 86340, day + 86400}) {
    model::ProjectDayStatistic p;
    p.ProjectID = 1;
    p.Date = std::to_string(stamp);
    p.CreatedAt = stamp;
    Put(p);
    model::ProjectSprintDayStatistic s;
    s.ProjectID = 1;
    s.SprintId = 7;
    s.Date = std::to_string(stamp);
    s.CreatedAt = stamp;
    Put(s);
  }
  auto dates = [](const auto& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.Date);
    return out;
  };
  model::request::ProjectDayStat range;
  range.StartDateTime = "2024-03-01 00:00:00";
  range.DueDateTime = "2024-03-01 00:00:00";  // the whole day, 23:59 included
  const std::vector<std::string> that_day = {std::to_string(day), std::to_string(day + 86340)};
  EXPECT_EQ(dates(GetProjectDayStatistic(1, range)), that_day);
  EXPECT_EQ(dates(GetSprintDayStatistic(7, range)), that_day);
  EXPECT_TRUE(GetSprintDayStatistic(8, range).empty());

  range.StartDateTime = "2024-03-01";  // not the full form: no lower bound
  range.DueDateTime = "";
  EXPECT_EQ(GetProjectDayStatistic(1, range).size(), 4u);
  range.StartDateTime = "";
  range.DueDateTime = "2024-03-01";  // as an end it excludes everything
  EXPECT_TRUE(GetProjectDayStatistic(1, range).empty());
  EXPECT_TRUE(GetProjectDayStatistic(0, {}).empty());
}

// Every value of "access_type" in a plan of EXPLAIN FORMAT=JSON.
void AccessTypes(const boost::json::value& v, std::vector<std::string>& out) {
  if (const auto* o = v.if_object()) {
    for (const auto& [key, value] : *o) {
      if (key == "access_type" && value.is_string()) out.emplace_back(value.as_string());
      AccessTypes(value, out);
    }
  } else if (const auto* a = v.if_array()) {
    for (const auto& item : *a) AccessTypes(item, out);
  }
}

// The counts of a project's statistics and the checks whether a project key
// or name is taken read through indexes: no statement they run reads its
// whole table, on tables of several projects.
TEST_F(StatisticsTest, TheCountsAndTheExistenceChecksReadThroughIndexes) {
  for (int p = 1; p <= 8; ++p) {
    model::Project project;
    project.Name = "Project " + std::to_string(p);
    project.Key = "KEY" + std::to_string(p);
    Put(project);
    for (int i = 0; i < 30; ++i) Issue(p, 0, i % 3 == 0 ? "done" : "open", 0, 1, 0);
  }
  // The statements are explained with every value bound as '3': a project of
  // that key and name makes the plans of the existence checks read a row.
  model::Project three;
  three.Name = "3";
  three.Key = "3";
  Put(three);
  ASSERT_EQ(tdb_.Execute("ANALYZE TABLE issue, project"), "");
  std::vector<std::string> statements;
  GlobalDB->SetTrace([&](const orm::TraceEvent& ev) { statements.emplace_back(ev.sql); });
  const response::ProjectIssuesStatistic totals = GetStatisticByProject(3);
  const bool key = ProjectKeyTaken("3");
  const bool name = ProjectNameTaken("Project 6");
  const bool none = ProjectKeyTaken("NOKEY");
  GlobalDB->SetTrace(nullptr);
  EXPECT_EQ(totals.Count, 30u);
  EXPECT_EQ(totals.Done, 10u);
  EXPECT_TRUE(key && name && !none);
  ASSERT_GE(statements.size(), 6u);
  std::size_t tables_read = 0;
  for (const std::string& sql : statements) {
    // Every value bound as the text '3' (a text compared with a number column
    // keeps its index; the reverse would not), a row count as the number.
    std::string bound;
    for (std::size_t i = 0; i < sql.size(); ++i) {
      const bool count = bound.ends_with("LIMIT ") || bound.ends_with("OFFSET ");
      bound += sql[i] != '?' ? std::string(1, sql[i]) : count ? std::string("1") : std::string("'3'");
    }
    const std::string plan = tdb_.QueryValue("EXPLAIN FORMAT=JSON " + bound);
    ASSERT_FALSE(plan.empty()) << bound;
    std::vector<std::string> access;
    AccessTypes(boost::json::parse(plan), access);
    // "ALL" reads the whole table, "index" the whole of an index.
    for (const std::string& type : access) {
      EXPECT_NE(type, "ALL") << bound << "\n" << plan;
      EXPECT_NE(type, "index") << bound << "\n" << plan;
    }
    tables_read += access.size();
  }
  EXPECT_GE(tables_read, 5u);  // the plans name the tables they read
}

}  // namespace
}  // namespace morvane::service
