// The Gantt chart: working-day durations, the assembled rows with their trees
// and sibling orders, placement of new issues, moves between siblings,
// parents and groups, indent and outdent, a refused cycle, the settings, and
// concurrent changes of one order list.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/cache_fixture.hpp"
#include "service/fixture.hpp"
#include "service/planning/gantt_order.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/planning/scrum.hpp"
#include "dao/gantt_dao.hpp"
#include "dao/project_job_dao.hpp"
#include "global/redis.hpp"
#include "support/redis.hpp"

namespace morvane::service {
namespace {

using Ids = std::vector<std::uint64_t>;

constexpr std::uint64_t kProject = 7;
constexpr std::uint64_t kUser = 11;

// 2024-01-01 was a Monday.
constexpr std::int64_t kMonday = 1704067200;
constexpr std::int64_t kDay = 86400;

class GanttTest : public test::CacheDbTest {
 protected:
  void SetUp() override {
    CacheDbTest::SetUp();
    if (HasFatalFailure()) return;
    s1 = Group<model::ProjectSprint>("S1", 2);
    s2 = Group<model::ProjectSprint>("S2", 1);
  }

  template <class T>
  T Group(const std::string& name, std::uint64_t weight) {
    T g;
    g.ProjectID = kProject;
    g.Name = name;
    g.OrderWeight = weight;
    g.StartDateTime = "2024-01-01";
    return Put(g);
  }
  // An issue of the project in the sprint, starting `day` days after the Monday.
  std::uint64_t Issue(const std::string& summary, std::uint64_t sprint, std::uint64_t master = 0, int day = 0) {
    model::Issue i;
    i.ProjectId = kProject;
    i.Summary = summary;
    i.SprintID = static_cast<std::int64_t>(sprint);
    i.MasterID = master;
    i.PlanStartDateTime = orm::DateTime::FromUnix(kMonday + day * kDay);
    i.PlanDueDateTime = orm::DateTime::FromUnix(kMonday + (day + 4) * kDay);
    const std::uint64_t id = Put(i).ID;
    if (master) Sql("UPDATE issue SET have_children = have_children + 1 WHERE id = " + std::to_string(master));
    return id;
  }
  model::Issue Read(std::uint64_t id) {
    model::Issue i;
    EXPECT_FALSE(GlobalDB->Model<model::Issue>().Where("id = ?", id).First(i));
    return i;
  }
  // The stored list of a parent in a sprint; nullopt when there is no row.
  std::optional<Ids> List(std::uint64_t sprint, std::uint64_t master) {
    model::ProjectGanttWeight row;
    EXPECT_FALSE(GlobalDB->Model<model::ProjectGanttWeight>()
                     .Where("project_id = ? AND group_by = ? AND group_by_id = ? AND master_id = ?", kProject,
                            "sprint", sprint, master)
                     .FindOne(row));
    if (!row.ID) return std::nullopt;
    return row.IssueIdArr.items();
  }
  void SetList(std::uint64_t sprint, std::uint64_t master, const Ids& ids) {
    ASSERT_FALSE(Logic().updateDbWeight(ids, kProject, "sprint", sprint, master));
  }
  static Caller User() {
    Caller caller;
    caller.user_id = kUser;
    caller.project_id = kProject;
    return caller;
  }
  GanttLogic Logic() { return GetGanttLogic(User()); }
  // The ids of the chart rows (groups negative).
  std::vector<std::int64_t> Chart(const std::string& group_by = "sprint", const std::string& range = "project",
                                  std::uint64_t range_sprint = 0) {
    model::GanttQuery q;
    q.ProjectID = kProject;
    q.GroupBy = group_by;
    q.Range = range;
    q.RangeSprintId = range_sprint;
    std::vector<response::GanttTask> rows;
    EXPECT_FALSE(Logic().GetIssuesByProject(q, rows));
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.ID);
    last_rows = rows;
    return ids;
  }
  Error Move(std::uint64_t id, std::uint64_t above, std::uint64_t under, std::uint64_t group = 0) {
    model::GanttMoveTo m;
    m.ProjectID = kProject;
    m.ID = id;
    m.TargetAboveID = above;
    m.TargetUnderID = under;
    m.TargetGroupId = group;
    return Logic().MoveTo(m);
  }
  static std::int64_t I(std::uint64_t id) { return static_cast<std::int64_t>(id); }

