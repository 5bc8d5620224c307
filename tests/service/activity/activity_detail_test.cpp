/*
 * Checks how two states of a record become the before and after lists of an activity. The fixture
 * fills a database with users, projects, labels and dictionary rows; the Check functions compare
 * two in-memory records and show ids and keys as the matching rows. In nearly all cases the result
 * is encoded to JSON and compared with a string built by E, Join and D, so ids, colours, field
 * names and their order must agree exactly. Looked-up values carry the id of their row, plain
 * values the id 0.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "service/activity/activity_detail.hpp"
#include "service/activity_fixture.hpp"

namespace morvane::service {
namespace {

// One display entry and one detail in the JSON form the rows store.
std::string E(std::uint64_t id, const std::string& text, const std::string& color = "", const std::string& bg = "") {
  // Texts are not escaped, so they must hold no quotes or backslashes. The order of the keys
  // matters, because the encoder's output is compared as a string.
  return "{\"id\":" + std::to_string(id) + ",\"text\":\"" + text + "\",\"color\":\"" + color + "\",\"bg_color\":\"" +
         bg + "\",\"link\":\"\"}";
}
std::string Join(const std::vector<std::string>& parts) {
  std::string out = "[";
  // No parts give [], which serves both for a side without entries and for a result without
  // details.
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out + "]";
}
std::string D(const std::string& field, const std::vector<std::string>& before, const std::vector<std::string>& after) {
  return "{\"id\":0,\"field\":\"" + field + "\",\"field_text\":\"\",\"before\":" + Join(before) +
         ",\"after\":" + Join(after) + "}";
}

// The text must be a valid date, since the parse result is dereferenced directly.
orm::DateTime At(const char* text) { return *orm::DateTime::Parse(text); }

// The dictionary rows get their ids on insert, and the expected entries rely on them: Task and
// Open are 1, Bug and Done are 2. Swapping two Put calls of one dictionary would change the
// expected texts. Projects, labels, versions, the module and the parent issue have fixed ids.
class ChangeDetectionTest : public test::ActivityDbTest {
 protected:
  void SetUp() override {
    test::ActivityDbTest::SetUp();
    PutUser(1, "alice");
    PutUser(2, "bob");
    model::Org org;
    org.ID = 1;
    org.Name = "Org one";
    org.Path = "org-one";
    Put(org);
    for (auto [id, name] : {std::pair{1u, "Alpha"}, std::pair{2u, "Beta"}}) {
      model::Project p;
      p.ID = id;
      p.Name = name;
      p.Key = std::string(name).substr(0, 2);
      Put(p);
    }
    model::DictIssueType task;
    task.Key = "task", task.Name = "Task", task.Color = "#111";
    task = Put(task);
    model::DictIssueType bug;
    bug.Key = "bug", bug.Name = "Bug", bug.Color = "#222";
    Put(bug);
    model::DictIssueStatus open;
    open.Key = "open", open.Name = "Open", open.Color = "#0a0", open.BgColor = "#efe";
    Put(open);
    model::DictIssueStatus done;
    done.Key = "done", done.Name = "Done", done.Color = "#00a", done.BgColor = "#eef";
    Put(done);
    model::DictIssuePriority high;
    high.Key = "high", high.Name = "High", high.Color = "red";
    Put(high);
    model::DictIssueResolve fixed;
    fixed.Key = "fixed", fixed.Name = "Fixed", fixed.Color = "green";
    Put(fixed);
    model::DictIssueComplex hard;
    hard.Key = "hard", hard.Name = "Hard", hard.Color = "black";
    Put(hard);
    model::ProjectModule core;
    core.ID = 5, core.ProjectID = 1, core.Name = "Core";
    Put(core);
    for (auto [id, name, color] : {std::tuple{1u, "ui", "#f00"}, std::tuple{2u, "api", "#0f0"}}) {
      model::ProjectLabel l;
      l.ID = id, l.ProjectID = 1, l.Name = name, l.Color = color;
      Put(l);
    }
    for (auto [id, name] : {std::pair{1u, "v1"}, std::pair{2u, "v2"}}) {
      model::ProjectVersion v;
      v.ID = id, v.ProjectID = 1, v.Name = name;
      Put(v);
    }
    // The target for master_id, which is shown by its summary.
    model::Issue parent;
    parent.ID = 9, parent.Summary = "Parent", parent.TypeKey = "task";
    Put(parent);
  }
};

TEST_F(ChangeDetectionTest, IssueChangesAsTableOfBeforeAndAfter) {
  model::Issue base;
  base.ID = 20;
  base.NO = "AL-20";
  base.Summary = "Old";
  base.ProjectId = 1;
  base.OrgId = 1;
  base.TypeKey = "task";
  base.StatusKey = "open";
  base.AssigneeId = 1;
  base.ReporterId = 1;
  // This is 07:30 in UTC, the time that the expected texts show.
  base.StartDateTime = At("2024-05-01T09:30:00+02:00");
  base.DueDateTime = At("2024-05-03T00:00:00Z");
  base.LabelIdArr = {1, 2};
  base.Duration = 3;

  struct Case {
    const char* name;
    std::function<void(model::Issue&)> change;
    std::string want;
  };
  // An id that is cleared or not found gives an empty side, as for assignee 0 or 99. A cleared
  // start gives an entry with empty text, a cleared due date one with 0001-01-01. Label order
  // counts in the comparison but not in the display: {1, 2} and {2, 1} both list ui, then api.
  const std::vector<Case> cases = {
      {"no change", [](model::Issue&) {}, "[]"},
      {"summary and status, in field order",
       [](model::Issue& i) {
         // Status is set first, yet summary is reported first: the order comes from the
         // comparison, not from the edits.
         i.StatusKey = "done";
         i.Summary = "New";
       },
       Join({D("summary", {E(0, "Old")}, {E(0, "New")}),
             D("status_key", {E(1, "Open", "#0a0", "#efe")}, {E(2, "Done", "#00a", "#eef")})})},
      {"sprint, milestone and planned dates are not compared",
       [](model::Issue& i) {
         // All three are set here and unset in the base, so [] shows that they are left out of the
         // comparison.
         i.SprintID = 4;
         i.MilestoneID = 2;
         i.PlanDueDateTime = At("2025-01-01T00:00:00Z");
       },
       "[]"},
      {"labels reordered count as a change, both sides list the labels",
       [](model::Issue& i) { i.LabelIdArr = {2, 1}; },
       Join({D("label_id_arr", {E(1, "ui", "#f00"), E(2, "api", "#0f0")}, {E(1, "ui", "#f00"), E(2, "api", "#0f0")})})},
      {"assignee cleared", [](model::Issue& i) { i.AssigneeId = 0; },
       Join({D("assignee_id", {E(1, "alice")}, {})})},
      {"assignee unknown to the dictionary", [](model::Issue& i) { i.AssigneeId = 99; },
       Join({D("assignee_id", {E(1, "alice")}, {})})},
      {"the same instant written in another zone is no change",
       [](model::Issue& i) { i.StartDateTime = At("2024-05-01T07:30:00Z"); }, "[]"},
      {"start moved, shown in the zone the value carries",
       [](model::Issue& i) { i.StartDateTime = At("2024-05-01T10:00:00+02:00"); },
       Join({D("start_date_time", {E(0, "2024-05-01 07:30:00")}, {E(0, "2024-05-01 08:00:00")})})},
      {"start cleared gives an empty text", [](model::Issue& i) { i.StartDateTime = {}; },
       Join({D("start_date_time", {E(0, "2024-05-01 07:30:00")}, {E(0, "")})})},
      {"due date cleared gives the zero date", [](model::Issue& i) { i.DueDateTime = {}; },
       Join({D("due_date_time", {E(0, "2024-05-03")}, {E(0, "0001-01-01")})})},
      {"project, organisation, type and module looked up",
       [](model::Issue& i) {
         // Org id 0 leaves the after side empty. The module goes the other way, from unset to 5,
         // and has an empty before side.
         i.ProjectId = 2;
         i.OrgId = 0;
         i.TypeKey = "bug";
         i.ModuleID = 5;
       },
       Join({D("project_id", {E(1, "Alpha")}, {E(2, "Beta")}), D("org_id", {E(1, "Org one")}, {}),
             D("type_key", {E(1, "Task", "#111")}, {E(2, "Bug", "#222")}), D("module_id", {}, {E(5, "Core")})})},
      {"assistants in list order, unknown ids left out",
       [](model::Issue& i) { i.AssistantsIdArr = {2, 99, 1}; },
       Join({D("assistants_id_arr", {}, {E(2, "bob"), E(1, "alice")})})},
      {"priority, resolution, complexity, versions, duration and parent",
       [](model::Issue& i) {
         // Five of the six start unset and have an empty before side. Duration starts at 3 and is
         // shown as a plain number.
         i.PriorityKey = "high";
         i.ResolveKey = "fixed";
         i.FixVersionIdArr = {2};
         i.ComplexKey = "hard";
         i.Duration = 8;
         i.MasterID = 9;
       },
       Join({D("priority_key", {}, {E(1, "High", "red")}), D("resolve_key", {}, {E(1, "Fixed", "green")}),
             D("fix_version_id_arr", {}, {E(2, "v2")}), D("complex_key", {}, {E(1, "Hard", "black")}),
             D("duration", {E(0, "3")}, {E(0, "8")}), D("master_id", {}, {E(9, "Parent")})})},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the edits of one from reaching the next.
    model::Issue after = base;
    c.change(after);
    EXPECT_EQ(EncodeActivityDetails(CheckIssueFields(base, after)), c.want) << c.name;
  }
}

TEST_F(ChangeDetectionTest, EmptyIssueIdListsAreEqualWhetherOrNotSet) {
  // The lists of a were never set, those of b are set to empty. For issues the two count as equal,
  // unlike for category labels in ProjectRecords below.
  model::Issue a, b;
  b.LabelIdArr = model::JsonUintArr(std::vector<std::uint64_t>{});
  b.AssistantsIdArr = model::JsonUintArr(std::vector<std::uint64_t>{});
  // Makes sure that the two sides really differ in form; otherwise the next check would prove
  // nothing.
  ASSERT_TRUE(a.LabelIdArr.IsAbsent());
  EXPECT_TRUE(CheckIssueFields(a, b).empty());
}

TEST_F(ChangeDetectionTest, ProjectFieldsAndTheExtraDetail) {
  model::Project before;
  before.Name = "Alpha";
  before.Archived = 2;
  before.LeaderID = 1;
  model::Project after = before;
  after.Archived = 1;
  after.LeaderID = 2;
  // The detail text is passed beside the project, as an extra value for each side.
  ExtraValues none;
  ExtraValues set{{"detail", boost::json::value("Intro")}};
  ExtraValues cleared{{"detail", boost::json::value("")}};
  // The arguments are the extra values before and after, then the project before and after. The
  // leader ids are looked up, while Archived is shown as the plain numbers 2 and 1.
  EXPECT_EQ(EncodeActivityDetails(CheckProjectFields(none, set, before, after)),
            Join({D("leader_id", {E(1, "alice")}, {E(2, "bob")}), D("detail", {}, {E(0, "Intro")}),
                  D("archived", {E(0, "2")}, {E(0, "1")})}));
  // Passing the same project twice leaves only the extra value to differ. An empty detail gives an
  // empty side, not an entry with empty text.
  EXPECT_EQ(EncodeActivityDetails(CheckProjectFields(set, cleared, before, before)),
            Join({D("detail", {E(0, "Intro")}, {})}));
  EXPECT_EQ(EncodeActivityDetails(CheckProjectFields(set, set, before, before)), "[]");
  // Only the extra value "detail" is read.
  ExtraValues editor{{"detail_editor_type", boost::json::value("markdown")}};
  EXPECT_EQ(EncodeActivityDetails(CheckProjectFields(none, editor, before, before)), "[]");
}

// For each record type a copy is changed in a few fields, and the result must hold just those that
// are compared. The flag is_system is reported for a rule but not for a role.
TEST_F(ChangeDetectionTest, ProjectRecords) {
  model::ProjectRule rule;
  rule.ProjectID = 1;
  rule.Name = "r";
  model::ProjectRule moved = rule;
  moved.ProjectID = 2;
  moved.IsSystem = 1;
  EXPECT_EQ(EncodeActivityDetails(CheckProjectRuleFields(rule, moved)),
            Join({D("project_id", {E(1, "Alpha")}, {E(2, "Beta")}), D("is_system", {E(0, "0")}, {E(0, "1")})}));

  model::ProjectRole role;
  role.Name = "dev";
  model::ProjectRole renamed = role;
  renamed.Name = "Dev";
  renamed.IsSystem = 1;  // not compared
  EXPECT_EQ(EncodeActivityDetails(CheckProjectRoleFields(role, renamed)), Join({D("name", {E(0, "dev")}, {E(0, "Dev")})}));

  // Here a list never set and one set to empty do differ, and the detail has two empty sides.
  model::ProjectCategoryLabel never;
  model::ProjectCategoryLabel empty;
  empty.LabelIdArr = model::JsonUintArr(std::vector<std::uint64_t>{});
  EXPECT_EQ(EncodeActivityDetails(CheckCategoryLabelFields(never, empty)), Join({D("label_id_arr", {}, {})}));
  // Starts from the empty list, so label 2 is the only entry after the change. The weight is a
  // plain number and goes from 0 to 4.
  model::ProjectCategoryLabel labelled = empty;
  labelled.LabelIdArr = {2};
  labelled.OrderWeight = 4;
  EXPECT_EQ(EncodeActivityDetails(CheckCategoryLabelFields(empty, labelled)),
            Join({D("label_id_arr", {}, {E(2, "api", "#0f0")}), D("order_weight", {E(0, "0")}, {E(0, "4")})}));

  model::ProjectLabel label;
  label.Color = "#fff";
  model::ProjectLabel recoloured = label;
  recoloured.Color = "#000";
  EXPECT_EQ(EncodeActivityDetails(CheckLabelFields(label, recoloured)), Join({D("color", {E(0, "#fff")}, {E(0, "#000")})}));

  // The empty description yields an entry with empty text, whereas an empty extra detail of a
  // project yields an empty side.
  model::ProjectVersion version;
  model::ProjectVersion described = version;
  described.Description = "notes";
  described.Released = 1;  // not compared
  EXPECT_EQ(EncodeActivityDetails(CheckVersionFields(version, described)),
            Join({D("description", {E(0, "")}, {E(0, "notes")})}));

  model::ProjectModule module;
  model::ProjectModule weighted = module;
  weighted.OrderWeight = 7;
  EXPECT_EQ(EncodeActivityDetails(CheckModuleFields(module, weighted)),
            Join({D("order_weight", {E(0, "0")}, {E(0, "7")})}));

  // The status is shown as its bare number, and the unset end date and review as empty texts.
  model::ProjectSprint sprint;
  sprint.Status = 1;
  model::ProjectSprint closed = sprint;
  closed.Status = 2;
  closed.EndDateTime = "2024-06-01";
  closed.Review = "went well";
  EXPECT_EQ(EncodeActivityDetails(CheckSprintFields(sprint, closed)),
            Join({D("status", {E(0, "1")}, {E(0, "2")}), D("end_date_time", {E(0, "")}, {E(0, "2024-06-01")}),
                  D("review", {E(0, "")}, {E(0, "went well")})}));

  model::IssueFilter filter;
  filter.ProjectID = 1;
  model::IssueFilter conditioned = filter;
  model::IssueCondition cond;
  cond.Name = "status_key";
  conditioned.Conditions = {cond};
  // Conditions that were never set are shown as the text null. For the new ones only the name is
  // searched for, so the rest of their JSON form is left open.
  auto details = CheckFilterFields(filter, conditioned);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].Field, "conditions");
  EXPECT_EQ((*details[0].Before)[0].Text, "null");
  EXPECT_NE((*details[0].After)[0].Text.find("\"status_key\""), std::string::npos);
}

TEST_F(ChangeDetectionTest, MemberRolesGiveOneDetailOrTheError) {
  // This role is not stored in the database, so the expected name has to come from the object
  // passed in.
  model::ProjectRole dev;
  dev.ID = 3;
  dev.Name = "Developer";
  // Equal role lists still give a detail, so callers cannot take a result as proof of a change.
  // Two empty lists give an error and no details.
  auto [same, err] = CheckProjectMemberRole({dev}, {dev});
  EXPECT_FALSE(err);
  EXPECT_EQ(EncodeActivityDetails(same), Join({D("role_id", {E(3, "Developer")}, {E(3, "Developer")})}));
  auto [none, empty_err] = CheckProjectMemberRole({}, {});
  EXPECT_TRUE(none.empty());
  ASSERT_TRUE(empty_err);
  EXPECT_EQ(empty_err.message(), "preRoles and currRoles is empty");
}

}  // namespace
}  // namespace morvane::service
