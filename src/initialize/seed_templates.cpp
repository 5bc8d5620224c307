// Seeding step 6: the five built-in project templates with their modules,
// labels, label categories, saved filters, roles and role permissions.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "orm/json.hpp"
#include "records/project_template.hpp"

namespace morvane::initialize {
namespace {

// A label category to seed. Its labels are given by translated name and matched to the inserted
// label rows by exact text, so they must come from the same translation keys and language as the
// labels.
struct projectTplCategoryLabel {
  std::string name;
  std::string fontColor;
  std::vector<std::string> labels;  // member label names
};

struct projectTplRole {
  std::string role;
  std::vector<std::string> perms;
};

// Everything one template needs. All parts but Tpl may be empty, and the seeding loops then insert
// nothing for them. Modules is a single comma-separated text because it comes from one translation
// entry.
struct projectTplData {
  model::ProjectTemplate Tpl;
  std::string Modules;
  std::vector<model::ProjectTplLabel> Labels;
  std::vector<projectTplCategoryLabel> CategoryLabels;
  std::vector<model::ProjectTplFilter> Filters;
  std::vector<projectTplRole> Roles;
};

// Four roles take this list as it stands and QA takes a copy with one more key, so a change here
// reaches five roles.
const std::vector<std::string> kMemberPerms = {"PermProjectView",       "PermAddIssue",           "PermUpdateIssue",
                                               "PermDeleteIssue",       "PermUpdateIssueStatus", "PermUpdateIssueResolve",
                                               "PermAddFilter"};

// The order of the returned roles becomes their order weight: User 0 up to QA 6 when all are
// inserted.
std::vector<projectTplRole> getRoles(const std::string& lang) {
  std::vector<std::string> qa = kMemberPerms;
  qa.emplace_back("PermCloseIssue");
  return {
      {Tr("ProjectRole.User", lang), kMemberPerms},
      {Tr("ProjectRole.Administrator", lang), {"PermProjectManage"}},
      {Tr("ProjectRole.Developer", lang), kMemberPerms},
      {Tr("ProjectRole.PO", lang), {"PermProjectView", "PermProjectManage"}},
      {Tr("ProjectRole.ProductDesigner", lang), kMemberPerms},
      {Tr("ProjectRole.IT", lang), kMemberPerms},
      {Tr("ProjectRole.QA", lang), qa},
  };
}

// logic joins a condition to the one before it, so the first of a filter passes an empty string
// and later ones pass a word such as "and".
model::IssueCondition Condition(std::string logic, std::string name, std::string op, std::string value) {
  model::IssueCondition c;
  c.Logic = std::move(logic);
  c.Name = std::move(name);
  c.Operator = std::move(op);
  c.Value = std::move(value);
  c.Group.emplace();
  return c;
}

model::ProjectTplFilter Filter(const std::string& key, const std::string& name, std::int64_t order,
                               std::vector<model::IssueCondition> conditions) {
  model::ProjectTplFilter f;
  f.Key = key;
  f.Name = name;
  f.OrderWeight = order;
  f.IsAdvQuery = 0;
  f.Conditions.items() = std::move(conditions);
  f.Orders.items();
  return f;
}

struct TplHead {
  std::uint64_t id;
  const char* name_key;
  const char* short_key;
  const char* description_key;
  const char* avatar;
  const char* image_bg;
};

// The ids are fixed by hand because other code depends on them: 1 gets the saved filters and its
// own category colours and is the template of the default project, 2 is the blank one, and
// presence is checked by id.
const TplHead kTemplates[] = {
    {1, "Tpl.DefaultName", "Tpl.DefaultShortDescription", "Tpl.DefaultDescription", "GrAppsRounded",
     "/web/assets/project/tpl-img1.png,/web/assets/project/tpl-img2.png"},
    {2, "Tpl.EmptyName", "Tpl.EmptyShortDescription", "Tpl.EmptyDescription", "HiOutlineFolderOpen", ""},
    {3, "Tpl.TaskName", "Tpl.TaskShortDescription", "Tpl.TaskDescription", "GoTasklist", ""},
    {4, "Tpl.ScrumName", "Tpl.ScrumShortDescription", "Tpl.ScrumDescription", "BiLoaderCircle", ""},
    {5, "Tpl.KanbanName", "Tpl.KanbanShortDescription", "Tpl.KanbanDescription", "BsKanban", ""},
};

constexpr std::uint64_t kBlankTemplate = 2;

// Builds the seed data in memory, without touching the database. Common columns are set first; the
// blank template then leaves the loop early with its lists empty, so it is seeded as a template
// row with no dependants, while the others go on to modules, labels, categories and roles.
std::vector<projectTplData> getProjectTplDataByGo(const std::string& lang) {
  std::vector<projectTplData> out;
  for (const TplHead& h : kTemplates) {
    projectTplData d;
    model::ProjectTemplate& t = d.Tpl;
    t.ID = h.id;
    t.Name = Tr(h.name_key, lang);
    t.ShortDescription = Tr(h.short_key, lang);
    t.Description = Tr(h.description_key, lang);
    t.Avatar = h.avatar;
    t.ImageBg = h.image_bg;
    t.CategoryID = 1;
    t.AvatarType = "icon";
    t.OrderWeight = 0;
    t.DefaultIssueTypeKey = "task";
    t.IsDisplayIssueCatalog = 1;
    t.IsStrictStatusFlow = 1;
    t.IsDisplayOverdue = 1;
    t.IsDisableUserCustomDisplayField = 0;
    t.UserAvatarStyle = "avatar,display_name,username";
    t.IssueWorkflowID = 1;
    t.IsSystem = 1;
    t.PageLayout = "left";
    t.ProjectView = "issue";
    t.IssueView = "table";
    if (h.id == kBlankTemplate) {
      t.IssueTypeJson = {"task"};
      t.SubsystemJson = {"Issues"};
      out.push_back(std::move(d));
      continue;
    }
    t.IssueTypeJson = {"new_feature", "bug", "task", "improve", "child_task"};
    t.SubsystemJson = {"Issues", "Board", "Backlog", "Sprints", "Gantt", "Document", "Chart", "Stat", "Calendar"};
    d.Modules = Tr("Tpl.DefaultModules", lang);
    // Array order becomes order weight: Coding 0 to Operation 5 when all are inserted.
    const std::pair<const char*, const char*> labels[] = {
        {"Tpl.DefaultLabelCoding", "#FF0000"},   {"Tpl.DefaultLabelBug", "#FF0000"},
        {"Tpl.DefaultLabelDesign", "#5843AD"},   {"Tpl.DefaultLabelDocument", "#004E00"},
        {"Tpl.DefaultLabelOps", "#8E44AD"},      {"Tpl.DefaultLabelOperation", "#F0AD4E"},
    };
    for (const auto& [key, color] : labels) {
      model::ProjectTplLabel l;
      l.Name = Tr(key, lang);
      l.Color = color;
      d.Labels.push_back(std::move(l));
    }
    const bool first = h.id == 1;
    // The member names repeat the translation keys used for the labels above, which is what lets
    // the seeding step find their ids.
    d.CategoryLabels = {
        {Tr("Tpl.DefaultCategoryProduct", lang), "#0033CC",
         {Tr("Tpl.DefaultLabelDesign", lang), Tr("Tpl.DefaultLabelDocument", lang), Tr("Tpl.DefaultLabelOps", lang)}},
        {Tr("Tpl.DefaultCategoryDevelopment", lang), first ? "#CCCC00" : "#0033CC",
         {Tr("Tpl.DefaultLabelDocument", lang), Tr("Tpl.DefaultLabelBug", lang)}},
        {Tr("Tpl.DefaultCategoryTest", lang), first ? "#660000" : "#0033CC", {Tr("Tpl.DefaultLabelBug", lang)}},
        {Tr("Tpl.DefaultCategoryOps", lang), first ? "#9900FF" : "#0033CC", {Tr("Tpl.DefaultLabelOperation", lang)}},
    };
    if (first) {
      // Weights fall from 100 to 97 in listed order. The values between @ signs are stored as text
      // and are not resolved here.
      d.Filters = {
          Filter("AssignMy", Tr("Tpl.AssignMy", lang), 100, {Condition("", "assignee_id", "=", "@AssignMy@")}),
          Filter("MyUnFinish", Tr("Tpl.MyUnFinish", lang), 99,
                 {Condition("", "assignee_id", "=", "@AssignMy@"),
                  Condition("and", "status_key", "in", "@MyUnFinish@")}),
          Filter("MyFollowing", Tr("Tpl.MyFollowing", lang), 98, {Condition("", "id", "=", "@MyFollowing@")}),
          Filter("MyAssist", Tr("Tpl.MyAssist", lang), 97, {Condition("", "id", "=", "@MyAssist@")}),
      };
    }
    d.Roles = getRoles(lang);
    out.push_back(std::move(d));
  }
  return out;
}

// Strips blanks at both ends only. For "  ab " b is 2 and e is 3, so the length is 3 - 2 + 1 = 2.
std::string Trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t b = text.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  size_t e = text.find_last_not_of(blanks);
  return std::string(text.substr(b, e - b + 1));
}

}  // namespace

