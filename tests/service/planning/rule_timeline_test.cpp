// Rule lists with triggers and modifiers, the scheduled-job and trigger log
// pages, the timeline groups and the timeline setting per user and project,
// and the dashboard date texts.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "service/cache_fixture.hpp"
#include "service/fixture.hpp"
#include "orm/json.hpp"
#include "service/automation/rule_log.hpp"
#include "service/planning/timeline.hpp"
#include "utils/request.hpp"

namespace morvane::service {
namespace {

// Rows are stored through the inherited Put, whose returned copy carries the ID that later rows
// and checks refer to.
class RuleTimelineTest : public test::CacheDbTest {
 protected:
  model::ProjectRule Rule(std::uint64_t project, const std::string& name, std::uint64_t weight,
                          std::uint64_t modifier) {
    model::ProjectRule r;
    r.ProjectID = project;
    r.Name = name;
    r.OrderWeight = weight;
    r.ModifierId = modifier;
    return Put(r);
  }
  // Encodes the record to text and parses it again, so a check sees the JSON itself, such as an
  // empty array where a null could stand. as_object throws if the result is not an object.
  static boost::json::object Json(const auto& record) {
    return orm::json::Parse(orm::json::Encode(record)).as_object();
  }
};

TEST_F(RuleTimelineTest, RulesCarryTriggersAndModifier) {
  model::User gone = PutUser("gone", true);
  // The weights 5, 1 and 2 decide the positions: GetRules lists the heaviest first, so "with" is
  // rules[0], "stranger" rules[1] and "bare" rules[2].
  auto with = Rule(3, "with", 5, gone.ID);
  auto bare = Rule(3, "bare", 1, 0);
  // No user has the ID 4242. The rule must still be listed, with an empty ModifierUser like that
  // of the rule whose modifier is 0.
  auto stranger = Rule(3, "stranger", 2, 4242);
  model::ProjectRuleTrigger t;
  t.ProjectID = 3;
  t.RuleID = with.ID;
  t.Name = "on add";
  t = Put(t);
  auto rules = GetRules(3);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].Name, "with");
  ASSERT_EQ(rules[0].Triggers->size(), 1u);
  EXPECT_EQ((*rules[0].Triggers)[0].EndTimeText, "");  // no end time
  EXPECT_NE((*rules[0].Triggers)[0].CreateTimeText, "");
  EXPECT_EQ(rules[0].ModifierUser.Username, "gone");  // deleted, still shown
  // The whole user record hangs on the rule, so its password has to encode as an empty text.
  EXPECT_EQ(morvane::orm::json::Put(rules[0].ModifierUser).at("password"), "");
  auto bare_json = Json(rules[2]);
  EXPECT_EQ(bare_json.at("triggers"), boost::json::array());
  EXPECT_EQ(rules[2].ModifierUser.ID, 0u);
  EXPECT_EQ(rules[1].ModifierUser.ID, 0u);  // names no stored user
  EXPECT_TRUE(GetRules(4).empty());
  EXPECT_TRUE(FormatAutorun(model::ProjectAutorun{}).CreateTimeText.empty());
  (void)bare;
  (void)stranger;
}

