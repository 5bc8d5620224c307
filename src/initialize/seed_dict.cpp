// Seeding step 7, first half: the global dictionaries every project and issue
// starts from (issue types, description templates, progress descriptions,
// complexity levels, statuses, the two workflow rules with their triggers, one
// status-flow block per issue type, priorities and resolutions). The issue
// field catalogue and the form layouts follow (seed_fields.cpp).

#include <cstddef>
#include <cstdint>
#include <string>

#include "initialize/install_context.hpp"
#include "initialize/seed_fields.hpp"
#include "initialize/seed_util.hpp"
#include "records/dict.hpp"

namespace morvane::initialize {
namespace {

// Writes the global dictionaries from constant tables, one table after another, and then hands
// over to SeedIssueFields for the rest of the step. Rows are matched by a fixed key where the
// record has one and otherwise by the translated name. The issue type table is used twice, for the
// types and for their status-flow blocks, and rules are followed by their triggers because these
// need the rule's id. One StepOutcome runs through it all, so a failed write does not keep the
// later dictionaries from being tried.
struct IssueTypeRow {
  const char* key;
  const char* catalog;
  const char* color;
  const char* icon;
  const char* name_key;
  const char* description_key;
};

// Order weights follow the list position.
const IssueTypeRow kIssueTypes[] = {
    {"task", "Standard", "#93c5fd", "BiTask", "Dict.IssueTypeTask", "Dict.IssueTypeTaskDescription"},
    {"bug", "Standard", "#FFCC00", "MdBugReport", "Dict.IssueTypeBug", "Dict.IssueTypeBugDescription"},
    {"new_feature", "Standard", "#b250d3", "MdAdd", "Dict.IssueTypeNewFunction", "Dict.IssueTypeNewFunctionDescription"},
    {"improve", "Standard", "#3461eb", "MdKeyboardArrowUp", "Dict.IssueTypeOptimization",
     "Dict.IssueTypeOptimizationDescription"},
    {"child_task", "Standard", "#93c5fd", "LuTextQuote", "Dict.IssueTypeChildTask", "Dict.IssueTypeChildTaskDescription"},
    {"user_story", "Scrum", "#93c5fd", "MdWorkspacesOutline", "Dict.IssueTypeUserStory",
     "Dict.IssueTypeUserStoryDescription"},
    {"tech_task", "Scrum", "#93c5fd", "HiOutlineWrenchScrewdriver", "Dict.IssueTypeTechTask",
     "Dict.IssueTypeTechTaskDescription"},
    {"epic", "Scrum", "#93c5fd", "MdChangeHistory", "Dict.IssueTypeEpic", "Dict.IssueTypeEpicDescription"},
};

// There is no key here: a template is recognised by its translated name, so the names must differ
// within a language.
struct DescriptionTemplateRow {
  const char* name_key;
  const char* content_key;
};

const DescriptionTemplateRow kDescriptionTemplates[] = {
    {"Dict.IssueDescriptionTemplateDefault", "Dict.IssueDescriptionTemplateDefaultContent"},
    {"Dict.IssueDescriptionTemplateBug", "Dict.IssueDescriptionTemplateBugContent"},
    {"Dict.IssueDescriptionTemplateNewFunction", "Dict.IssueDescriptionTemplateNewFunctionContent"},
};

// Holds only what varies between the rows; the text colour is the same for all of them and is set
// in the loop. The order weight comes from the list position.
struct ProgressRow {
  const char* name_key;
  const char* background_color;
};

const ProgressRow kProgress[] = {
    {"Progress.Normal", "#58a182"},     {"Progress.Risk", "#f1bd6c"}, {"Progress.OffSchedule", "#de5f73"},
    {"Progress.OnHold", "#3f6ac4"},     {"Progress.Done", "#58a182"},
};

// A keyed, coloured dictionary row: complexity levels, priorities, resolutions.
struct ColoredRow {
  // Given explicitly rather than taken from the position, so a table can leave gaps: the
  // resolutions go from 5 to 7, which a counter could not produce.
  std::uint64_t order_weight;
  const char* key;
  const char* name_key;
  const char* color;
};

const ColoredRow kComplexities[] = {
    {0, "normal", "Complex.Normal", "rgb(34 211 238)"},
    {1, "easy", "Complex.Easy", "rgb(16 185 129)"},
    {2, "difficult", "Complex.Difficult", "rgb(202 138 4)"},
    {3, "heavy_work", "Complex.HeavyWork", "rgb(234 88 12)"},
};

// The two done flags are separate columns, and each row of the table sets exactly one of them.
// Only "complete" and "close" count as done; "near_complete" is still undone. A new status has to
// keep the flags opposite to preserve this.
struct StatusRow {
  std::uint64_t order_weight;
  const char* key;
  const char* name_key;
  std::uint64_t is_un_done;
  std::uint64_t is_done;
  const char* color;
  const char* bg_color;
  const char* border_color;
};

// "near_complete" and "complete" share the order weight 5.
const StatusRow kStatuses[] = {
    {0, "not_start", "Dict.IssueStatusNotStart", 1, 0, "rgb(0 0 0 / 88%)", "#fafafa", "rgb(217, 217, 217)"},
    {1, "pending", "Dict.IssueStatusPending", 1, 0, "rgb(0 0 0 / 88%)", "#fafafa", "rgb(217, 217, 217)"},
    {2, "doing", "Dict.IssueStatusDoing", 1, 0, "#0958d9", "#e6f4ff", "rgb(145, 202, 255)"},
    {3, "delay", "Dict.IssueStatusDelay", 1, 0, "#d48806", "#fffbe6", "#ffe58f"},
    {4, "pause", "Dict.IssueStatusPause", 1, 0, "#7cb305", "#fcffe6", "#eaff8f"},
    {5, "near_complete", "Dict.StatusNearComplete", 1, 0, "#7cb305", "#fcffe6", "#eaff8f"},
    {5, "complete", "Dict.IssueStatusComplete", 0, 1, "#389e0d", "#f6ffed", "#b7eb8f"},
    {6, "reopen", "Dict.IssueStatusReopen", 1, 0, "#d46b08", "#fff7e6", "#ffd591"},
    {7, "close", "Dict.IssueStatusClose", 0, 1, "#1d39c4", "#f0f5ff", "#adc6ff"},
};

// Both trigger keys must be given: an entry with one would leave a null pointer in the array, and
// the trigger loop passes each element to Tr.
struct RuleRow {
  const char* name_key;
  const char* trigger_keys[2];
};

const RuleRow kRules[] = {
    {"Dict.WorkflowDefaultRule", {"Dict.WorkflowDefaultTrigger1", "Dict.WorkflowDefaultTrigger2"}},
    {"Dict.WorkflowScrumRule", {"Dict.WorkflowScrumTrigger1", "Dict.WorkflowScrumTrigger2"}},
};

const ColoredRow kPriorities[] = {
    {0, "low", "Dict.IssuePriorityLow", "rgb(156 163 175)"},
    {1, "normal", "Dict.IssuePriorityNormal", "rgb(30 41 59)"},
    {2, "high", "Dict.IssuePriorityHigh", "rgb(253 186 116)"},
    {3, "import", "Dict.IssuePriorityImport", "rgb(251 146 60)"},
    {4, "urgent", "Dict.IssuePriorityUrgent", "rgb(248 113 113)"},
};

// Order weight 6 is not used.
const ColoredRow kResolutions[] = {
    {1, "fixed", "Dict.IssueResolveFixed", "#389e0d"},
    {2, "not_fix", "Dict.IssueResolveNotFix", "#cf1322"},
    {3, "duplicate", "Dict.IssueResolveDuplicate", "rgb(107 114 128)"},
    {4, "not_reproduce", "Dict.IssueResolveNotReproduce", "#531dab"},
    {5, "in_complete", "Dict.IssueResolveInComplete", "#faad14"},
    {7, "invalid", "Dict.IssueResolveInvalid", "#ff4d4f"},
    {8, "done", "Dict.IssueResolveDone", "#531dab"},
    {9, "delay", "Dict.IssueResolveDelay", "#ff4d4f"},
    {10, "by_design", "Dict.IssueResolveByDesign", "#1677ff"},
    {11, "external", "Dict.IssueResolveExternal", "#1677ff"},
};

// The keyed dictionaries that share one shape: key, name, colour, order, system flag.
template <class T, std::size_t N>
void SeedColored(const _mysql& m, const ColoredRow (&rows)[N], const std::string& lang, const char* fail_message,
                 StepOutcome& outcome) {
  for (const ColoredRow& c : rows) {
    // A fresh record for each entry, so no id or other value set by one write carries over into
    // the next.
    T row;
    row.Key = c.key;
    row.Name = Tr(c.name_key, lang);
    row.Color = c.color;
    row.IsSystem = 1;
    row.OrderWeight = c.order_weight;
    // The column name is in backquotes because KEY is a reserved word in MySQL.
    SeedIfAbsent(m, row, "`key` = ?", {row.Key}, fail_message, outcome);
  }
}

}  // namespace

// Every write adds to the one outcome instead of returning early, so a single run logs all the
// rows that failed, while the result keeps the first error's text. The order of the blocks matters
// where a trigger needs its rule's id.
StepOutcome _mysql::initDataDefaultDict(const std::string& lang) {
  StepOutcome outcome;

  std::uint64_t order = 0;
  for (const IssueTypeRow& t : kIssueTypes) {
    model::DictIssueType row;
    row.Key = t.key;
    row.Catalog = t.catalog;
    row.Color = t.color;
    row.Icon = t.icon;
    row.Name = Tr(t.name_key, lang);
    row.Description = Tr(t.description_key, lang);
    row.IsSystem = 1;
    row.OrderWeight = order++;
    // Each type starts with 0 here; the description templates are written only after this loop.
    row.FormDescTplID = 0;
    SeedIfAbsent(*this, row, "`key` = ?", {row.Key}, "InitDbData DictIssueType failed", outcome);
  }

  for (const DescriptionTemplateRow& t : kDescriptionTemplates) {
    model::DictIssueDescriptionTemplate row;
    row.Name = Tr(t.name_key, lang);
    row.Content = Tr(t.content_key, lang);
    SeedIfAbsent(*this, row, "name = ?", {row.Name}, "InitDbData DictIssueDescriptionTemplate failed", outcome);
  }

  // The counter has reached 8 after the eight issue types; without the reset the progress rows
  // would get 8 to 12 instead of 0 to 4.
  order = 0;
  for (const ProgressRow& p : kProgress) {
    model::DictProjectProgressDescription row;
    row.Name = Tr(p.name_key, lang);
    row.Color = "#1E1F21";
    row.BackgroundColor = p.background_color;
    row.IsSystem = 1;
    row.OrderWeight = order++;
    SeedIfAbsent(*this, row, "name = ?", {row.Name}, "InitDbData DictProjectProgressDescription failed", outcome);
  }

  // The record type appears only inside the template's body, so it has to be named at the call;
  // the table's length is deduced.
  SeedColored<model::DictIssueComplex>(*this, kComplexities, lang, "InitDbData DictIssueComplex failed", outcome);

  for (const StatusRow& s : kStatuses) {
    model::DictIssueStatus row;
    row.Key = s.key;
    row.Name = Tr(s.name_key, lang);
    row.IsSystem = 1;
    row.IsUnDone = s.is_un_done;
    row.IsDone = s.is_done;
    row.Color = s.color;
    row.BgColor = s.bg_color;
    row.BorderColor = s.border_color;
    row.OrderWeight = s.order_weight;
    SeedIfAbsent(*this, row, "`key` = ?", {row.Key}, "InitDbData DictIssueStatus failed", outcome);
  }

  for (const RuleRow& r : kRules) {
    model::DictRule rule;
    rule.Name = Tr(r.name_key, lang);
    rule.IsSystem = 1;
    // A rule that was not written in this run is skipped together with its triggers, so triggers
    // already stored for an existing rule are neither deleted nor doubled.
    if (!SeedIfAbsent(*this, rule, "name = ?", {rule.Name}, "InitDbData DictRule failed", outcome)) continue;
    // A rule written now starts with exactly its two triggers.
    if (orm::Error e = orm::From<model::DictRuleTrigger>(*db).Where("dict_rule_id = ?", rule.ID).Delete()) {
      // A failed delete is counted and logged, but the two triggers are still inserted.
      outcome.Fail(e.message());
      LogError(log, "InitDbData DictRule Rule failed", e.message());
    }
    for (const char* trigger_key : r.trigger_keys) {
      model::DictRuleTrigger trigger;
      // Uses the id that the rule has after its insert, which is why the rule must be written
      // first.
      trigger.DictRuleID = rule.ID;
      trigger.Name = Tr(trigger_key, lang);
      trigger.Editor = "visual";
      trigger.Enable = 1;
      // The outcome goes into the call, so the returned text is used only for the log entry.
      std::string error = InsertRow(*db, trigger, outcome);
      if (!error.empty()) LogError(log, "InitDbData DictRule Rule failed", error);
    }
  }

  // One block per issue type; a type that has any block gets none.
  for (const IssueTypeRow& t : kIssueTypes) {
    model::DictStateFlowBlock row;
    row.BlockID = -1;
    // Takes the key from the same table as the dictionary rows, so adding an issue type there
    // gives it a block as well.
    row.IssueTypeKey = t.key;
    row.ZIndex = 4;
    row.PositionX = 555;
    row.PositionY = 60;
    SeedIfAbsent(*this, row, "issue_type_key = ?", {row.IssueTypeKey}, "InitDbData DictStateFlowBlock failed",
                 outcome);
  }

  SeedColored<model::DictIssuePriority>(*this, kPriorities, lang, "InitDbData DictIssuePriority failed", outcome);
  SeedColored<model::DictIssueResolve>(*this, kResolutions, lang, "InitDbData DictIssueResolve failed", outcome);

  // Merging adds the counts and keeps the earliest text: 2 failures above and 3 from the fields
  // give 5, with the first error from above. When nothing failed above, the fields' first error is
  // taken over.
  outcome.Merge(SeedIssueFields(*this, lang));
  LogInfo(log, "InitDbData dict success");
  return outcome;
}

}  // namespace morvane::initialize
