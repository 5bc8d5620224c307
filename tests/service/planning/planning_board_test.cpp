// The Scrum lists with moves between the backlog, a sprint and the closed
// list, and the Kanban board: column listings within the board's range,
// column placement, column changes and card moves (board-movable fields
// only, strict status flow).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/cache_fixture.hpp"
#include "service/fixture.hpp"
#include "dao/project_job_dao.hpp"
#include "service/planning/kanban.hpp"
#include "service/planning/scrum.hpp"
#include "utils/request.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

using Ids = std::vector<std::uint64_t>;
// The SQL strings and expected values below repeat this id as a literal 7, so both must change
// together. Project 8 plays the other project, whose rows must stay out of reach.
constexpr std::uint64_t kProject = 7;

// Stores rows straight through the database, so a test can start from states the logic classes
// would have to be led into, then drives those classes and reads the rows back. An Error tests
// true when a call failed, so EXPECT_FALSE around a call means it must succeed.
class PlanningTest : public test::CacheDbTest {
 protected:
  void SetUp() override {
    CacheDbTest::SetUp();
    // A fatal assertion only leaves the function it stands in, so without this check the rows
    // below would be written with no working database behind them.
    if (HasFatalFailure()) return;
    sprint = Sprint(kProject, "S");
    request_ = test::MakeRequest("/api/v2/planning");
    request_->Set(utils::kUserId, std::uint64_t{11});
  }
  // Takes the project as a parameter so that a test can also make a sprint of project 8.
  model::ProjectSprint Sprint(std::uint64_t project, const std::string& name) {
    model::ProjectSprint s;
    s.ProjectID = project;
    s.Name = name;
    s.OrderField = "id";
    s.Sort = "desc";
    return Put(s);
  }
  // Issues get rising ids in the order of the calls, and the expected lists rely on it. A
  // sprint_id of 0 means the issue is in no sprint.
  std::uint64_t Issue(const std::string& summary, const std::string& status, std::uint64_t sprint_id = 0,
                      std::uint64_t module = 0, const std::string& type = "task", std::uint64_t project = kProject) {
    model::Issue i;
    i.ProjectId = static_cast<std::int64_t>(project);
    i.Summary = summary;
    i.StatusKey = status;
    i.SprintID = static_cast<std::int64_t>(sprint_id);
    i.ModuleID = static_cast<std::int64_t>(module);
    i.TypeKey = type;
    return Put(i).ID;
  }
  model::Issue Read(std::uint64_t id) {
    model::Issue i;
    EXPECT_FALSE(GlobalDB->Model<model::Issue>().Where("id = ?", id).First(i));
    return i;
  }
  template <class List>
  static Ids IdsOf(const List& list) {
    Ids ids;
    for (const auto& i : list) ids.push_back(i.ID);
    return ids;
  }
  // Reads the stored manual order, not a listing. The condition goes into the query as written, so
  // a reserved column name needs its backticks.
  template <class T>
  Ids Order(const std::string& where) {
    T row;
    EXPECT_FALSE(GlobalDB->Model<T>().Where(where).FindOne(row));
    return row.IssueIdArr.items();
  }

  ScrumLogic Scrum() { return GetScrumLogic(test::CallerOf(*request_)); }
  BoardLogic Board() { return GetBoardLogic(test::CallerOf(*request_)); }

  model::ProjectSprint sprint;
  // Null until SetUp has passed its check; Scrum() and Board() dereference it.
  std::unique_ptr<web::Context> request_;
};

