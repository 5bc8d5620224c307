// Project rules run by published issue changes, on the publishing thread: a
// flow whose condition tests the changed issue, and an action that fails
// without stopping the next rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event/event.hpp"
#include "event/rule.hpp"
#include "global/database.hpp"
#include "global/redis.hpp"
#include "orm/migrate.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"
#include "records/user.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"

namespace morvane::event {
namespace {

// Each test gets its own database. The rules and their triggers come from rows_ in memory, while
// the boxes and arrows of a flow come from project_rule_trigger_shape, so AddRule has to fill both
// under the same trigger id.
class RuleFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::string error;
    GlobalDB = test::OpenOrmDb(tdb_, error);
    ASSERT_TRUE(GlobalDB) << error;
    GlobalRedis.reset();
    const std::vector<const orm::RecordMeta*> tables{
        &model::Issue::Meta(),           &model::IssueRecycle::Meta(),       &model::Project::Meta(),
        &model::ProjectTriggerLog::Meta(), &model::ProjectUserRole::Meta(), &model::ProjectRoleRelation::Meta(),
        &model::PermissionGlobalUserRole::Meta(), &model::PermissionGlobalRoleRelation::Meta(),
        &model::User::Meta()};
    orm::Error err = orm::Migrate(*GlobalDB, tables);
    ASSERT_FALSE(err) << err.message();
    // Created by hand because the migrated list above does not hold this table. CONDITION is a
    // reserved word in MySQL, so the column needs its backquotes here and in AddRule.
    Exec("CREATE TABLE project_rule_trigger_shape (id bigint unsigned NOT NULL AUTO_INCREMENT PRIMARY KEY, "
         "project_id int unsigned, trigger_id int unsigned, label varchar(40), shape varchar(64), type varchar(40), "
         "source varchar(40), target varchar(40), `condition` text, action text, created_at bigint unsigned, "
         "updated_at bigint unsigned, deleted_at int unsigned)");
    // Project 7 owns the rules; project 8 only gives an issue somewhere to live that is foreign to
    // them.
    for (std::uint64_t id : {7, 8}) {
      model::Project p;
      p.ID = id;
      p.OrgID = 3;
      p.OrgPath = "/3";
      p.Name = "p" + std::to_string(id);
      p.Key = "P" + std::to_string(id);
      p.Archived = 2;
      ASSERT_FALSE(GlobalDB->Insert(p));
    }
    // User 1, the one PublishUpdate acts as, may close and delete issues in project 7. Project 8
    // gets no such rows.
    Exec("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (7, 1, 11)");
    Exec("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (7, 11, 'PermCloseIssue'), "
         "(7, 11, 'PermDeleteIssue')");
    // Direct mode runs the rules inside Trigger, so a test can read their results as soon as the
    // publication returns.
    SetDispatchMode(DispatchMode::kDirect);
    // Only the rule family matters here.
    for (Family* f : {&ActivityFamily(), &NotifyFamily(), &WebhookFamily()})
      f->Register("IssueUpdate", [](const RequestSnapshot&, const Payload&) { return utils::Error(); });
    RuleFamily().AnswerEvery(RuleEventLoopOperation());
    // The reader holds this fixture and looks at rows_ on each call, so rules added after SetUp
    // are seen. Projects other than 7 have no rules.
    SetRuleRowsReader([this](std::uint64_t project) {
      std::vector<RuleRow> rows;
      if (project == 7) rows = rows_;
      return rows;
    });
  }
  void TearDown() override {
    // The reader points into this fixture and must be gone before the fixture is.
    SetRuleRowsReader(nullptr);
    SetDispatchMode(DispatchMode::kAuto);
    GlobalDB.reset();
  }

  // A failed ASSERT leaves only this helper: the caller goes on with its next statement and the
  // test is marked as failed.
  void Exec(const std::string& sql) { ASSERT_EQ(tdb_.Execute(sql), "") << sql; }
  std::string Value(const std::string& sql) { return tdb_.QueryValue(sql); }