// Works template by template, parent row first. A template whose id exists is skipped with
// everything under it, so later changes to the seed data do not reach it and rows removed from it
// are not restored. Labels must precede categories, which store label ids.
StepOutcome _mysql::initDataDefaultProjectTemplate(const std::string& lang, const model::User& admin) {
  StepOutcome outcome;
  orm::Session& s = *db;
  for (projectTplData& d : getProjectTplDataByGo(lang)) {
    const std::uint64_t tpl = d.Tpl.ID;
    if (!Absent<model::ProjectTemplate>(s, "id = ?", {tpl}, outcome)) continue;
    d.Tpl.CreateBy = admin.ID;
    if (std::string e = InsertRow(s, d.Tpl, outcome); !e.empty()) LogError(log, "InitDbData project_template failed", e);

    // Modules: the comma-separated names, trimmed; empty parts are skipped.
    std::uint64_t modules = 0;
    // For "a, b" (size 4) the first pass takes "a" and sets start to 2; the second finds no comma,
    // substr cuts the oversized count to the end, and start becomes 5, which ends the loop. A
    // trailing comma leaves one empty last part, which is skipped below.
    for (size_t start = 0; start <= d.Modules.size() && !d.Modules.empty();) {
      size_t comma = d.Modules.find(',', start);
      std::string name = Trimmed(std::string_view(d.Modules).substr(start, comma - start));
      start = comma == std::string::npos ? d.Modules.size() + 1 : comma + 1;
      if (name.empty()) continue;
      if (!Absent<model::ProjectTplModule>(s, "project_tpl_id = ? AND name = ?", {tpl, name}, outcome)) continue;
      model::ProjectTplModule m;
      m.ProjectTplID = tpl;
      m.Name = name;
      m.OrderWeight = modules;
      // Counting only successful inserts keeps the weights free of gaps.
      if (InsertRow(s, m, outcome).empty()) ++modules;
    }

    // Labels, remembered by name for the categories.
    std::map<std::string, std::uint64_t> label_ids;
    std::uint64_t labels = 0;
    for (model::ProjectTplLabel& l : d.Labels) {
      if (!Absent<model::ProjectTplLabel>(s, "project_tpl_id = ? AND name = ?", {tpl, l.Name}, outcome)) continue;
      l.ProjectTplID = tpl;
      l.OrderWeight = labels;
      if (InsertRow(s, l, outcome).empty()) {
        ++labels;
        label_ids[l.Name] = l.ID;
      }
    }

    std::uint64_t categories = 0;
    for (const projectTplCategoryLabel& c : d.CategoryLabels) {
      if (!Absent<model::ProjectTplCategoryLabel>(s, "project_tpl_id = ? AND name = ?", {tpl, c.name}, outcome))
        continue;
      model::ProjectTplCategoryLabel labelObj;
      labelObj.ProjectTplID = tpl;
      labelObj.Name = c.name;
      labelObj.Color = c.fontColor;
      // A project made from the template takes its categories' colour from here.
      labelObj.FontColor = c.fontColor;
      labelObj.OrderWeight = categories;
      // The JSON array is put together by hand; a size above 1 means an id already follows the
      // bracket, so a comma is due. If Document has id 4 and Bug id 2, the Development category
      // gets [4,2]; with no matches the result is [].
      std::string ids = "[";
      for (const std::string& member : c.labels) {
        auto it = label_ids.find(member);
        if (it == label_ids.end()) continue;
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(it->second);
      }
      labelObj.LabelIdJson = ids + "]";
      if (std::string e = InsertRow(s, labelObj, outcome); !e.empty()) {
        LogError(log, "m.db.Create(&labelObj).Error err :" + e, orm::json::Encode(labelObj), "labelObj");
      } else {
        ++categories;
      }
    }

    // Filters have no presence check of their own; only the check on the template keeps a repeated
    // run from adding them twice.
    for (model::ProjectTplFilter& f : d.Filters) {
      f.ProjectTplID = tpl;
      InsertRow(s, f, outcome);
    }

    std::uint64_t roles = 0;
    for (const projectTplRole& r : d.Roles) {
      if (!Absent<model::ProjectTplRole>(s, "project_tpl_id = ? AND name = ?", {tpl, r.role}, outcome)) continue;
      // From here the variable hides the struct of the same name for the rest of the loop body.
      model::ProjectTplRole projectTplRole;
      projectTplRole.ProjectTplID = tpl;
      projectTplRole.Name = r.role;
      projectTplRole.OrderWeight = roles;
      if (std::string e = InsertRow(s, projectTplRole, outcome); !e.empty()) {
        LogError(log, "InitDbData ProjectTplRole failed :" + e, orm::json::Encode(projectTplRole), "projectTplRole");
        // Without a stored role there is no id to attach permissions to.
        continue;
      }
      ++roles;
      // Permissions are written only for a role inserted now.
      orm::Query clear(s, model::ProjectTplRoleRelation::Meta());
      // Clears relations already stored under this template and role id, so that old keys do not
      // mix with the listed ones. A failed delete is recorded and the inserts still run.
      if (orm::Error e = clear.Where("project_tpl_id = ? AND role_id = ?", {tpl, projectTplRole.ID}).Delete()) {
        outcome.Fail(e.message());
      }
      std::set<std::string> seen;
      for (const std::string& key : r.perms) {
        // A key listed twice for a role is written once.
        if (!seen.insert(key).second) continue;
        model::ProjectTplRoleRelation rel;
        rel.ProjectTplID = tpl;
        rel.RoleID = projectTplRole.ID;
        rel.PermKey = key;
        if (std::string e = InsertRow(s, rel, outcome); !e.empty())
          LogError(log, "InitDbData ProjectTplRoleRelation failed", e);
      }
    }
  }
  LogInfo(log, "InitDbData project_template success");
  return outcome;
}

}  // namespace morvane::initialize