TEST_F(PlanningTest, ScrumMovesBetweenBacklogSprintAndClosedList) {
  const auto open = Issue("open", "todo");
  const auto planned = Issue("planned", "todo", sprint.ID);
  const auto closed_in_sprint = Issue("closed in sprint", "close", sprint.ID);
  const auto closed = Issue("closed", "close");
  const auto newer = Issue("newer", "doing");
  Issue("elsewhere", "todo", 0, 0, "task", 8);
  auto scrum = Scrum();
  std::vector<response::IssueInfo> list;

  ASSERT_FALSE(scrum.GetBacklogIssues(kProject, list));
  // Only issues that are in no sprint and not closed, highest id first: planned and
  // closed_in_sprint have a sprint, closed is closed, and the last one belongs to project 8.
  EXPECT_EQ(IdsOf(list), (Ids{newer, open}));
  ASSERT_FALSE(scrum.GetClosedIssues(kProject, list));
  // Being in a sprint does not keep a closed issue off this list.
  EXPECT_EQ(IdsOf(list), (Ids{closed, closed_in_sprint}));
  EXPECT_TRUE(scrum.GetBacklogIssues(0, list));

  // Back to the backlog: out of the sprint and reopened.
  ASSERT_FALSE(scrum.JoinBacklog(kProject, closed_in_sprint));
  EXPECT_EQ(Read(closed_in_sprint).StatusKey, "pending");
  EXPECT_EQ(Read(closed_in_sprint).SprintID, 0);
  EXPECT_EQ(Order<model::ProjectBacklogWeight>("project_id = 7"), (Ids{closed_in_sprint}));
  // Closing an issue that is closed already only adds it to the order.
  ASSERT_FALSE(scrum.JoinClose(kProject, closed));
  ASSERT_FALSE(scrum.JoinClose(kProject, open));
  EXPECT_EQ(Read(open).StatusKey, "close");
  // Each JoinClose puts its issue last. closed_in_sprint was never passed to it, so it is missing
  // here although the listing above showed it.
  EXPECT_EQ(Order<model::ProjectCloseWeight>("project_id = 7"), (Ids{closed, open}));
  // Into a sprint: the status stays, even closed.
  ASSERT_FALSE(scrum.JoinSprint(kProject, sprint.ID, closed));
  EXPECT_EQ(static_cast<std::uint64_t>(Read(closed).SprintID), sprint.ID);
  EXPECT_EQ(Read(closed).StatusKey, "close");
  // The three refusals differ in cause: no sprint id at all, a sprint of project 8, and an issue
  // of project 8.
  EXPECT_EQ(scrum.JoinSprint(kProject, 0, closed).key(), "ParamError");
  const auto other_sprint = Sprint(8, "theirs");
  EXPECT_EQ(scrum.JoinSprint(kProject, other_sprint.ID, closed).key(), "DataNotFound");
  EXPECT_EQ(scrum.JoinBacklog(kProject, Issue("x", "todo", 0, 0, "task", 8)).key(), "DataNotFound");

  // Reordering the closed list.
  ASSERT_FALSE(scrum.UpdateCloseWeight(kProject, open, 0, closed));
  // With 0 as the issue before it, open goes first. closed still has its place, so joining a
  // sprint did not take it out of this order.
  EXPECT_EQ(Order<model::ProjectCloseWeight>("project_id = 7"), (Ids{open, closed}));

  // A sprint listed by another column order keeps it, and its manual order
  // is kept per column order.
  ASSERT_FALSE(scrum.GetSprintIssues(kProject, sprint.ID, "summary", "asc", list));
  // closed_in_sprint has left for the backlog and closed has joined, so the sprint holds two
  // issues.
  EXPECT_EQ(IdsOf(list), (Ids{closed, planned}));
  ASSERT_FALSE(scrum.GetSprintIssues(kProject, sprint.ID, "", "", list));
  EXPECT_EQ(IdsOf(list), (Ids{closed, planned}));  // id descending
  ASSERT_FALSE(scrum.GetSprintIssues(kProject, sprint.ID, "no such; column", "sideways", list));
  // An unknown column or direction neither fails nor loses issues.
  EXPECT_EQ(list.size(), 2u);
  ASSERT_FALSE(scrum.UpdateSprintWeight(kProject, sprint.ID, planned, 0, 0));
  // UpdateSprintWeight is given no column order: the row is keyed by the field and direction of
  // the last listing, joined by a hyphen.
  EXPECT_EQ(Order<model::ProjectSprintWeight>("`order` = 'no such; column-sideways'"), (Ids{planned}));
  EXPECT_EQ(scrum.GetSprintIssues(kProject, other_sprint.ID, "", "", list).key(), "ParamError");
}