  model::ProjectSprint s1, s2;
  std::vector<response::GanttTask> last_rows;
};

TEST(GanttOrderList, PlacementRules) {
  struct Case {
    const char* name;
    Ids list;
    std::uint64_t id, prev, next;
    Ids gantt, scrum;
  };
  const std::vector<Case> cases = {
      {"new id first", {1, 2, 3}, 4, 0, 2, {4, 1, 2, 3}, {4, 1, 2, 3}},
      {"first, unknown next appended (gantt)", {1, 2, 3}, 4, 0, 9, {4, 1, 2, 3, 9}, {4, 1, 2, 3}},
      {"last", {1, 2, 3}, 2, 3, 0, {1, 3, 2}, {1, 3, 2}},
      {"after prev", {1, 2, 3}, 3, 1, 2, {1, 3, 2}, {1, 3, 2}},
      {"unknown prev keeps the place", {1, 2, 3}, 3, 9, 2, {1, 2, 3}, {1, 2, 3}},
      {"cannot follow itself", {1, 2, 3}, 1, 1, 2, {1, 2, 3}, {1, 2, 3}},
      {"unknown prev, unlisted id goes last", {1, 2}, 5, 9, 2, {1, 2, 5}, {1, 2, 5}},
      {"scrum first", {1, 2, 3}, 3, 0, 1, {3, 1, 2}, {3, 1, 2}},
      {"empty list", {}, 4, 0, 0, {4}, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GanttLogic::updateWeight(c.list, c.id, c.prev, c.next), c.gantt);
    EXPECT_EQ(ScrumLogic::updateWeight(c.list, c.id, c.prev, c.next), c.scrum);
  }
}

// A stored list orders the nodes it names, each once at the first place of
// its id, and the others follow in their order; the same for a few nodes
// (looked up in an array) and for many (in a map).
TEST(GanttOrderList, StoredListsOrderTheNodesTheyName) {
  struct Case {
    const char* name;
    Ids nodes, list, want;
  };
  const std::vector<Case> cases = {
      {"as listed", {1, 2, 3}, {3, 1, 2}, {3, 1, 2}},
      {"unknown ids skipped", {1, 2, 3}, {9, 2, 8}, {2, 1, 3}},
      {"unlisted nodes follow in order", {1, 2, 3, 4}, {4}, {4, 1, 2, 3}},
      {"an id listed twice counts once", {1, 2, 3}, {2, 2, 1}, {2, 1, 3}},
      {"an empty list keeps the order", {3, 1, 2}, {}, {3, 1, 2}},
      {"the list goes on past the nodes", {5, 6}, {6, 5, 1, 2, 3}, {6, 5}},
  };
  auto tree = [](const Ids& ids) {
    std::vector<response::IssueSubtaskTree> nodes;
    for (std::uint64_t id : ids) nodes.emplace_back().ID = id;
    return nodes;
  };
  for (const auto& c : cases) {
    // The same case among 20 more nodes (ids 101..120) that come after it.
    for (std::size_t more : {std::size_t{0}, std::size_t{20}}) {
      SCOPED_TRACE(std::string(c.name) + (more ? ", many nodes" : ""));
      Ids nodes = c.nodes, want = c.want;
      for (std::uint64_t k = 1; k <= more; ++k) {
        nodes.push_back(100 + k);
        want.push_back(100 + k);
      }
      Ids got;
      for (const auto& node : GanttLogic::orderIssue(c.list, tree(nodes))) got.push_back(node.ID);
      EXPECT_EQ(got, want);
    }
  }
}

TEST(GanttDuration, WorkingDaysInConstantTime) {
  auto at = [](std::int64_t days, std::int64_t seconds = 0) { return orm::DateTime::FromUnix(kMonday + days * kDay + seconds); };
  EXPECT_EQ(GanttDuration(at(0), at(4)), 4);                  // Monday to Friday
  EXPECT_EQ(GanttDuration(at(0, 3600), at(4, 60)), 4);        // times of day are cut off
  EXPECT_EQ(GanttDuration(at(4), at(7)), 1);                  // Friday to Monday
  EXPECT_EQ(GanttDuration(at(0), at(14)), 10);
  EXPECT_EQ(GanttDuration(at(2), at(2)), 0);
  EXPECT_EQ(GanttDuration(at(3), at(1)), 0);
  EXPECT_EQ(GanttDuration(orm::DateTime{}, at(4)), 0);        // no planned start
  EXPECT_EQ(GanttDuration(at(0), orm::DateTime{}), 0);
  EXPECT_EQ(GanttDuration(at(-7 * 52 * 100), at(0)), 5 * 52 * 100);  // a century back, before 1970
}

TEST_F(GanttTest, ChartListsGroupsWithTheirTreesInStoredOrder) {
  const auto a = Issue("A", s1.ID, 0, 1);
  const auto b = Issue("B", s1.ID, a, 3);
  const auto c = Issue("C", s1.ID, a, 2);
  const auto d = Issue("D", s1.ID, 0, 0);
  const auto orphan = Issue("under a parent in S2", s1.ID, Issue("P2", s2.ID));
  const auto x = Issue("X", s1.ID);
  const auto y = Issue("Y", s1.ID, x);
  Sql("UPDATE issue SET master_id = " + std::to_string(y) + " WHERE id = " + std::to_string(x));  // a cycle
  const auto p2 = Read(orphan).MasterID;

  // Groups by order weight, issues by planned start, children after parents.
  EXPECT_EQ(Chart(), (std::vector<std::int64_t>{-I(s1.ID), I(d), I(a), I(c), I(b), -I(s2.ID), I(p2)}));
  EXPECT_EQ(last_rows[0].Type, "sprint");
  EXPECT_EQ(last_rows[0].Label, "S1");
  EXPECT_EQ(last_rows[2].ParentId, 0);
  EXPECT_EQ(last_rows[3].ParentId, I(a));
  EXPECT_EQ(last_rows[1].Duration, 4);  // Monday to Friday
  EXPECT_EQ(last_rows[3].Duration, 3);  // Wednesday to Sunday
  EXPECT_EQ(last_rows[3].StartDateTime, "2024-01-03 00:00:00");
  // The first view made the parent's list with every id of its group.
  ASSERT_TRUE(List(s1.ID, a));
  EXPECT_EQ(List(s1.ID, a)->size(), 7u);
  EXPECT_FALSE(List(s1.ID, 0));
  // The project's setting was made with its defaults.
  const auto setting = Logic().GetSetting(kProject);
  EXPECT_EQ(setting.IsDisplayBacklog, 2);
  EXPECT_EQ(setting.WorkingUnit, "hour");

  // Stored orders rearrange siblings; ids that are not children change nothing.
  SetList(s1.ID, a, {999, b, d});
  SetList(s1.ID, 0, {a});
  EXPECT_EQ(Chart(), (std::vector<std::int64_t>{-I(s1.ID), I(a), I(b), I(c), I(d), -I(s2.ID), I(p2)}));
  // The trees of one group, as nodes, in the same order.
  auto logic = Logic();
  model::GanttQuery in_s1;
  in_s1.ProjectID = kProject;
  in_s1.Range = "sprint";
  in_s1.RangeSprintId = s1.ID;
  std::vector<model::Issue> s1_issues;
  ASSERT_FALSE(logic.getRows(in_s1, s1_issues));
  std::vector<model::ProjectGanttWeight> weights;
  ASSERT_FALSE(GlobalDB->Model<model::ProjectGanttWeight>().Find(weights));
  const auto trees = logic.BuildIssueTreeBySubtask(s1_issues, weights, "sprint", s1.ID,
                                                   GetIssueFormat(User()));
  Ids flat;
  for (const auto* info : GanttLogic::FlattenIssues(trees)) flat.push_back(info->ID);
  EXPECT_EQ(flat, (Ids{a, b, c, d}));
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[0].Children->size(), 2u);