  // Returns the id the insert filled in. The insert is checked with EXPECT, as ASSERT cannot be
  // used in a function that returns a value.
  std::uint64_t AddIssue(const std::string& summary, std::uint64_t project = 7) {
    model::Issue i;
    i.Summary = summary;
    i.ProjectId = static_cast<std::int64_t>(project);
    i.TypeKey = "task";
    i.StatusKey = "open";
    EXPECT_FALSE(GlobalDB->Insert(i));
    return i.ID;
  }
  model::Issue Read(std::uint64_t id) {
    model::Issue i;
    GlobalDB->Model<model::Issue>().Where("id = ?", id).First(i);
    return i;
  }

  // A rule with one trigger on "IssueUpdate" whose flow is: start -> condition
  // -> (true) action box.
  void AddRule(std::uint64_t id, const std::string& condition, const std::string& action_type,
               const std::string& action) {
    RuleRow row;
    row.Rule.ID = id;
    row.Rule.ProjectID = 7;
    model::ProjectRuleTrigger t;
    t.ID = id;
    t.RuleID = id;
    t.ProjectID = 7;
    t.Name = "rule " + std::to_string(id);
    t.Editor = "visual";
    t.Enable = 1;
    t.TriggerEvents = "IssueAdd,IssueUpdate";
    row.Triggers.push_back(t);
    rows_.push_back(row);
    const std::string base = std::to_string(id * 10);
    // Shape ids are the rule id times ten plus n: rule 1 uses 11 to 14 and rule 2 uses 21 to 24,
    // so the flows never collide as long as n stays below ten.
    auto sid = [&](int n) { return std::to_string(id * 10 + n); };
    // For rule 1: begin box 11 names 12 as its target, 12 is the condition, edge 13 leads from 12
    // to 14 when the condition is true, and 14 is the action. There is no edge for false, so an
    // unmet condition ends the flow.
    Exec("INSERT INTO project_rule_trigger_shape (id, project_id, trigger_id, label, shape, type, source, target, "
         "`condition`, action) VALUES "
         "(" + sid(1) + ", 7, " + std::to_string(id) + ", 'start', 'lane-polygon', 'begin', '" + sid(1) + "', '" +
         sid(2) + "', '', ''), "
         "(" + sid(2) + ", 7, " + std::to_string(id) + ", 'hot?', 'lane-polygon', 'condition', '', '', " +
         Quote(condition) + ", ''), "
         "(" + sid(3) + ", 7, " + std::to_string(id) + ", 'yes', 'lane-edge', 'line_arrow_true', '" + sid(2) + "', '" +
         sid(4) + "', '', ''), "
         "(" + sid(4) + ", 7, " + std::to_string(id) + ", 'act', 'lane-rect', '" + action_type + "', '', '', '[]', " +
         Quote(action) + ")");
  }
  // Makes an SQL literal by putting a backslash before quotes and backslashes: it's becomes
  // 'it\'s'. The double quotes of the JSON texts pass unchanged.
  static std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }

  // Publishes an update in which nothing differs: before and after are the same row. What matters
  // to the rules here is which issue the event names. Standard output is captured only to keep the
  // run's printing out of the test log.
  void PublishUpdate(std::uint64_t issue_id) {
    model::Issue before = Read(issue_id);
    model::Issue after = before;
    testing::internal::CaptureStdout();
    model::User acting;
    acting.ID = 1;
    // The event as a handler publishes an issue's change.
    IssueUpdatePayload p;
    p.CurrentUserId = acting.ID;
    p.CurrentUser = acting;
    p.ProjectId = static_cast<std::uint64_t>(before.ProjectId);
    p.IssueId = before.ID;
    p.UpdatePreIssue = before;
    p.UpdatedIssue = after;
    // Has to come before Trigger, which takes the payload by move; p.ProjectId is still read here.
    RequestSnapshot snapshot = MakeSnapshot(acting.ID, "en", p.ProjectId, before.ID);
    Trigger(IssueUpdate{}, std::move(p), std::move(snapshot));
    testing::internal::GetCapturedStdout();
  }

  test::TestDatabase tdb_;
  std::vector<RuleRow> rows_;
};

