// Seeding step 7, second half: the issue field catalogue (one definition per
// issue column that forms, tables and filters work with, and the field types a
// definition may have), the default form scheme and the default create and
// edit forms of every issue type.

#include "initialize/seed_fields.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "initialize/seed_util.hpp"
#include "records/dict.hpp"

namespace morvane::initialize {
namespace {

// Seeds the issue field definitions, the field types, one form scheme and the default create and
// edit forms from constant tables. Definitions go in first because getIssueUiDataByGo reads them
// back from the database to turn the column names in the form lists into row ids. SeedIssueFields
// then writes the resulting layouts as tab rows and placement rows, skipping an issue type that
// already has placements. Column names are the link between the field table and the form lists, so
// renaming a field means changing both.
struct FieldRow {
  const char* name;          // the issue column
  const char* record_field;  // the issue record's field, which names the title key "Field.<field>"
  const char* type;          // a field-type key
  // Text even where the paired type is a number: progress has "0" here with "number" beside it.
  const char* default_value;
  const char* default_value_type;
  std::uint64_t is_drag;
  std::uint64_t is_query;
  std::uint64_t is_board_column_query;
  // Stored as one string. Commas separate the operators, and an operator may itself hold a blank,
  // as "not in" does.
  const char* query_operator;
  std::uint64_t is_sort;
  // Not unique: summary and environment both have 0, so sorting by this weight alone leaves the
  // order among equals open.
  std::uint64_t order_weight;
  std::uint64_t default_length;
};

// In this order, so that an empty table gives them the ids 1 to 37.
const FieldRow kFields[] = {
    {"id", "ID", "Text", "", "number", 0, 1, 2, "=,!=", 1, 0, 100},
    {"project_id", "ProjectId", "Project", "", "number", 1, 0, 2, "=,!=,in,not in", 0, 5, 180},
    {"no", "NO", "Text", "", "string", 1, 1, 2, "=,!=,like,like %...%", 2, 0, 140},
    {"summary", "Summary", "Text", "", "string", 1, 1, 2, "=,!=,like,like %...%", 2, 0, 230},
    {"type_key", "TypeKey", "DictIssueType", "bug", "string", 1, 1, 1, "=,!=,in,not in", 1, 1, 120},
    {"priority_key", "PriorityKey", "DictIssuePriority", "normal", "string", 1, 1, 1, "=,!=,in,not in", 1, 2, 120},
    {"resolve_key", "ResolveKey", "DictIssueResolution", "pending", "string", 1, 1, 1, "=,!=,in,not in", 1, 3, 120},
    {"status_key", "StatusKey", "DictIssueStatus", "pending", "string", 1, 1, 1, "=,!=,in,not in", 1, 4, 120},
    {"progress", "Progress", "Slider", "0", "number", 1, 1, 1, "=,!=", 1, 7, 120},
    {"module_id", "ModuleID", "ProjectModule", "", "string", 1, 1, 1, "=,!=,in", 1, 5, 180},
    {"sprint_id", "SprintID", "ProjectSprint", "", "number", 1, 1, 1, "=,!=,in", 1, 5, 180},
    {"complex_key", "ComplexKey", "DictIssueComplex", "normal", "string", 1, 1, 1, "=,!=,in,not in", 2, 6, 120},
    {"label_id_arr", "LabelIdArr", "ProjectLabel", "", "string", 1, 1, 1, "=,!=,in,not in", 2, 7, 230},
    {"fix_version_id_arr", "FixVersionIdArr", "ProjectVersion", "", "string", 1, 1, 1, "=,!=,in,not in", 2, 8, 180},
    {"effect_version_id_arr", "EffectVersionIdArr", "ProjectVersion", "", "string", 1, 1, 1, "=,!=,in,not in", 2, 8, 180},
    {"assignee_id", "AssigneeId", "ProjectUser", "", "string", 1, 1, 1, "=,!=,in,not in", 1, 9, 180},
    {"assistants_id_arr", "AssistantsIdArr", "ProjectUser", "", "array", 1, 1, 2, "=,!=,in,not in", 2, 10, 180},
    {"start_date_time", "StartDateTime", "DateTime", "", "string", 1, 1, 1, "=,!=,<,>,<=,>=", 1, 11, 180},
    {"due_date_time", "DueDateTime", "DateTime", "", "string", 1, 1, 2, "=,!=,<,>,<=,>=", 1, 12, 180},
    {"plan_start_date_time", "PlanStartDateTime", "DateTime", "", "string", 1, 1, 1, "=,!=,<,>,<=,>=", 1, 11, 180},
    {"plan_due_date_time", "PlanDueDateTime", "DateTime", "", "string", 1, 1, 2, "=,!=,<,>,<=,>=", 1, 12, 180},
    {"duration", "Duration", "Number", "0", "number", 1, 1, 2, "=,!=,<,>,<=,>=", 1, 12, 120},
    {"description", "Description", "Vditor", "", "string", 1, 1, 2, "=,!=,like,like %...%", 2, 13, 230},
    {"attachment_id_arr", "AttachmentIdArr", "Attachment", "", "string", 1, 0, 2, "=,!=,like,like %...%", 2, 14, 230},
    {"master_id", "MasterID", "ProjectIssue", "", "string", 1, 1, 2, "=,!=,in,not in", 1, 15, 180},
    {"milestone_id", "MilestoneID", "ProjectMilestone", "", "string", 1, 1, 1, "=,!=,in", 1, 16, 180},
    {"create_by_id", "CreateById", "ProjectUser", "0", "number", 1, 1, 1, "=,!=,in", 1, 16, 180},
    {"modifier_id", "ModifierId", "ProjectUser", "0", "number", 1, 1, 1, "=,!=,in", 1, 16, 180},
    {"reporter_id", "ReporterId", "ProjectUser", "0", "number", 1, 1, 1, "=,!=,in", 1, 16, 180},
    {"resolve_date", "ResolveDate", "DateTime", "", "string", 1, 1, 2, "=,!=,<,>,<=,>=", 1, 12, 180},
    {"depend_id_arr", "DependIdArr", "ProjectIssues", "", "array", 1, 1, 2, "=,!=,in,not in", 2, 10, 220},
    {"is_start_milestone", "IsStartMilestone", "Switch", "2", "number", 1, 1, 2, "=,!=,in,not in", 2, 15, 180},
    {"is_end_milestone", "IsEndMilestone", "Switch", "2", "number", 1, 1, 2, "=,!=,in,not in", 2, 15, 180},
    {"environment", "Environment", "Text", "", "string", 1, 2, 2, "=,!=,like,like %...%", 2, 0, 230},
    {"source", "Source", "Text", "", "string", 1, 2, 2, "=,!=,like,like %...%", 2, 0, 230},
    {"created_at", "CreatedAt", "DateTime", "", "number", 1, 1, 2, "=,!=,<,>,<=,>=", 1, 12, 220},
    {"updated_at", "UpdatedAt", "DateTime", "", "number", 1, 1, 2, "=,!=,<,>,<=,>=", 1, 12, 220},
};

// The key in type is what a field definition's type refers to. Each type used in kFields has a row
// in this table, but no check here enforces that, so a new kind of field needs an entry in both.
struct FieldTypeRow {
  const char* type;
  const char* icon;  // two of them end in a blank
  std::uint64_t is_custom;
  const char* section;
};

const FieldTypeRow kFieldTypes[] = {
    {"Text", "MdTextFields", 1, "base"},
    {"TextArea", "MdTextFields", 1, "base"},
    {"Number", "GoNumber", 1, "base"},
    {"Select", "LuChevronsUpDown", 1, "base"},
    {"MultipleSelect", "GoMultiSelect", 1, "base"},
    {"Tag", "BsTag", 1, "base"},
    {"Radio", "MdOutlineRadioButtonChecked", 1, "base"},
    {"Checkbox", "GoCheckbox", 1, "base"},
    {"Switch", "RxSwitch ", 1, "base"},
    {"Slider", "RxSlider", 1, "base"},
    {"Date", "LuCalendarDays", 1, "base"},
    {"Time", "MdAccessTime", 1, "base"},
    {"DateTime", "LuCalendarClock", 1, "base"},
    {"Rate", "HiOutlineStar", 1, "base"},
    {"ColorPicker", "MdOutlineColorLens", 1, "base"},
    {"UploadFile", "LuUpload", 1, "base"},
    {"UploadImg", "LuImagePlus", 1, "base"},
    {"RichText", "LuTextSelect", 2, "base"},
    {"Vditor", "BsMarkdown", 2, "base"},
    {"DictIssueType", "GoTasklist", 2, "dynamic"},
    {"DictIssuePriority", "HiOutlineArrowUpCircle ", 2, "dynamic"},
    {"DictIssueResolution", "LuCircleCheck", 2, "dynamic"},
    {"DictIssueStatus", "LuCircleDashed", 2, "dynamic"},
    {"DictIssueComplex", "LuShuffle", 2, "dynamic"},
    {"ProjectVersion", "MdOutlineLocalOffer", 2, "dynamic"},
    {"Attachment", "MdOutlineAttachFile", 2, "dynamic"},
    {"Project", "RiProductHuntLine", 2, "dynamic"},
    {"ProjectIssue", "LuTextQuote", 2, "dynamic"},
    {"ProjectIssues", "LuListPlus", 2, "dynamic"},
    {"ProjectModule", "MdCheckBoxOutlineBlank", 2, "dynamic"},
    {"ProjectModules", "MdCheckBoxOutlineBlank", 2, "dynamic"},
    {"ProjectSprint", "MdOutlineRocketLaunch", 2, "dynamic"},
    {"ProjectSprints", "MdOutlineRocketLaunch", 2, "dynamic"},
    {"ProjectMilestone", "LuMilestone", 2, "dynamic"},
    {"ProjectMilestones", "LuMilestone", 2, "dynamic"},
    {"ProjectLabel", "MdLabelOutline", 2, "dynamic"},
    {"ProjectLabels", "MdLabelOutline", 2, "dynamic"},
    {"ProjectUser", "HiOutlineUserCircle", 2, "dynamic"},
    {"ProjectUsers", "HiOutlineUserCircle", 2, "dynamic"},
    {"ProjectTable", "CiViewTable", 2, "dynamic"},
    {"ProjectTables", "CiViewTable", 2, "dynamic"},
};

// Names the field by column instead of by id, since ids are known only once the definitions are in
// the database. The weight is the position within one form and is independent of the definition's
// own order_weight: description has 13 in the standard form and 12 in the gantt form.
struct Placement {
  const char* field;  // the column name, which is the definition's name
  std::uint64_t order_weight;
  std::uint8_t required;
};

// Used for both the create and the edit form of every layout not marked gantt. Only summary is
// required. A name without a definition still compiles and ends up as a placement with field id 0.
const Placement kStandardForm[] = {
    {"summary", 0, 1},        {"type_key", 1, 0},           {"priority_key", 2, 0},     {"resolve_key", 3, 0},
    {"status_key", 4, 0},     {"module_id", 5, 0},          {"complex_key", 6, 0},      {"label_id_arr", 7, 0},
    {"fix_version_id_arr", 8, 0}, {"assignee_id", 9, 0},    {"assistants_id_arr", 10, 0}, {"start_date_time", 11, 0},
    {"due_date_time", 12, 0}, {"description", 13, 0},
};

// The first two stand in the reverse order of their weights.
const Placement kGanttForm[] = {
    {"type_key", 1, 0},     {"summary", 0, 1},         {"sprint_id", 2, 0},      {"module_id", 3, 0},
    {"milestone_id", 4, 0}, {"start_date_time", 5, 0}, {"due_date_time", 6, 0},  {"priority_key", 7, 0},
    {"status_key", 8, 0},   {"complex_key", 9, 0},     {"progress", 10, 0},      {"assignee_id", 11, 0},
    {"description", 12, 0},
};

// Ties an issue type to one of the two form lists and to the ids of its two tab rows. The ids are
// fixed here rather than assigned by the database, so they must not repeat across layouts.
struct Layout {
  const char* issue_type_key;
  bool gantt;
  std::uint64_t create_tab_id;
  std::uint64_t edit_tab_id;
};

// Tab ids run on in pairs, create before edit: task has 1 and 2, gantt 17 and 18. A tenth layout
// would continue with 19 and 20.
const Layout kLayouts[] = {
    {"task", false, 1, 2},        {"bug", false, 3, 4},        {"new_feature", false, 5, 6},
    {"improve", false, 7, 8},     {"child_task", false, 9, 10}, {"user_story", false, 11, 12},
    {"tech_task", false, 13, 14}, {"epic", false, 15, 16},     {"gantt", true, 17, 18},
};

// Taking the array by reference lets the compiler deduce N, so the 14 standard and 13 gantt
// entries go through the same code without a separate length.
template <std::size_t N>
std::vector<issueTypeHasField> Placements(const Placement (&list)[N], const std::map<std::string, std::uint64_t>& ids) {
  std::vector<issueTypeHasField> out;
  for (const Placement& p : list) {
    auto it = ids.find(p.field);
    // The values are positional: field id, weight, tab id, required. The first three are all
    // integers, so swapping them would compile unnoticed. The literal 0 puts the placement on no
    // tab. An unknown column keeps its entry with id 0 instead of being dropped, so the result is
    // as long as the list.
    out.push_back({it == ids.end() ? 0 : it->second, p.order_weight, 0, p.required});
  }
  return out;
}

}  // namespace

std::vector<issueUIData> getIssueUiDataByGo(orm::Session& db, const std::string& lang) {
  std::vector<model::DictFieldMain> fields;
  // The sort decides which definition is kept when two share a name: with weights 0 and 5, the one
  // with 5 comes later and its id stays in the map.
  if (orm::From<model::DictFieldMain>(db).Order("order_weight asc").Find(fields)) return {};
  std::map<std::string, std::uint64_t> ids;
  for (const model::DictFieldMain& f : fields) ids[f.Name] = f.ID;  // a later one wins
  const std::string tab_name = Tr("Dict.IssueUITabNameMore", lang);
  std::vector<issueUIData> out;
  for (const Layout& l : kLayouts) {
    issueUIData data;
    data.IssueTypeKey = l.issue_type_key;
    data.Create = l.gantt ? Placements(kGanttForm, ids) : Placements(kStandardForm, ids);
    // Both forms start out identical, so their contents cannot tell them apart later on.
    data.Edit = data.Create;
    data.TabUIArr = {{l.create_tab_id, tab_name, 0, "create"}, {l.edit_tab_id, tab_name, 0, "edit"}};
    out.push_back(std::move(data));
  }
  return out;
}

// Results of the single seeding calls are not looked at, so a failed row does not stop the ones
// after it. If a definition is absent when the forms are built, its placements are written with
// field id 0. The session in m.db must not be null, as it is dereferenced for the forms.
StepOutcome SeedIssueFields(const _mysql& m, const std::string& lang) {
  StepOutcome outcome;
  for (const FieldRow& f : kFields) {
    model::DictFieldMain row;
    row.Name = f.name;
    // The title key comes from the record field and not the column: assignee_id looks up
    // "Field.AssigneeId".
    row.Title = Tr(std::string("Field.") + f.record_field, lang);
    row.Type = f.type;
    row.DefaultValue = f.default_value;
    row.DefaultValueType = f.default_value_type;
    row.IsSystem = 1;
    row.IsDrag = f.is_drag;
    row.IsQuery = f.is_query;
    row.IsBoardColumnQuery = f.is_board_column_query;
    row.QueryOperator = f.query_operator;
    row.IsSort = f.is_sort;
    row.OrderWeight = f.order_weight;
    row.DefaultLength = f.default_length;
    // The width stays at the column's default.
    SeedIfAbsent(m, row, "name = ?", {row.Name}, "InitDbData DictFieldMain failed", outcome);
  }

  for (const FieldTypeRow& t : kFieldTypes) {
    model::DictFieldType row;
    row.Type = t.type;
    row.Name = Tr(std::string("FieldType.") + t.type, lang);
    row.Icon = t.icon;
    row.IsCustom = t.is_custom;
    row.Section = t.section;
    SeedIfAbsent(m, row, "type = ?", {row.Type}, "InitDbData DictFieldType failed", outcome);
  }

  model::DictIssueUIScheme scheme;
  // Fixed, because the tab and placement rows below name scheme 1 directly.
  scheme.ID = 1;
  scheme.Name = "default";
  scheme.IsSystem = 1;
  scheme.OrderWeight = 0;
  SeedIfAbsent(m, scheme, "id = ?", {std::uint64_t{1}}, "InitDbData DictIssueUIScheme failed", outcome);

  // An issue type that already has a placement keeps its forms as they are.
  // The tab and placement rows are written on a best-effort basis: a failed
  // one (a tab id taken, for one) is passed over.
  for (const issueUIData& data : getIssueUiDataByGo(*m.db, lang)) {
    std::int64_t placed = 0;
    // A failed count also skips the type, so no placements are added when it is unknown whether
    // some exist. The count covers the whole type, whatever the scheme or form: a single create
    // placement is enough to leave the edit form alone too. A type with no placements left gets
    // the defaults again on the next run.
    if (orm::From<model::DictIssueUI>(*m.db).Where("issue_type_key = ?", data.IssueTypeKey).Count(placed) || placed > 0)
      continue;
    for (const issueTypeHasTab& t : data.TabUIArr) {
      model::DictIssueUITab tab;
      tab.ID = t.UITabID;
      tab.SchemeID = 1;
      tab.IssueTypeKey = data.IssueTypeKey;
      tab.Name = t.Name;
      tab.OrderWeight = t.OrderWeight;
      tab.FormType = t.FormType;
      (void)m.db->Insert(tab);
    }
    // For a standard layout this writes 14 placements per form, 28 in all; for gantt 13 and 26.
    for (const auto* form : {&data.Create, &data.Edit}) {
      for (const issueTypeHasField& f : *form) {
        model::DictIssueUI ui;
        ui.SchemeID = 1;
        ui.TplID = 0;
        ui.IssueTypeKey = data.IssueTypeKey;
        // Compares addresses, not contents, since the two lists hold equal values. The loop
        // therefore has to use pointers into data itself; with copies every row would be marked
        // "edit".
        ui.FormType = form == &data.Create ? "create" : "edit";
        ui.FieldID = f.FieldID;
        ui.OrderWeight = f.OrderWeight;
        // Comes out as 0 for these layouts, so the placements do not refer to the tab rows written
        // just before.
        ui.TabID = f.UITabID;
        ui.Required = f.IsRequired;
        (void)m.db->Insert(ui);
      }
    }
  }
  // Only the definition, type and scheme calls are handed the outcome, so a failed tab or
  // placement insert does not show in it.
  return outcome;
}

}  // namespace morvane::initialize