  EXPECT_TRUE(Chart("assignee").empty());
  EXPECT_EQ(Chart("sprint", "sprint", 0), (std::vector<std::int64_t>{-I(s1.ID), -I(s2.ID)}));
  EXPECT_EQ(Chart("sprint", "sprint", s2.ID), (std::vector<std::int64_t>{-I(s2.ID), I(p2)}));
  model::GanttQuery none;
  std::vector<response::GanttTask> rows;
  EXPECT_TRUE(Logic().GetIssuesByProject(none, rows));
}

// The chart reads only the ordering rows of its kind and groups, and only the
// lists that order two or more siblings: its rows are the trees that the
// whole set of rows gives, group by group.
TEST_F(GanttTest, ChartTakesTheTreesThatAllStoredListsGive) {
  const auto r2 = Issue("R2", s1.ID, 0, 0);
  const auto r3 = Issue("R3", s1.ID, 0, 1);
  const auto r1 = Issue("R1", s1.ID, 0, 2);
  const auto b = Issue("B", s1.ID, r1, 1);
  const auto c = Issue("C", s1.ID, r1, 2);
  const auto a = Issue("A", s1.ID, r1, 3);
  const auto a1 = Issue("A1", s1.ID, a, 4);
  const auto b1 = Issue("B1", s1.ID, b, 2);
  const auto b2 = Issue("B2", s1.ID, b, 3);
  const auto d = Issue("D", s1.ID, r2, 1);
  const auto p = Issue("P", s2.ID, 0, 0);
  const auto q1 = Issue("Q1", s2.ID, p, 1);
  const auto q2 = Issue("Q2", s2.ID, p, 2);
  const auto orphan = Issue("under a parent in S2", s1.ID, p);
  SetList(s1.ID, 0, {r3, 999, r1});
  SetList(s1.ID, r1, {c, a});  // B is not listed: it follows
  SetList(s1.ID, a, {a1, b});  // a single child
  SetList(s1.ID, b, {});
  SetList(s2.ID, p, {q2, q1});
  // Rows of another kind and of another group name the same parents.
  ASSERT_FALSE(Logic().updateDbWeight({b, a, c}, kProject, "module", s1.ID, r1));
  ASSERT_FALSE(Logic().updateDbWeight({r1, r2, r3}, kProject, "sprint", s2.ID, 0));

  const std::vector<std::int64_t> expected{-I(s1.ID), I(r3), I(r1), I(c), I(a), I(a1), I(b), I(b1), I(b2),
                                           I(r2), I(d), -I(s2.ID), I(p), I(q2), I(q1)};
  EXPECT_EQ(Chart(), expected);
  // Made by the view with the group's ids, by planned start, then id.
  EXPECT_EQ(List(s1.ID, r2), (Ids{r2, orphan, r3, b, d, r1, c, b1, a, b2, a1}));
  EXPECT_EQ(List(s1.ID, b), Ids{});                                       // an empty list stays
  // A second view, with every parent listed, gives the same rows.
  EXPECT_EQ(Chart(), expected);

  // The same trees from every stored row, group by group.
  std::vector<model::ProjectGanttWeight> weights;
  ASSERT_FALSE(GlobalDB->Model<model::ProjectGanttWeight>().Find(weights));
  std::vector<std::int64_t> from_all;
  for (const auto& sprint : {s1, s2}) {
    model::GanttQuery in;
    in.ProjectID = kProject;
    in.Range = "sprint";
    in.RangeSprintId = sprint.ID;
    std::vector<model::Issue> rows;
    ASSERT_FALSE(Logic().getRows(in, rows));
    from_all.push_back(-I(sprint.ID));
    const auto trees = Logic().BuildIssueTreeBySubtask(rows, weights, "sprint", sprint.ID, GetIssueFormat(User()));
    for (const auto* info : GanttLogic::FlattenIssues(trees)) from_all.push_back(I(info->ID));
  }
  EXPECT_EQ(from_all, expected);

  // Each row carries its issue with the parent's row, which the chart read.
  for (const auto& row : last_rows) {
    if (row.ID < 0) continue;
    SCOPED_TRACE(row.Label);
    EXPECT_EQ(row.Issue.ID, static_cast<std::uint64_t>(row.ID));
    EXPECT_EQ(row.ParentId, static_cast<std::int64_t>(row.Issue.MasterID));
    if (row.ParentId) {
      EXPECT_EQ(I(row.Issue.MasterInfo->ID), row.ParentId);
    }
  }
  EXPECT_EQ(last_rows[5].Issue.MasterInfo->Summary, "A");
  EXPECT_EQ(last_rows[5].Issue.MasterInfo->PlanStartDateTime.unix, Read(a).PlanStartDateTime.unix);
}

