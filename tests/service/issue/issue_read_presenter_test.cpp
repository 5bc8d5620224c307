/*
 * Checks how issue rows become answers for a caller, with users, dictionary entries, parents, due
 * tips and next statuses filled in, and how the personal, member, subtask and project lists are
 * chosen. An IssueFormat is made for one caller and then formats row after row; it can first read
 * ahead what a page of rows needs, which spares statements per row. Dictionaries are held in
 * memory, so the tests load them again after changing their rows by SQL. The clock is fixed for
 * each test, because due tips depend on the present moment.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <string>
#include <vector>

#include "service/issue_read_fixture.hpp"
#include "orm/json.hpp"
#include "records/report_workflow.hpp"
#include "records/system.hpp"
#include "service/shared/clock.hpp"
#include "service/issue/issue_list.hpp"
#include "service/issue/issue_presenter.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

// Unix seconds. The due times below are written as distances from this moment.
constexpr std::int64_t kNow = 1800000000;

class IssuePresenterTest : public test::IssueReadTest {
 protected:
  void SetUp() override {
    IssueReadTest::SetUp();
    SetClock([] { return kNow; });
  }
  // The clock is set outside the test object and would outlive it, so the fixed one is taken out
  // before the fixture goes.
  void TearDown() override {
    SetClock({});
    IssueReadTest::TearDown();
  }
  // The flags take 1 for on and 2 for off. window is in seconds, and the due tip is on even when
  // it is 0. The tests store this row before they build an IssueFormat, which carries the window
  // as NearbyTaskTipTime.
  model::ProjectOption Options(std::uint64_t window, bool strict) {
    model::ProjectOption o;
    o.ProjectID = p1.ID;
    o.IsNearbyDueTip = 1;
    o.NearbyDueTipTime = window;
    o.IsStrictStatusFlow = strict ? 1 : 2;
    return Put(o);
  }
};

TEST_F(IssuePresenterTest, FormatLooksUpEveryEntryAndKeepsListsPresent) {
  model::IssueFollow follow;
  follow.UserID = ada.ID;
  follow.IssueID = IssueId(4);
  Put(follow);
  // One custom field and one system field. Only budget may show up in the value map, where it is
  // found by its name although the value row refers to it by id.
  model::DictFieldMain budget;
  budget.Name = "budget";
  budget.IsSystem = 2;
  budget = Put(budget);
  model::DictFieldMain system_field;
  system_field.Name = "summary";
  system_field.IsSystem = 1;
  Put(system_field);
  model::IssueFieldCustomValue value;
  value.IssueID = IssueId(4);
  value.FieldID = budget.ID;
  value.Value = "42";
  Put(value);
  // Both files belong to issue 4, but only the first goes into attachment_id_arr below, and that
  // column decides what is shown.
  model::MainFileAttachment shown, unlisted;
  shown.IssueID = IssueId(4);
  shown.OriginName = "shown.png";
  shown = Put(shown);
  unlisted.IssueID = IssueId(4);
  unlisted.OriginName = "unlisted.png";
  Put(unlisted);
  // Assistants 0 and 999 have no user: the answer drops them and keeps bob before ada, as in the
  // column.
  Sql("UPDATE issue SET attachment_id_arr = '[" + std::to_string(shown.ID) + "]', assistants_id_arr = '[0," +
      std::to_string(bob.ID) + ",999," + std::to_string(ada.ID) + "]' WHERE id = " + std::to_string(IssueId(4)));
  // Loaded after the new fields are stored; issue 4 is likewise read after its update, so the row
  // in hand carries the new columns.
  LoadAllDictData();
  model::Issue four;
  ASSERT_FALSE(GlobalDB->Model<model::Issue>().Where("id = ?", IssueId(4)).First(four));

  const IssueFormat page = GetIssueFormatByResults(Caller(ada, p1.ID), {four, four});
  EXPECT_EQ(page.IssueIdArr, std::vector<std::uint64_t>{IssueId(4)}) << "read ahead once";
  const response::IssueInfo info = page.Format(four);
  EXPECT_EQ(info.Key, std::to_string(IssueId(4)));
  EXPECT_EQ(info.Title, "Issue 4");
  // The follow state is 1 or 2: ada's stored row gives 1, while bob has none and gets 2 further
  // down.
  EXPECT_EQ(info.IsFollowed, 1u);
  EXPECT_EQ(info.ProjectInfo->ID, p1.ID);
  EXPECT_EQ(info.AssigneeUser->ID, ada.ID);
  EXPECT_EQ(morvane::orm::json::Put(*info.AssigneeUser).at("password"), "") << "users are shown without secrets";
  EXPECT_EQ(Ids(*info.AssistantsUserArrInfo), (std::vector<std::uint64_t>{bob.ID, ada.ID}));
  EXPECT_EQ(info.StatusInfo->Name, "Status todo");
  EXPECT_EQ(info.TypeInfo->Name, "Type bug");
  EXPECT_EQ(info.PriorityInfo->ID, 0u) << "no priority: the empty record";
  EXPECT_EQ(info.MasterInfo->ID, IssueId(3));
  EXPECT_EQ(info.SprintInfo->Name, "sprint one");
  EXPECT_EQ(info.ModuleInfo->Name, "module two");
  EXPECT_EQ(Ids(*info.LabelArrInfo), std::vector<std::uint64_t>{red.ID});
  ASSERT_EQ(info.AttachmentInfos->size(), 1u);
  EXPECT_EQ((*info.AttachmentInfos)[0].OriginName, "shown.png");
  ASSERT_EQ(info.CustomFieldValueInfo->size(), 1u) << "system fields are left out";
  EXPECT_EQ(info.CustomFieldValueInfo->at("budget").Value, "42");
  EXPECT_EQ(info.CreatedAtText, "2023-11-14 22:13:24");
  EXPECT_EQ(info.StartDateTimeText, "");
  EXPECT_EQ(info.DueDateTimeText, "");

  // Without read-ahead the values are read per issue and no attachment is shown.
  const IssueFormat plain = GetIssueFormat(Caller(bob, p1.ID));
  const response::IssueInfo bare = plain.Format(four);
  EXPECT_TRUE(bare.AttachmentInfos->empty());
  EXPECT_EQ(bare.CustomFieldValueInfo->at("budget").Value, "42");
  EXPECT_EQ(bare.IsFollowed, 2u);

  // Lists are [] and the value map an object, never null, also when the
  // project is not in the per-project cache.
  ResetProjectDictCache();
  // Only issue 4 has a stored value, yet the map of issue 3 carries budget too: its keys come from
  // the custom fields, not from the values.
  const std::string json = orm::json::Encode(plain.Format(issues[2]));
  for (const char* key : {"\"label_arr_info\":[]", "\"fix_version_arr_info\":[]", "\"effect_version_arr_info\":[]",
                          "\"attachment_infos\":[]", "\"assistants_user_arr_info\":[]", "\"strict_status_rows\":[]",
                          "\"custom_field_value_info\":{\"budget\":{"})
    EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
  EXPECT_FALSE(boost::json::parse(json).as_object().contains("deleted_at"));
  // Issue 4 is in sprint one, but without the project's cached dictionary the answer holds the
  // empty record instead.
  EXPECT_EQ(plain.Format(four).SprintInfo->ID, 0u);
}

// The cases set out the rules: overdue when due < now, nearby when 0 < due - now <= window, and
// neither once the status is done. A task due exactly now is neither; 3600 seconds ahead is the
// last moment inside the window, 3601 is outside.
TEST_F(IssuePresenterTest, DueTipsFollowThePlannedDueTimeAndTheWindow) {
  Options(3600, false);
  // over_time is the number of seconds since the due time, nearby_time the number left until it.
  // Both stay 0 when their flag is 0.
  struct Case {
    std::int64_t due;  // 0: not set
    const char* status;
    std::uint64_t over, over_time, nearby, nearby_time;
  };
  const std::vector<Case> cases{
      {kNow - 10, "todo", 1, 10, 0, 0},       {kNow - 10, "done", 0, 0, 0, 0},
      {kNow, "todo", 0, 0, 0, 0},             {kNow + 3600, "doing", 0, 0, 1, 3600},
      {kNow + 3601, "todo", 0, 0, 0, 0},      {0, "todo", 0, 0, 0, 0},
      {kNow + 60, "done", 0, 0, 0, 0},
  };
  const IssueFormat f = GetIssueFormat(Caller(ada, p1.ID));
  EXPECT_EQ(f.NearbyTaskTipTime, 3600u);
  for (const Case& c : cases) {
    // A copy is changed in memory and never stored, as Format works on the row it is handed.
    model::Issue i = issues[0];
    i.StatusKey = c.status;
    // A 0 in the table becomes an empty DateTime, meaning no due time, and not the first moment of
    // Unix time.
    i.PlanDueDateTime = c.due ? orm::DateTime::FromUnix(c.due) : orm::DateTime{};
    const auto info = f.Format(i);
    SCOPED_TRACE(std::to_string(c.due - kNow) + " " + c.status);
    EXPECT_EQ(info.IsOverDue, c.over);
    EXPECT_EQ(info.OverTime, c.over_time);
    EXPECT_EQ(info.OverTimeText.empty(), c.over == 0);
    EXPECT_EQ(info.IsNearbyDue, c.nearby);
    EXPECT_EQ(info.NearbyDueTime, c.nearby_time);
    EXPECT_EQ(info.NearbyDueText.empty(), c.nearby == 0);
  }
  // A request without a project has no window.
  model::Issue soon = issues[0];
  soon.PlanDueDateTime = orm::DateTime::FromUnix(kNow + 60);
  // Due in 60 seconds, well inside project one's 3600, so it is the missing project that keeps the
  // tip away.
  EXPECT_EQ(GetIssueFormat(Caller(ada, 0)).Format(soon).IsNearbyDue, 0u);
  EXPECT_EQ(GetIssueFormat(Caller(ada, 0)).IsNearbyTaskTip, 2u);
}

TEST_F(IssuePresenterTest, StrictProjectsAnswerTheNextStatuses) {
  Options(0, true);
  // A node gives a status its place in the flow of one issue type. Edges join node ids, not status
  // keys, so an edge means nothing without its two nodes.
  auto node = [&](const std::string& id, const std::string& status) {
    model::ProjectStatusFlowNode n;
    n.ProjectID = p1.ID;
    n.IssueTypeKey = "task";
    n.NodeId = id;
    n.StatusKey = status;
    Put(n);
  };
  node("@start@", "@start@");
  node("n-todo", "todo");
  node("n-doing", "doing");
  model::ProjectStatusFlowEdge e;
  e.ProjectID = p1.ID;
  e.IssueTypeKey = "task";
  e.SourceID = "n-todo";
  e.TargetID = "n-doing";
  Put(e);
  const IssueFormat f = GetIssueFormat(Caller(ada, p1.ID));
  const auto task = f.Format(issues[0]);  // a todo task
  EXPECT_EQ(task.IsStrictStatus, 1u);
  ASSERT_EQ(task.StrictStatusRows->size(), 1u);
  EXPECT_EQ((*task.StrictStatusRows)[0].Key, "doing");
  const auto bug = f.Format(issues[1]);  // no flow for bugs
  // The project is strict for bugs as well, so the flag stays 1 and the empty list says that no
  // next status is offered. Without a project the flag is 0.
  EXPECT_EQ(bug.IsStrictStatus, 1u);
  EXPECT_TRUE(bug.StrictStatusRows->empty());
  EXPECT_EQ(GetIssueFormat(Caller(ada, 0)).Format(issues[0]).IsStrictStatus, 0u) << "no project, no strict rows";
}

// ---------------------------------------------------------------- personal lists

TEST_F(IssuePresenterTest, AssignedToMeListsPageFilterAndSort) {
  // Both are reused by all the calls below, so each call has to replace the total and the rows of
  // the one before.
  std::int64_t total = 0;
  std::vector<response::IssueInfo> list;
  model::UserAssignMeQuery q;
  GetAssignedMeIssues(Caller(ada), ada.ID, q, total, list);
  EXPECT_EQ(total, 13) << "ada's issues of project one; project two is not hers";
  EXPECT_EQ(list.size(), 13u);

  q.StatusKey = "todo";
  GetAssignedMeIssues(Caller(ada), ada.ID, q, total, list);
  EXPECT_EQ(total, 4);

  q = {};
  q.PageSize = 5;
  q.Page = 2;
  // In this query Order names the column and Sort the direction, the reverse of the arguments of
  // GetUserFilters. Ada's issues are the even ones, so by rising id page one holds 2 to 10 and
  // page two 12 to 20.
  q.Order = "title";  // not a column: id
  q.Sort = "ASC";
  GetAssignedMeIssues(Caller(ada), ada.ID, q, total, list);
  EXPECT_EQ(Ids(list), (std::vector<std::uint64_t>{IssueId(12), IssueId(14), IssueId(16), IssueId(18), IssueId(20)}));
  q.Order = "weight";
  q.Sort = "sideways";  // taken as desc
  q.Page = 1;
  GetAssignedMeIssues(Caller(ada), ada.ID, q, total, list);
  EXPECT_EQ(list.front().ID, IssueId(2));

  // Date bounds in the configured zone; a text that is not a date matches no due date.
  Sql("UPDATE issue SET start_date_time = '2024-02-29 23:59:59' WHERE id = " + std::to_string(IssueId(2)));
  // Issue 2 starts one second before the bound and issue 4 exactly on it, which shows that the
  // bound itself is included.
  Sql("UPDATE issue SET start_date_time = '2024-03-01 00:00:00', due_date_time = '2024-03-02 00:00:00' WHERE id = " +
      std::to_string(IssueId(4)));
  q = {};
  q.StartDateTime = "2024-03-01 00:00:00";
  GetAssignedMeIssues(Caller(ada), ada.ID, q, total, list);
  EXPECT_EQ(Ids(list), std::vector<std::uint64_t>{IssueId(4)});
  q = {};
  // Issue 4 has a due date by now, so a total of 0 means that the text is kept as a condition
  // nothing meets. Dropping it would give all 13 issues.
  q.DueDateTime = "soon";
  GetAssignedMeIssues(Caller(ada), ada.ID, q, total, list);
  EXPECT_EQ(total, 0);

  model::UserAssignMeUndoneQuery undone;
  GetAssignedMeUnDoneIssues(Caller(ada), ada.ID, undone, total, list);
  EXPECT_EQ(total, 9) << "even issues in todo or doing";
  // With no status marked as undone the list has to be empty, not unfiltered. The statuses are
  // read from memory, so the change needs the load that follows.
  Sql("UPDATE dict_issue_status SET is_un_done = 0");
  LoadDictIssueStatuses();
  GetAssignedMeUnDoneIssues(Caller(ada), ada.ID, undone, total, list);
  EXPECT_EQ(total, 0);
  EXPECT_TRUE(list.empty());

  GetAssignedMeIssues(Caller(carol), carol.ID, {}, total, list);
  EXPECT_EQ(total, 0) << "no role anywhere";
  GetAssignedMeIssues(Caller(carol), 0, {}, total, list);
  EXPECT_TRUE(list.empty());
}

TEST_F(IssuePresenterTest, MemberAssistantSubtaskAndProjectLists) {
  // The viewer's id comes before that of the member whose issues are listed. Ada sees 13 of her
  // own; bob sees 16 of hers, the other 3 being from project two, which she is not in.
  EXPECT_EQ(GetMemberAssigned(Caller(ada), ada.ID, ada.ID).size(), 13u) << "only projects the viewer is in";
  auto seen_by_bob = GetMemberAssigned(Caller(bob), bob.ID, ada.ID);
  EXPECT_EQ(seen_by_bob.size(), 16u);
  EXPECT_EQ(seen_by_bob.front().ID, others.back().ID) << "newest first";
  EXPECT_TRUE(GetMemberAssigned(Caller(carol), carol.ID, ada.ID).empty());

  // The list is found through these rows. The assistants_id_arr column, from which Format fills
  // the assistants of an answer, is left alone here.
  for (int i : {5, 6}) {
    model::IssueAssistant a;
    a.IssueID = IssueId(i);
    a.UserID = bob.ID;
    Put(a);
  }
  EXPECT_EQ(Ids(GetMyAssistantIssues(Caller(bob), bob.ID)), (std::vector<std::uint64_t>{IssueId(5), IssueId(6)}));
  EXPECT_TRUE(GetMyAssistantIssues(Caller(carol), carol.ID).empty());

  // Three levels below issue 1; a fourth is not read though issue 4 says it has children.
  Sql("UPDATE issue SET master_id = " + std::to_string(IssueId(4)) + " WHERE id = " + std::to_string(IssueId(5)));
  Sql("UPDATE issue SET have_children = 1 WHERE id = " + std::to_string(IssueId(4)));
  model::Issue one;
  ASSERT_FALSE(GlobalDB->Model<model::Issue>().Where("id = ?", IssueId(1)).First(one));
  // tree[0] is issue 2, its child issue 3, and below that issue 4, where reading stops. Issue 1
  // itself is not part of the tree.
  auto tree = GetSubtask(Caller(ada), one, 0);
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_EQ(tree[0].Children->size(), 1u);
  const auto& three = (*tree[0].Children)[0];
  ASSERT_EQ(three.Children->size(), 1u);
  EXPECT_EQ((*three.Children)[0].ID, IssueId(4));
  // The flag is taken from the column and not from the list, so issue 4 can say that it has
  // children while its Children are empty.
  EXPECT_EQ((*three.Children)[0].HaveChildren, 1u);
  EXPECT_TRUE((*three.Children)[0].Children->empty());

  EXPECT_EQ(Ids(GetProjectAllIssues(Caller(bob), p2.ID)), Ids(others));
  EXPECT_TRUE(GetProjectAllIssues(Caller(bob), 9999).empty());
}

TEST_F(IssuePresenterTest, APageReadsTheParentsOfItsSubtasksAtOnce) {
  // Issues 2 to 4 are subtasks of 1 to 3; issue 5's parent is gone.
  Sql("UPDATE issue SET master_id = 999999 WHERE id = " + std::to_string(IssueId(5)));
  // Sorted by id, rows[0] is issue 2 and rows[4] is issue 6. The checks below count on these
  // places, hence the assertion on the size.
  std::vector<model::Issue> rows;
  ASSERT_FALSE(GlobalDB->Model<model::Issue>()
                   .Where("id IN (?)", orm::In(std::vector<std::uint64_t>{IssueId(2), IssueId(3), IssueId(4),
                                                                         IssueId(5), IssueId(6)}))
                   .Order("id")
                   .Find(rows));
  ASSERT_EQ(rows.size(), 5u);
  const IssueFormat page = GetIssueFormatByResults(Caller(ada, p1.ID), rows);
  std::size_t statements = 0;
  // Counts the statements sent while the rows are formatted. The callback holds a reference to a
  // local counter, so it is taken off right after the loop; the check of the summary, which
  // formats once more, is not counted.
  GlobalDB->SetTrace([&](const orm::TraceEvent&) { ++statements; });
  std::vector<std::uint64_t> parents;
  for (const auto& row : rows) parents.push_back(page.Format(row).MasterInfo->ID);
  GlobalDB->SetTrace(nullptr);
  // Issue 5 names a parent that does not exist. It gets the empty record with id 0, and the count
  // shows that Format does not go looking for the parent again.
  EXPECT_EQ(parents, (std::vector<std::uint64_t>{IssueId(1), IssueId(2), IssueId(3), 0, 0}));
  EXPECT_EQ(page.Format(rows[1]).MasterInfo->Summary, "Issue 2");
  EXPECT_EQ(statements, 0u) << "the parents were read with the page";
  // Whole rows give the parents among them (2 and 3) and read the others:
  // the same parents.
  IssueFormat whole = GetIssueFormat(Caller(ada, p1.ID));
  // Runs before the counting starts anew, as it may read. Rows given here need all their columns,
  // because a parent found among them is answered from the row itself.
  whole.ReadAheadWholeRows(rows);
  statements = 0;
  GlobalDB->SetTrace([&](const orm::TraceEvent&) { ++statements; });
  for (const auto& row : rows) EXPECT_TRUE(whole.Format(row).MasterInfo == page.Format(row).MasterInfo) << row.ID;
  GlobalDB->SetTrace(nullptr);
  EXPECT_EQ(statements, 0u);

  // An issue outside the read-ahead still gets its parent.
  model::Issue outside = rows[0];
  // Issue 7 is not a parent read with the page, so page has to fetch it while formatting. The next
  // line does the same with a format that has read nothing ahead.
  outside.MasterID = IssueId(7);
  EXPECT_EQ(page.Format(outside).MasterInfo->ID, IssueId(7));
  EXPECT_EQ(GetIssueFormat(Caller(ada, p1.ID)).Format(rows[2]).MasterInfo->ID, IssueId(3));
}

// The dictionary entries of an answer are held from the dictionaries with
// their written text: every row that shows an entry shows all of it, as the
// entry's value is written; a changed user, project, dictionary, project
// dictionary or date format shows in the next answer, while an answer made
// before keeps what it showed.
TEST_F(IssuePresenterTest, EntriesSharedByRowsShowWholeAndFollowChanges) {
  // Issues 1, 3 and 5: bob's tasks of sprint one in project one.
  const std::vector<model::Issue> rows{issues[0], issues[2], issues[4]};
  // Formats the same three rows afresh at each call, from the dictionaries of that moment.
  auto page = [&] { return FormatIssues(Caller(ada, p1.ID), rows); };
  // The JSON of an entry as the dictionary holds it now, to be looked for inside the text of a
  // row.
  auto entry = [](const auto& map, auto key) { return orm::json::Encode(map.at(key)); };
  // Compares each row with the current dictionaries, so it suits a list just made and not one kept
  // from before a change. want is one more piece that each row has to contain.
  auto check = [&](const std::vector<response::IssueInfo>& list, const std::string& want) {
    const auto dict = GetDictSet();
    const auto project = FindProjectDict(p1.ID);
    ASSERT_TRUE(project);
    for (const auto& info : list) {
      SCOPED_TRACE(info.ID);
      const std::string text = orm::json::Encode(info);
      // The left side encodes the answer directly, the right side first turns it into a JSON
      // value. Both must agree to the last character, including order and escapes.
      EXPECT_EQ(text, orm::json::Serialize(orm::json::Put(info))) << "written as the values are";
      for (const std::string& part :
           {"\"project_info\":" + entry(dict->Get<&response::DictMap::Projects>().map, p1.ID),
            "\"assignee_user\":" + entry(dict->Get<&response::DictMap::Users>().map, bob.ID),
            "\"type_info\":" + entry(dict->Get<&response::DictMap::IssueTypes>().map, std::string("task")),
            "\"sprint_info\":" + entry(project->Get<&response::ProjectDictMap::Sprints>().map, sprint1.ID), want})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
  };

  const auto first = page();
  ASSERT_EQ(first.size(), 3u);
  // The piece stops before the last digit of the seconds, so that it fits rows created at
  // different seconds.
  check(first, "\"created_at_text\":\"2023-11-14 22:13:2");
  // Taken before any change, for the comparison at the end.
  const std::string first_text = orm::json::Encode(first[1]);
  EXPECT_EQ(first[0].AssigneeUser->Username, "bob");
  EXPECT_EQ(&*first[0].AssigneeUser, &*first[2].AssigneeUser) << "one entry, held by both rows";

  // sql changes the row, reload brings it into its dictionary, and shown is the piece that the
  // next answer has to contain.
  struct Change {
    const char* what;
    std::string sql;
    std::function<void()> reload;
    std::string shown;
  };
  // The quotes in the display name check that an entry's text is escaped as JSON. The changes add
  // up: when the sprint is renamed, the user, project and type still have their new names.
  const std::vector<Change> changes{
      {"user", "UPDATE user SET display_name = 'Bob \"B\"' WHERE id = " + std::to_string(bob.ID),
       [] { LoadDictUsers(); }, R"("display_name":"Bob \"B\"")"},
      {"project", "UPDATE project SET name = 'Renamed' WHERE id = " + std::to_string(p1.ID),
       [] { LoadDictProjects(); }, R"("name":"Renamed")"},
      {"dictionary", "UPDATE dict_issue_type SET name = 'Chore' WHERE `key` = 'task'",
       [] { LoadDictIssueTypes(); }, R"("name":"Chore")"},
      {"project dictionary", "UPDATE project_sprint SET name = 'Sprint A' WHERE id = " + std::to_string(sprint1.ID),
       [&] { LoadDictProjectSprints(p1.ID); }, R"("name":"Sprint A")"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    Sql(c.sql);
    c.reload();
    check(page(), c.shown);
  }
  service::SetSettings({{"datetime_format", "Ymd"}});
  // The closing quote and comma are part of the piece: a date followed by a time would not match.
  check(page(), "\"created_at_text\":\"2023-11-14\",");
  // Settings are not tied to this test's objects, so the format is put back before the last
  // checks.
  service::SetSettings({});
  EXPECT_EQ(orm::json::Encode(first[1]), first_text) << "the first answer still shows its own snapshot";
  // The record held by the first answer is the old one too: bob's display name is still empty
  // there, although the dictionary has a new one.
  EXPECT_EQ(first[0].AssigneeUser->DisplayName, "");
}

}  // namespace
}  // namespace morvane::service