TEST_F(RuleTimelineTest, LogPagesFilterCountAndOrder) {
  // Row i gets the ID i + 1, so project 3 holds the IDs 1 to 23. Trigger 7 falls on the odd i from
  // 1 to 21: 11 rows, the newest with ID 22. Status 5 falls on i = 0, 5, 10, 15 and 20: 5 rows,
  // the newest with ID 21.
  for (int i = 0; i < 25; ++i) {
    model::ProjectTriggerLog log;
    log.ProjectID = i < 23 ? 3 : 4;
    log.TriggerID = i % 2 ? 7 : 8;
    log.Status = i % 5 == 0 ? 5 : 3;
    log.Timeout = 0;
    log.CreatedAt = 1700000000;
    Put(log);
    model::ProjectAutorunLog a;
    a.ProjectID = 3;
    a.AutorunID = 1;
    a.Status = 3;
    Put(a);
  }
  struct Case {
    const char* name;
    // Filled in the order page, page size, sort column, direction. A size of 0 gives 20 rows. Page
    // 2 of 20 skips the IDs 23 to 4, which leaves 3 rows starting at ID 3.
    LogPage page;
    std::uint64_t id, status;
    std::size_t rows;
    std::int64_t total;
    std::uint64_t first_id;
  } cases[] = {
      {"everything: newest first, 20 a page", {0, 0, "", ""}, 0, 0, 20, 23, 23},
      {"negative page is the first", {-3, 5, "", ""}, 0, 0, 5, 23, 23},
      {"second page", {2, 20, "", ""}, 0, 0, 3, 23, 3},
      {"by trigger", {1, 50, "", ""}, 7, 0, 11, 11, 22},
      {"by status", {1, 50, "", ""}, 0, 5, 5, 5, 21},
      {"ascending by a column", {1, 2, "created_at", "asc"}, 0, 0, 2, 23, 1},
      {"unknown column and direction give id desc", {1, 2, "nope; drop", "sideways"}, 0, 0, 2, 23, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no count can have, so a total left unwritten fails the check.
    std::int64_t total = -1;
    auto rows = GetTriggerLogs(3, c.page, c.id, c.status, 0, total);
    EXPECT_EQ(rows.size(), c.rows);
    EXPECT_EQ(total, c.total);
    if (!rows.empty()) {
      EXPECT_EQ(rows[0].ID, c.first_id);
      EXPECT_EQ(rows[0].CreateTimeText, "2023-11-14 22:13:20");
    }
  }
  std::int64_t total = 0;
  // A default page acts as page 1 with 20 rows, while total counts the 25 matching rows and not
  // the 20 returned.
  EXPECT_EQ(GetAutorunLogs(3, {}, 1, 0, 0, total).size(), 20u);
  EXPECT_EQ(total, 25);
}

class TimelineTest : public RuleTimelineTest {
 protected:
  // Sets just the user ID, which together with the project selects the setting.
  TimelineLogic Logic(std::uint64_t user) {
    Caller caller;
    caller.user_id = user;
    return GetTimelineLogic(caller);
  }
  model::Issue PutIssue(std::uint64_t project, const std::string& summary, std::int64_t module, std::int64_t sprint) {
    model::Issue i;
    i.ProjectId = static_cast<std::int64_t>(project);
    i.Summary = summary;
    i.ModuleID = module;
    i.SprintID = sprint;
    return Put(i);
  }
};

TEST_F(TimelineTest, SettingIsKeptPerUserAndProject) {
  auto logic = Logic(11);
  model::TimelineQuery first;
  response::TimelineIssues answer;
  // The calls return an error value, so ASSERT_FALSE means success. No setting is stored yet: this
  // request creates one with the defaults and answers with it.
  ASSERT_FALSE(GetTimeline(logic, 1, first, answer));
  EXPECT_EQ(answer.Setting.GroupBy, "module");
  EXPECT_EQ(answer.Setting.Range, "project");
  EXPECT_NE(answer.Setting.ID, 0u);

  model::TimelineQuery in_other{};
  in_other.GroupBy = "assignee";
  ASSERT_FALSE(GetTimeline(logic, 2, in_other, answer));
  EXPECT_EQ(answer.Setting.GroupBy, "assignee");

  model::TimelineQuery later{};
  later.GroupBy = "sprint";
  later.Range = "project";
  // Sprint 9 comes with the range "project", for which no sprint applies, so it is stored as 0.
  later.RangeSprintId = 9;
  ASSERT_FALSE(GetTimeline(logic, 1, later, answer));
  EXPECT_EQ(answer.Setting.GroupBy, "module");  // as read before this request
  auto stored = logic.GetSetting(1);
  EXPECT_EQ(stored.GroupBy, "sprint");
  EXPECT_EQ(stored.RangeSprintId, 0u);
  EXPECT_EQ(logic.GetSetting(2).GroupBy, "assignee");  // the other project unchanged
  EXPECT_EQ(Logic(12).GetSetting(1).ID, 0u);           // another user has none

  EXPECT_TRUE(Logic(0).InitSetting(1, "", 0, "", 0));
  EXPECT_TRUE(Logic(0).UpdateSetting(1, {{"range", "sprint"}}));
  EXPECT_TRUE(Logic(12).UpdateSetting(1, {{"range", "sprint"}}));    // has no setting there
  EXPECT_TRUE(logic.UpdateSetting(1, {{"user_id", 12}}));              // not a setting column
  EXPECT_FALSE(logic.UpdateSetting(1, {{"range", "sprint"}}));
  EXPECT_EQ(logic.GetSetting(1).Range, "sprint");
}

TEST_F(TimelineTest, IssuesAreGroupedByTheChosenSource) {
  model::ProjectModule core;
  core.ProjectID = 1;
  core.Name = "core";
  core.OrderWeight = 2;
  core = Put(core);
  // The copy brings core's ID along. It is reset to 0 so that Put stores a second module under a
  // new ID.
  model::ProjectModule ui = core;
  ui.ID = 0;
  ui.Name = "ui";
  ui.OrderWeight = 1;
  ui = Put(ui);
  auto a = PutIssue(1, "a", core.ID, 5);
  auto b = PutIssue(1, "b", core.ID, 6);
  auto c = PutIssue(1, "c", 0, 5);
  PutIssue(2, "elsewhere", core.ID, 5);
  auto logic = Logic(11);
  std::vector<response::TimelineIssue> groups;
  // An empty group name groups by module. The heavier core comes before ui, ui keeps its group
  // although it has no issues, and the issues without a module come last.
  ASSERT_FALSE(logic.GetIssues(1, "", 0, "project", 0, groups));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].Name, "core");
  EXPECT_EQ(groups[0].Type, "module");
  ASSERT_EQ(groups[0].IssueInfoArr->size(), 2u);
  EXPECT_EQ((*groups[0].IssueInfoArr)[0].ID, b.ID);  // newest first among unstarted issues
  EXPECT_EQ(Json(groups[1]).at("issue_info_arr"), boost::json::array());
  EXPECT_EQ(groups[2].Id, 0u);  // without a module
  EXPECT_EQ((*groups[2].IssueInfoArr)[0].ID, c.ID);

  // Both filters apply: b is in sprint 6 and c has no module, which leaves a. The vector still
  // holds three groups from the call before, so a size of 1 also shows that the result replaces
  // them.
  ASSERT_FALSE(logic.GetIssues(1, "module", core.ID, "sprint", 5, groups));
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].IssueInfoArr->size(), 1u);
  EXPECT_EQ((*groups[0].IssueInfoArr)[0].ID, a.ID);
  EXPECT_TRUE(logic.GetIssues(0, "", 0, "", 0, groups));
}

TEST_F(RuleTimelineTest, DashboardDateTexts) {
  model::UserDashboard d;
  d.CreatedAt = 1700000000;
  // A stamp of 0 means no date: the text is empty, yet its key stays in the JSON.
  d.UpdatedAt = 0;
  auto out = FormatDashboard(d);
  EXPECT_EQ(out.CreatedAtText, "2023-11-14 22:13:20");
  EXPECT_EQ(out.UpdatedAtText, "");
  EXPECT_EQ(Json(out).at("updated_at_text"), "");
}

}  // namespace
}  // namespace morvane::service