TEST_F(GanttTest, NewIssuesArePlacedAboveOrUnderTheirBase) {
  auto logic = Logic();
  // No list yet: [new, base] and [base, new].
  ASSERT_FALSE(logic.UpdateAddAboveWeight(kProject, "sprint", s1.ID, 0, 10, 11));
  EXPECT_EQ(List(s1.ID, 0), (Ids{11, 10}));
  ASSERT_FALSE(logic.UpdateAddUnderWeight(kProject, "sprint", s1.ID, 5, 20, 0, 21));
  EXPECT_EQ(List(s1.ID, 5), (Ids{20, 21}));
  // Above a base that is third: first.
  SetList(s1.ID, 0, {1, 2, 3});
  ASSERT_FALSE(logic.UpdateAddAboveWeight(kProject, "sprint", s1.ID, 0, 3, 12));
  EXPECT_EQ(List(s1.ID, 0), (Ids{12, 1, 2, 3}));
  // Under a base with an issue under it; a base the list lacks puts the new issue last.
  ASSERT_FALSE(logic.UpdateAddUnderWeight(kProject, "sprint", s1.ID, 0, 1, 2, 13));
  EXPECT_EQ(List(s1.ID, 0), (Ids{12, 1, 13, 2, 3}));
  ASSERT_FALSE(logic.UpdateAddUnderWeight(kProject, "sprint", s1.ID, 0, 77, 2, 14));
  EXPECT_EQ(List(s1.ID, 0), (Ids{12, 1, 13, 2, 3, 14}));
}