// Holds for an issue whose summary is exactly "hot".
const char* kHotCondition = R"([{"type":"CurrentIssueMatch","logic":"and","field":"summary","opt":"=","value":"hot"}])";

TEST_F(RuleFlowTest, AConditionOnTheChangedIssueFiresOnlyForThatIssue) {
  const std::uint64_t hot = AddIssue("hot");
  const std::uint64_t cold = AddIssue("cold");
  const std::uint64_t target = AddIssue("target");
  // The action names its issue by id, so the rule closes the target and not the issue that
  // changed: a target with id 3 gives {"issue_id":3}.
  AddRule(1, kHotCondition, "IssueClose", R"({"issue_id":)" + std::to_string(target) + "}");

  // Another issue changes: "hot" exists in the table, but the changed issue is not it.
  PublishUpdate(cold);
  EXPECT_EQ(Read(target).StatusKey, "open");

  PublishUpdate(hot);
  EXPECT_EQ(Read(target).StatusKey, "close");
  // Neither the unmet condition nor the successful action leaves a log row.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM project_trigger_log"), "0");
}

TEST_F(RuleFlowTest, AFailingActionIsLoggedAndTheNextRuleRuns) {
  const std::uint64_t hot = AddIssue("hot");
  const std::uint64_t foreign = AddIssue("foreign", 8);
  const std::uint64_t target = AddIssue("target");
  // The empty condition list lets the flow through to its action. That action then fails, as the
  // rule belongs to project 7 and the issue to project 8.
  AddRule(1, "[]", "IssueDelete", R"({"issue_id":)" + std::to_string(foreign) + "}");
  AddRule(2, kHotCondition, "IssueClose", R"({"issue_id":)" + std::to_string(target) + "}");

  PublishUpdate(hot);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM issue WHERE id = " + std::to_string(foreign)), "1");
  EXPECT_EQ(Read(target).StatusKey, "close");
  // Joining the columns checks them as one value: trigger 1, status 2 for the failed run, and the
  // name AddRule built.
  EXPECT_EQ(Value("SELECT CONCAT(trigger_id, '|', status, '|', trigger_name) FROM project_trigger_log"), "1|2|rule 1");
  EXPECT_NE(Value("SELECT err_msg FROM project_trigger_log").find("not in project 7"), std::string::npos);
}

TEST_F(RuleFlowTest, NestedRuleLoopsAreCutAtTheDepthLimit) {
  // A rule whose run publishes the event again: the reader of the rule rows
  // publishes from within the loop (every second read; the first of each pair
  // is the dispatch check of the publication).
  RuleRow row;
  row.Rule.ID = 1;
  row.Rule.ProjectID = 7;
  model::ProjectRuleTrigger t;
  t.ID = 1;
  t.RuleID = 1;
  t.ProjectID = 7;
  t.Editor = "script";
  t.Enable = 1;
  t.TriggerEvents = "IssueUpdate";
  row.Triggers.push_back(t);
  int reads = 0;
  int loops = 0;
  // Payload and snapshot are passed on as copies, not moved, because every nested publication uses
  // them again.
  IssueUpdatePayload payload;
  payload.ProjectId = 7;
  RequestSnapshot snapshot;
  snapshot.CurrentProjectID = 7;
  SetRuleRowsReader([&](std::uint64_t) {
    // Read 1 is the check of the outer publication and read 2 its loop, which publishes again;
    // reads 3 and 4 do the same one level deeper. Counting even reads therefore counts the loops
    // entered.
    if (++reads % 2 == 0) {
      ++loops;
      Trigger(IssueUpdate{}, payload, snapshot);
    }
    return std::vector<RuleRow>{row};
  });
  testing::internal::CaptureStdout();
  Trigger(IssueUpdate{}, payload, snapshot);
  testing::internal::GetCapturedStdout();
  // The reader would publish without end, so only the limit stops the recursion, and it must let
  // exactly this many loops start.
  EXPECT_EQ(loops, kRuleDepthLimit);
}

}  // namespace
}  // namespace morvane::event