TEST_F(PlanningTest, BoardColumnsListTheirRangeAndAreOrderedByPlacement) {
  const auto m1 = Issue("m1 todo", "todo", sprint.ID, 1);
  const auto m2 = Issue("m2 todo story", "todo", 0, 2, "story");
  Issue("m3 todo bug", "todo", 0, 3, "bug");
  Issue("m1 done", "done", sprint.ID, 1);
  auto board = [&](const std::string& range, const std::string& data) {
    model::ProjectBoard b;
    b.ProjectID = kProject;
    b.Name = range;
    b.RangeType = range;
    b.RangeData = data;
    return Put(b).ID;
  };
  const std::string todo = R"([{"logic":"and","name":"status_key","operator":"=","value":"todo","group":[]}])";
  auto logic = Board();
  // Numbers the column names, because a board refuses a name it already has and one board gets two
  // columns here.
  int made = 0;
  auto column_issues = [&](std::uint64_t board_id, const std::string& filter) {
    model::ProjectBoardColumn c;
    EXPECT_FALSE(logic.AddColumn(kProject, "column " + std::to_string(++made), board_id, filter, "id", "asc", 0, "", c));
    std::vector<response::IssueInfo> list;
    EXPECT_FALSE(logic.GetColumnIssues(kProject, c.ID, list));
    return IdsOf(list);
  };
  const auto all = board("all", "");
  EXPECT_EQ(column_issues(all, todo).size(), 3u);
  EXPECT_EQ(column_issues(all, "").size(), 4u);
  // "m1 done" is in the sprint too, but the filter drops it: range and filter must both match.
  EXPECT_EQ(column_issues(board("sprints", std::to_string(sprint.ID)), todo), (Ids{m1}));
  EXPECT_EQ(column_issues(board("modules", "1,2"), todo), (Ids{m1, m2}));
  // m1 matches through the default type "task". The result follows the column's order by id, not
  // the order of the types in the range.
  EXPECT_EQ(column_issues(board("issue_types", "story,task"), todo), (Ids{m1, m2}));

  // Placement renumbers the board; without a place a column stands last.
  const auto placed = board("all", "");
  auto add = [&](const std::string& name, std::uint64_t beside, const std::string& direction) {
    model::ProjectBoardColumn c;
    EXPECT_FALSE(logic.AddColumn(kProject, name, placed, "", "", "", beside, direction, c));
    // The returned column shows weight 0 even when it was placed; the new numbers are only in the
    // stored rows, hence the read below.
    EXPECT_EQ(c.OrderWeight, 0u);
    return c.ID;
  };
  const auto a = add("A", 0, ""), b = add("B", 0, ""), c = add("C", 0, "");
  // A, B and C all weigh 0 so far. Doing left of B gives A, Doing, B, C; Late right of Doing then
  // gives A, Doing, Late, B, C.
  const auto doing = add("Doing", b, "left");
  const auto late = add("Late", doing, "right");
  const auto last = add("Last", 0, "");
  std::vector<model::ProjectBoardColumn> columns;
  ASSERT_FALSE(dao::GetProjectBoardColumnDao().GetsByBoardId(placed, columns));
  EXPECT_EQ(IdsOf(columns), (Ids{a, doing, late, b, c, last}));
  EXPECT_EQ(columns[0].OrderWeight, 10000u);
  // Weights fall by one from 10000, so C, the fifth, has 10000 - 4 = 9996. Last was added without
  // a place, so it keeps 0 and stands behind them.
  EXPECT_EQ(columns[4].OrderWeight, 9996u);
  EXPECT_EQ(columns[5].OrderWeight, 0u);

  model::ProjectBoardColumn out;
  EXPECT_EQ(logic.AddColumn(kProject, "A", placed, "", "", "", 0, "", out).key(), "NameExist");
  // Names are unique per board, so another board may have its own "A".
  EXPECT_FALSE(logic.AddColumn(kProject, "A", all, "", "", "", 0, "", out));
  EXPECT_EQ(logic.AddColumn(8, "Z", placed, "", "", "", 0, "", out).key(), "DataNotFound");
  EXPECT_EQ(logic.UpdateColumn(8, a, {{"name", "renamed"}}).key(), "AuthInvalid");
  EXPECT_EQ(logic.UpdateColumn(kProject, a, {{"project_id", 8}}).key(), "ParamError");
  ASSERT_FALSE(logic.UpdateColumn(kProject, a, {{"name", "renamed"}}));
  ASSERT_FALSE(dao::GetProjectBoardColumnDao().GetsByBoardId(placed, columns));
  EXPECT_EQ(columns[0].Name, "renamed");
}