TEST_F(GanttTest, MovesBetweenSiblingsUnderParentsAndIntoGroups) {
  const auto p = Issue("P", s1.ID, 0, 0);
  const auto a = Issue("A", s1.ID, p, 1);
  const auto b = Issue("B", s1.ID, p, 2);
  const auto c = Issue("C", s1.ID, p, 3);
  const auto q = Issue("Q", s1.ID, 0, 4);
  const auto q1 = Issue("Q1", s1.ID, q, 5);

  // Between two siblings: only the order changes.
  ASSERT_FALSE(Move(c, a, b));
  EXPECT_EQ(List(s1.ID, p), (Ids{a, c, b}));
  EXPECT_EQ(Read(c).MasterID, p);
  EXPECT_EQ(Read(p).HaveChildren, 3);
  // Just under the parent: the first subtask.
  ASSERT_FALSE(Move(b, p, a));
  EXPECT_EQ(List(s1.ID, p), (Ids{b, a, c}));
  // Between Q and its first subtask: the first subtask of Q.
  ASSERT_FALSE(Move(a, q, q1));
  EXPECT_EQ(Read(a).MasterID, q);
  EXPECT_EQ(Read(p).HaveChildren, 2);
  EXPECT_EQ(Read(q).HaveChildren, 2);
  EXPECT_EQ(List(s1.ID, q), (Ids{a, q1}));
  EXPECT_EQ(List(s1.ID, p), (Ids{b, c}));

  // No issue goes below its own subtree: P dropped between its subtask B and
  // B's (absent) children is refused and nothing changes.
  const auto b1 = Issue("B1", s1.ID, b, 6);
  EXPECT_TRUE(Move(p, b, b1));
  EXPECT_EQ(Read(p).MasterID, 0u);
  EXPECT_EQ(Read(b).MasterID, p);

  // Into another group with its descendants, without a place: no list changes.
  ASSERT_FALSE(Move(p, 0, 0, s2.ID));
  for (auto id : {p, b, c, b1}) EXPECT_EQ(static_cast<std::uint64_t>(Read(id).SprintID), s2.ID) << id;
  EXPECT_EQ(static_cast<std::uint64_t>(Read(a).SprintID), s1.ID);
  EXPECT_FALSE(List(s2.ID, 0));
  EXPECT_TRUE(Move(9999, 0, 0));  // no such issue
}

TEST_F(GanttTest, IndentAndOutdentChangeParentsCountersAndLists) {
  const auto top = Issue("top", s1.ID, 0, 0);
  const auto p = Issue("P", s1.ID, top, 1);
  const auto a = Issue("A", s1.ID, p, 2);
  const auto b = Issue("B", s1.ID, p, 3);
  const auto c = Issue("C", s1.ID, p, 4);
  auto logic = Logic();

  // Nothing to do without a sibling above or a previous row.
  ASSERT_FALSE(logic.MoveRight(kProject, a, {}, a, 0));
  ASSERT_FALSE(logic.MoveRight(kProject, 0, {a}, b, 0));
  EXPECT_EQ(Read(b).MasterID, p);

  // Outdenting B (C below it): B follows P under top and adopts C.
  SetList(s1.ID, top, {p});
  ASSERT_FALSE(logic.MoveLeft(kProject, a, b, {c}, 0));
  EXPECT_EQ(Read(b).MasterID, top);
  EXPECT_EQ(Read(c).MasterID, b);
  EXPECT_EQ(Read(p).HaveChildren, 1);
  EXPECT_EQ(Read(b).HaveChildren, 1);
  EXPECT_EQ(Read(top).HaveChildren, 2);
  EXPECT_EQ(List(s1.ID, top), (Ids{p, b}));
  EXPECT_EQ(List(s1.ID, b), (Ids{c}));
  ASSERT_FALSE(logic.MoveLeft(kProject, p, top, {}, 0));  // a top-level issue stays
  EXPECT_EQ(Read(top).MasterID, 0u);

  // Indenting B under P: last after P's stored order.
  SetList(s1.ID, p, {a});
  ASSERT_FALSE(logic.MoveRight(kProject, c, {p}, b, 0));
  EXPECT_EQ(Read(b).MasterID, p);
  EXPECT_EQ(List(s1.ID, p), (Ids{a, b}));
  EXPECT_EQ(List(s1.ID, top), (Ids{p}));
  EXPECT_EQ(Read(top).HaveChildren, 1);
  // A parent of its own subtree is refused.
  EXPECT_TRUE(logic.MoveRight(kProject, c, {c}, p, 0));
  EXPECT_EQ(Read(p).MasterID, top);
}