TEST_F(PlanningTest, CardMovesWriteOnlyBoardFieldsAndFollowTheStrictFlow) {
  Sql("INSERT INTO dict_issue_status (`key`, name, order_weight) VALUES ('not_start', 'Not started', 1), "
      "('doing', 'Doing', 2), ('done', 'Done', 3)");
  model::ProjectBoard b;
  b.ProjectID = kProject;
  b.Name = "board";
  const auto board_id = Put(b).ID;
  model::ProjectBoardColumn column;
  auto logic = Board();
  ASSERT_FALSE(logic.AddColumn(kProject, "Doing", board_id, "", "", "", 0, "", column));
  const auto issue = Issue("card", "not_start");
  using Pairs = std::vector<model::ProjectBoardColumnFilterType>;

  ASSERT_FALSE(logic.MoveIssue(kProject, column.ID, issue,
                               Pairs{{"status_key", "doing"}, {"assignee_id", "7"}, {"no_such_field", "x"},
                                     {"label_id_arr", "[3,4]"}}));
  // The values arrive as text and are converted to each field's type. The unknown field in the
  // same move is passed over without an error.
  EXPECT_EQ(Read(issue).StatusKey, "doing");
  EXPECT_EQ(Read(issue).AssigneeId, 7);
  EXPECT_EQ(Read(issue).LabelIdArr.items(), (Ids{3, 4}));
  // The labels are also stored as one row per label, which must agree with the array on the issue.
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM issue_label_data WHERE issue_id = " + std::to_string(issue)), "2");

  // Fields outside the board's set, bad values, foreign issues and columns.
  EXPECT_EQ(logic.MoveIssue(kProject, column.ID, issue, Pairs{{"project_id", "8"}}).key(), "ParamError");
  EXPECT_EQ(logic.MoveIssue(kProject, column.ID, issue, Pairs{{"sprint_id", "two"}}).key(), "ParamError");
  EXPECT_EQ(logic.MoveIssue(8, column.ID, issue, Pairs{{"status_key", "done"}}).key(), "ParamError");
  const auto foreign = Issue("theirs", "todo", 0, 0, "task", 8);
  EXPECT_EQ(logic.MoveIssue(kProject, column.ID, foreign, Pairs{{"status_key", "done"}}).key(), "ParamError");
  // The refused project_id was not written.
  EXPECT_EQ(Read(issue).ProjectId, 7);

  // Strict flow: from doing only to done.
  model::ProjectOption options;
  options.ProjectID = kProject;
  options.IsStrictStatusFlow = 1;
  // Stored only now, so the moves above ran without the strict flow.
  Put(options);
  // Edges join node ids, not status keys, so each status needs a node whose id the edges can name.
  Sql("INSERT INTO project_status_flow_node (project_id, issue_type_key, node_id, status_key) VALUES "
      "(7, 'task', '@start@', '@start@'), (7, 'task', '7-task-not_start', 'not_start'), "
      "(7, 'task', '7-task-doing', 'doing'), (7, 'task', '7-task-done', 'done')");
  Sql("INSERT INTO project_status_flow_edge (project_id, issue_type_key, source_id, target_id) VALUES "
      "(7, 'task', '@start@', '7-task-not_start'), (7, 'task', '7-task-doing', '7-task-done')");
  EXPECT_EQ(logic.MoveIssue(kProject, column.ID, issue, Pairs{{"status_key", "not_start"}, {"priority_key", "high"}})
                .key(),
            "StrictStatusFlowEnabledNotAllowed");
  // The refused status stops the whole move: the priority sent with it is not written either.
  EXPECT_EQ(Read(issue).PriorityKey, "");
  ASSERT_FALSE(logic.MoveIssue(kProject, column.ID, issue, Pairs{{"status_key", "done"}}));
  EXPECT_EQ(Read(issue).StatusKey, "done");
}

}  // namespace
}  // namespace morvane::service