TEST_F(GanttTest, UserSettingFollowsTheChartQuery) {
  auto logic = Logic();
  model::GanttQuery q;
  q.ProjectID = kProject;
  ASSERT_FALSE(logic.InitUserSetting(kUser, q));
  auto s = logic.GetUserSetting(kUser, kProject);
  EXPECT_EQ(s.GroupBy, "sprint");
  EXPECT_EQ(s.Range, "project");
  EXPECT_EQ(s.DisplayFields.size(), 5u);
  EXPECT_TRUE(logic.InitUserSetting(0, q));

  q.Range = "sprint";
  q.RangeSprintId = 9;
  q.DisplayFields = "summary,duration";
  ASSERT_FALSE(logic.UpdateUserSetting(s, q));
  s = logic.GetUserSetting(kUser, kProject);
  EXPECT_EQ(s.RangeSprintId, 9u);
  EXPECT_EQ(s.DisplayFields.items(), (std::vector<std::string>{"summary", "duration"}));
  q.Range = "project";
  q.DisplayFields.clear();
  q.GroupBy = "module";
  ASSERT_FALSE(logic.UpdateUserSetting(s, q));
  s = logic.GetUserSetting(kUser, kProject);
  EXPECT_EQ(s.RangeSprintId, 0u);
  EXPECT_EQ(s.GroupBy, "module");
  EXPECT_EQ(s.DisplayFields.size(), 2u);
  EXPECT_EQ(logic.GroupKind(kProject), "module");

  model::ProjectGanttSetting setting;
  ASSERT_FALSE(logic.InitSetting(kProject, setting));
  setting.Currency = "eur";
  setting.ID = 12345;  // the project's own row is written whatever the id
  ASSERT_FALSE(logic.UpdateSetting(kProject, setting));
  EXPECT_EQ(logic.GetSetting(kProject).Currency, "eur");

  model::GanttResourceQuery rq;
  rq.ProjectID = kProject;
  std::vector<response::GanttResource> resources;
  EXPECT_FALSE(GetGanttResourceLogic(User(), rq, setting).GetResources(resources));
  EXPECT_TRUE(resources.empty());
}

TEST_F(GanttTest, ConcurrentChangesOfOneListKeepEveryIssue) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto gantt = GetGanttLogic(Caller{});
      auto scrum = GetScrumLogic(Caller{});
      for (int k = 0; k < kEach; ++k) {
        const std::uint64_t id = 1000 + static_cast<std::uint64_t>(t * kEach + k);
        EXPECT_FALSE(gantt.UpdateAddAboveWeight(kProject, "sprint", s1.ID, 0, 1, id));
        EXPECT_FALSE(scrum.UpdateBacklogWeight(kProject, id, 0, 0));
      }
    });
  for (auto& th : threads) th.join();
  Ids gantt = *List(s1.ID, 0);
  std::sort(gantt.begin(), gantt.end());
  EXPECT_EQ(gantt.size(), kThreads * kEach + 1u);
  model::ProjectBacklogWeight backlog;
  ASSERT_FALSE(GlobalDB->Model<model::ProjectBacklogWeight>().Where("project_id = ?", kProject).FindOne(backlog));
  EXPECT_EQ(backlog.IssueIdArr.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(GanttTest, ChangedListsAreNotServedFromTheReadCache) {
  test::TestRedis redis;
  ASSERT_TRUE(redis.Acquire());
  GlobalRedis = std::make_shared<RedisClient>(redis.addr(), "", redis.db());
  auto gantt = Logic();
  auto scrum = GetScrumLogic(User());
  ASSERT_FALSE(gantt.UpdateAddAboveWeight(kProject, "sprint", s1.ID, 0, 1, 2));
  ASSERT_FALSE(scrum.UpdateBacklogWeight(kProject, 1, 0, 0));
  Ids cached;
  ASSERT_FALSE(dao::GetProjectGanttWeightDao().GetWeightIdArrByGroup(kProject, "sprint", s1.ID, 0, cached));
  ASSERT_FALSE(dao::GetProjectBacklogWeightDao().GetIdArrByProjectID(kProject, cached));  // both read into the cache
  ASSERT_FALSE(gantt.UpdateAddAboveWeight(kProject, "sprint", s1.ID, 0, 1, 3));
  ASSERT_FALSE(scrum.UpdateBacklogWeight(kProject, 4, 1, 0));
  ASSERT_FALSE(dao::GetProjectGanttWeightDao().GetWeightIdArrByGroup(kProject, "sprint", s1.ID, 0, cached));
  EXPECT_EQ(cached, (Ids{3, 2, 1}));
  ASSERT_FALSE(dao::GetProjectBacklogWeightDao().GetIdArrByProjectID(kProject, cached));
  EXPECT_EQ(cached, (Ids{1, 4}));
  GlobalRedis.reset();
}

}  // namespace
}  // namespace morvane::service
