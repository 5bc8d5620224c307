/*
 * Creates a project from a template and deletes one with the rows it owns. CreateAndInit first
 * runs the checks in Refusal, which also loads the organisation and template, then writes the
 * project row and its seeded rows through one session, so that an error returned by a step undoes
 * the steps before it. The project row goes first because its new id is stored in the other rows,
 * and the roles must exist before the leader is given them. Deletion runs the other way, with rows
 * found through a parent going before that parent. Caches, stored files and dictionary tables are
 * touched after the commit.
 */
#include "service/project/project_create.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <source_location>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dao/base.hpp"
#include "dao/custom_dict_table.hpp"
#include "dao/dict_form_dao.hpp"
#include "dao/org_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/setting.hpp"
#include "dao/template_dao.hpp"
#include "dao/transaction.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "records/issue.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "global/database.hpp"
#include "service/files/stored_files.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/project_cache.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

using model::Project;

// Takes the table name from the record type, so the lists handed to WriteTransaction can be
// written as types and stay in step with the types that DeleteOf deletes.
template <class T>
std::string_view Table() {
  return dao::GetTableNameByStruct<T>();
}

// A step's failure inside the transaction, with the log line it gets.
orm::Error Failed(const std::string& log_text, orm::Error e, std::source_location l = std::source_location::current()) {
  // The default argument is evaluated at the call, so the log line carries the place of the failed
  // step and not of this helper. The error comes back unchanged, which lets a step log and return
  // in one statement.
  LogError(log_text + e.message(), {}, l);
  return e;
}

// Deletes the rows of a record's table whose column holds the project id.
template <class T>
orm::Error DeleteOfProject(orm::Session& s, std::uint64_t project_id, const char* extra = nullptr) {
  // The id is bound, while extra is joined into the SQL as it stands, so it must be a fixed
  // condition without placeholders. InitFilters passes "is_system = 1", which makes "project_id =
  // ? AND is_system = 1".
  std::string where = "project_id = ?";
  if (extra) where += std::string(" AND ") + extra;
  // For good, also the rows of a table with a deletion mark.
  return orm::From<T>(s).Unscoped().Where(where, project_id).Delete();
}

// ---- the seeding steps, each inside the creation's transaction

orm::Error InitRules(orm::Session& s, std::uint64_t project_id) {
  // Rules come from the global dictionary and not from the template, which is why this step takes
  // no template id and gives each new project the same set.
  std::vector<model::DictRule> rules;
  if (orm::Error e = dao::GetDictRuleDao().Gets(rules)) {
    LogError("dao.GetRuleDao().Gets() err:" + e.message(), {{"projectID", std::to_string(project_id)}});
    return e;
  }
  // Each rule is written before its triggers, because a trigger row stores the id that the insert
  // gave to the copied rule. A rule that cannot be inserted ends the creation.
  for (const auto& rule : rules) {
    model::ProjectRule row;
    row.ProjectID = project_id;
    row.Name = rule.Name;
    row.Description = rule.Description;
    row.IsSystem = rule.IsSystem;
    if (orm::Error e = s.Insert(row)) {
      LogError("tx.Create(&projectRule).Error:" + e.message(), {Field::Json("projectRule", orm::json::Encode(row))});
      return e;
    }
    std::vector<model::DictRuleTrigger> triggers;
    // Triggers are looked up by the id of the global rule, but stored below under row.ID, the id
    // of the project's copy. A failed read leaves this one rule without triggers and the loop goes
    // on.
    if (dao::GetDictRuleTriggerDao().GetsByRuleId(rule.ID, triggers)) continue;
    for (const auto& trigger : triggers) {
      model::ProjectRuleTrigger t;
      t.ProjectID = project_id;
      t.RuleID = row.ID;
      t.Name = trigger.Name;
      t.Editor = trigger.Editor;
      t.Enable = trigger.Enable;
      t.TriggerEvents = trigger.TriggerEvents;
      t.Content = trigger.Content;
      // Unlike a rule, a trigger that is refused is only logged, and the remaining triggers are
      // still tried.
      if (orm::Error e = s.Insert(t)) LogError("tx.Create(&projectRuleTrigger).Error:" + e.message());
    }
  }
  return {};
}

// Replaces the project's roles and permissions with copies of the template's. Both tables are
// emptied first, so a second run would not double the rows. Any failed read or insert is returned,
// which makes the caller's transaction fail. AssignLeaderToRole reads the rows written here, so
// this step has to come before it.
orm::Error InitRoles(orm::Session& s, std::uint64_t project_id, std::uint64_t tpl_id, std::uint64_t creator) {
  const std::string project = std::to_string(project_id);
  if (orm::Error e = DeleteOfProject<model::ProjectRole>(s, project_id)) {
    LogError("dao.GetProjectRoleDao().DeleteByWhere err:" + e.message(), {{"projectID", project}});
    return e;
  }
  if (orm::Error e = DeleteOfProject<model::ProjectRoleRelation>(s, project_id)) {
    LogError("dao.GetProjectRoleRelationDao().DeleteByWhere(model.ProjectRoleRelation err:" + e.message(),
             {{"projectID", project}});
    return e;
  }
  std::vector<model::ProjectTplRole> roles;
  if (orm::Error e = dao::GetProjectTplRoleDao().GetsByProjectTplID(tpl_id, roles)) {
    LogError("dao.GetProjectTplRoleDao().GetsByProjectTplID(tplID) err:" + e.message(),
             {{"tplID", std::to_string(tpl_id)}});
    return e;
  }
  for (const auto& tpl_role : roles) {
    // The role is inserted before its permissions are read, since each permission row needs the
    // new role.ID.
    model::ProjectRole role;
    role.ProjectID = project_id;
    role.Name = tpl_role.Name;
    role.Description = tpl_role.Description;
    role.IsSystem = 1;
    role.CreateBy = creator;
    if (orm::Error e = s.Insert(role)) {
      LogError("tx.Create(&role).Error:" + e.message(), {Field::Json("role", orm::json::Encode(role))});
      return e;
    }
    std::vector<model::ProjectTplRoleRelation> perms;
    // Two ids are in play: tpl_role.ID finds the template's permissions, role.ID owns the copies.
    // If template role 4 becomes project role 31, the permissions read for 4 are stored with
    // RoleID 31.
    if (orm::Error e = dao::GetProjectTplRoleRelationDao().GetsByProjectTplIDRoleID(tpl_id, tpl_role.ID, perms)) {
      LogError("dao.GetProjectTplRoleRelationDao().GetsByProjectTplIDRoleID err:" + e.message(),
               {{"tplID", std::to_string(tpl_id)}, {"role.ID", std::to_string(tpl_role.ID)}});
      return e;
    }
    for (const auto& p : perms) {
      model::ProjectRoleRelation perm;
      perm.ProjectID = project_id;
      perm.RoleID = role.ID;
      perm.PermKey = p.PermKey;
      if (orm::Error e = s.Insert(perm)) {
        LogError("tx.Create(&perm).Error:" + e.message(), {Field::Json("perm", orm::json::Encode(perm))});
        return e;
      }
    }
  }
  return {};
}

// The template's label ids of a category, as the ids of the labels made from
// them; ids of no label of the template are dropped, the order stays.
std::vector<std::uint64_t> MappedLabelIds(const std::string& label_id_json,
                                          const std::map<std::uint64_t, std::uint64_t>& new_ids) {
  std::vector<std::uint64_t> ids;
  // Text that does not decode as a list of ids counts as no labels, so the category is still
  // created, with an empty list.
  if (orm::json::Decode(label_id_json, ids)) return {};
  std::vector<std::uint64_t> out;
  // With the list [7, 9, 12] and new ids 7 to 101 and 12 to 102, the result is [101, 102]: 9 has
  // no copy and is left out. An id listed twice stays twice.
  for (std::uint64_t id : ids)
    if (auto it = new_ids.find(id); it != new_ids.end()) out.push_back(it->second);
  return out;
}

// Copies the labels first and the categories second, because a category stores label ids and those
// of the copies are known only after their inserts. Every error is returned, so a project never
// keeps categories whose labels failed to be written.
orm::Error InitCategoryLabel(orm::Session& s, std::uint64_t project_id, std::uint64_t tpl_id, std::uint64_t creator) {
  if (orm::Error e = DeleteOfProject<model::ProjectCategoryLabel>(s, project_id)) return e;
  if (orm::Error e = DeleteOfProject<model::ProjectLabel>(s, project_id)) return e;
  std::vector<model::ProjectTplLabel> labels;
  if (orm::Error e = dao::GetProjectTplLabelDao().GetsByProjectTplID(tpl_id, labels)) return e;
  // Maps a template label's id to the id of its copy in this project. It must be complete before
  // the first category is built, as MappedLabelIds drops ids it does not find.
  std::map<std::uint64_t, std::uint64_t> new_ids;
  for (const auto& tpl_label : labels) {
    model::ProjectLabel label;
    label.ProjectID = project_id;
    label.Name = tpl_label.Name;
    label.Color = tpl_label.Color;
    label.Description = tpl_label.Description;
    label.CreateBy = creator;
    if (orm::Error e = s.Insert(label)) return e;
    new_ids[tpl_label.ID] = label.ID;
  }
  std::vector<model::ProjectTplCategoryLabel> categories;
  if (orm::Error e = dao::GetProjectTplCategoryLabelDao().GetsByProjectTplID(tpl_id, categories)) return e;
  for (const auto& tpl_category : categories) {
    model::ProjectCategoryLabel category;
    category.ProjectID = project_id;
    category.Name = tpl_category.Name;
    category.Description = tpl_category.Description;
    category.OrderWeight = tpl_category.OrderWeight;
    // The colour the template's editors write, where no font colour was given.
    category.Color = tpl_category.FontColor.empty() ? tpl_category.Color : tpl_category.FontColor;
    // The template's own ids must not be stored here, since they belong to rows of the template's
    // label table and not to this project's labels.
    category.LabelIdArr = MappedLabelIds(tpl_category.LabelIdJson, new_ids);
    category.CreateBy = creator;
    if (orm::Error e = s.Insert(category)) return e;
  }
  return {};
}

// Replaces the project's modules with copies of the template's. A failed deletion or template read
// is returned and ends the creation, while a module that cannot be inserted is logged and passed
// over.
orm::Error InitModules(orm::Session& s, std::uint64_t project_id, std::uint64_t tpl_id, std::uint64_t creator) {
  if (orm::Error e = DeleteOfProject<model::ProjectModule>(s, project_id)) return e;
  std::vector<model::ProjectTplModule> modules;
  if (orm::Error e = dao::GetProjectTplModuleDao().GetsByProjectTplID(tpl_id, modules)) return e;
  for (const auto& tpl_module : modules) {
    model::ProjectModule module;
    module.ProjectID = project_id;
    module.Name = tpl_module.Name;
    module.Description = tpl_module.Description;
    module.OrderWeight = tpl_module.OrderWeight;
    module.CreateBy = creator;
    if (orm::Error e = s.Insert(module)) LogError("tx.Create(&module).Error:" + e.message());
  }
  return {};
}

// Replaces only the filters marked as system ones, so filters of the project without that mark
// survive. The copies get the same mark, which lets a later run find and replace them.
orm::Error InitFilters(orm::Session& s, std::uint64_t project_id, std::uint64_t tpl_id) {
  if (orm::Error e = DeleteOfProject<model::IssueFilter>(s, project_id, "is_system = 1")) return e;
  std::vector<model::ProjectTplFilter> filters;
  if (orm::Error e = dao::GetProjectTplFilterDao().GetsByProjectTplID(tpl_id, filters)) return e;
  for (const auto& tpl_filter : filters) {
    model::IssueFilter filter;
    filter.ProjectID = project_id;
    filter.Name = tpl_filter.Name;
    filter.Key = tpl_filter.Key;
    filter.Description = tpl_filter.Description;
    filter.Conditions = tpl_filter.Conditions;
    filter.Orders = tpl_filter.Orders;
    filter.OrderWeight = tpl_filter.OrderWeight;
    // These values are set here and not taken from the template: each copied filter is shared with
    // the whole project and has no creator of its own.
    filter.ShareScope = "project";
    filter.IsSystem = 1;
    if (orm::Error e = s.Insert(filter)) LogError("tx.Create(&filter).Error:" + e.message());
  }
  return {};
}

// One default document category as it is kept in code. The key is stored as it stands and is the
// same in each language; only the name is translated when the row is written.
struct DocumentCategory {
  // Falls from 98 to 92 down the list, so ordering by descending weight gives the order in which
  // the categories are written there.
  std::uint64_t order_weight;
  const char* key;
  // A translation key, not a text to show; InitDocumentCategory turns it into the name in the
  // chosen language.
  const char* name_key;
  std::vector<std::string> suffixes;
};

// The stored suffix lists are part of the stored data that clients match
// uploads against, so they stay exactly as they are ("acc", "no", and the
// "other" category's "*" with an empty text).
const std::vector<DocumentCategory>& DocumentCategories() {
  // Built on the first call and shared by later ones, so the returned reference stays valid for
  // the life of the program and must not be changed through.
  static const std::vector<DocumentCategory> categories = {
      {98, "picture", "Document.CategoryPicture", {"jpg", "jpeg", "png", "gif", "bmp", "webp"}},
      {97, "video", "Document.CategoryVideo",
       {"mp4", "avi", "mov", "wmv", "3gp", "mkv", "flv", "f4v", "rmvb", "rm", "mpeg", "mpg", "dat", "ts", "mts", "vob"}},
      {96, "audio", "Document.CategoryAudio", {"mp3", "wav", "wma", "ogg", "ape", "acc", "flac"}},
      {95, "doc", "Document.CategoryDoc", {"doc", "docx", "xls", "xlsx", "ppt", "pptx", "pdf", "txt", "md", "no"}},
      {94, "zip", "Document.CategoryZip", {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "lz", "lz4", "lzma"}},
      {93, "execute", "Document.CategoryExecute", {"exe", "msi", "apk", "ipa", "dmg"}},
      {92, "other", "Document.CategoryOther", {"*", ""}},
  };
  return categories;
}

// Returns nothing because no failure here is meant to stop a creation: a refused insert is dropped
// and the next category is tried.
void InitDocumentCategory(orm::Session& s, std::uint64_t project_id, std::uint64_t creator) {
  std::string lang;
  // A failed read of the setting and an empty setting are treated alike. The names are stored
  // translated, so a later change of the language setting does not alter rows already written.
  if (dao::GetMainSettingDao().GetValue("language", lang) || lang.empty()) lang = "en";
  for (const auto& c : DocumentCategories()) {
    model::ProjectFileCategory row;
    row.ProjectID = project_id;
    row.Key = c.key;
    // Uses the installation's language and not that of the request, since the stored name is shown
    // to every member of the project.
    row.Name = utils::Translate2(c.name_key, lang);
    row.IsSystem = 1;
    row.OrderWeight = c.order_weight;
    row.Value = c.suffixes;
    row.CreateById = creator;
    // A key the project has already is refused by the unique index and skipped.
    (void)s.Insert(row);
  }
}

// Gives the leader one membership row for each role of the project. It reads the roles through the
// session it is handed, so within a creation it sees the roles InitRoles has just inserted but not
// yet committed.
orm::Error AssignLeaderToRole(orm::Session& s, std::uint64_t project_id, std::uint64_t leader_id,
                              std::uint64_t creator) {
  if (leader_id == 0) return {};
  std::vector<model::ProjectRole> roles;
  // A failed read and a project without roles both end here as success, before the leader's
  // present memberships are removed. The deletion must stay below this check, or a project without
  // roles would lose them.
  if (orm::From<model::ProjectRole>(s).Where("project_id = ?", project_id).Order("order_weight desc").Find(roles) ||
      roles.empty())
    return {};
  (void)orm::From<model::ProjectUserRole>(s).Where("project_id = ? AND user_id = ?", project_id, leader_id).Delete();
  // The old memberships are gone by now, so no role is held twice. For a project with the roles
  // 31, 32 and 33 the leader gets three rows; the first insert that fails is returned.
  for (const auto& role : roles) {
    model::ProjectUserRole row;
    row.ProjectID = project_id;
    row.UserID = leader_id;
    row.RoleID = role.ID;
    row.CreateBy = creator;
    if (orm::Error e = s.Insert(row)) return e;
  }
  return {};
}

std::string Tr(std::string_view key, std::string_view lang) { return utils::Translate2(key, lang); }

// Puts the error's text into the translated message in place of its "msg" parameter.
std::string ServerErrorWithMsg(const std::string& text, std::string_view lang) {
  return utils::TranslateByTpl2("ServerErrorWithMsg", {{"msg", boost::json::value(text)}}, lang);
}

// Where a refused creation's checks stop it, the message; "" to go on.
std::string Refusal(const model::ProjectAddStruct& request, std::string_view lang, model::Org& org,
                    model::ProjectTemplate& tpl) {
  // The checks run in a fixed order and the first that fails decides the message. org and tpl are
  // filled on the way, because CreateAndInit takes the path, category and options from them. A
  // read error and a row with id 0 both count as not found.
  if (dao::GetMainOrgDao().Get(request.OrgID, org) || org.ID == 0)
    return Tr("Org.IDNotFound", lang) + ":" + std::to_string(request.OrgID);
  // The form is checked before the lookup, so a key of the wrong form is never searched for.
  if (!IsProjectKey(request.Key)) return Tr("ParamError", lang) + ": key";
  Project existing;
  orm::Error by_key = dao::GetProjectMainDao().GetByKey(request.Key, existing);
  // Only a clear "not found" lets the creation go on. A found row refuses it, and so does any
  // other result of the lookup, because the key is then not known to be free.
  if (!by_key.IsNotFound()) return Tr("Project.KeyExist", lang) + ":" + request.Key;
  if (request.Name.empty()) return Tr("ParamError", lang) + ": name";
  orm::Error by_name = dao::GetProjectMainDao().GetByName(request.Name, existing);
  // The same rule as for the key: anything but "not found" refuses the name.
  if (!by_name.IsNotFound()) return Tr("Project.NameExist", lang);
  if (dao::GetProjectTemplateDao().Get(request.TplID, tpl) || tpl.ID == 0) {
    std::string text = Tr("Tpl.IdNotFound", lang);
    LogError(text, {{"id", std::to_string(request.TplID)}});
    return text;
  }
  return "";
}

// Records of project-owned tables: their cache names, and the deletion of a
// project's rows from each, in the listed order, up to the first failure.
template <class... T>
struct RecordSet {
  // Puts the added types ahead of the set's own, so OwnedRecords::With<Project> lists the project
  // table before that of ProjectExtra.
  template <class... More>
  using With = RecordSet<More..., T...>;

  // The list and the array behind it are static, so callers may keep the reference or copy the
  // list without the names going away.
  static const std::initializer_list<std::string_view>& Tables() {
    static const std::initializer_list<std::string_view> tables = {Table<T>()...};
    return tables;
  }
  // The comma fold goes through the types from left to right. Once e holds an error the
  // conditional picks e and the next deletion is not evaluated: if the third table fails, the
  // fourth and later ones are not touched. Each type in a set used this way needs a project_id
  // column.
  static orm::Error DeleteOf(orm::Session& s, std::uint64_t project_id) {
    orm::Error e;
    ((e = e ? e : DeleteOfProject<T>(s, project_id)), ...);
    return e;
  }
};

using CreatedRecords =
    RecordSet<Project, model::ProjectOption, model::ProjectExtra, model::ProjectRule, model::ProjectRuleTrigger,
              model::ProjectRole, model::ProjectRoleRelation, model::ProjectLabel, model::ProjectCategoryLabel,
              model::ProjectModule, model::IssueFilter, model::ProjectFileCategory, model::ProjectUserRole>;
// What a project owns and its deletion removes, in the order of removal.
using OwnedRecords =
    RecordSet<model::ProjectExtra, model::ProjectOption, model::Issue, model::ProjectRole, model::ProjectUserRole,
              model::ProjectModule, model::ProjectVersion, model::ProjectCategoryLabel, model::ProjectLabel>;
// The rest of what a whole project owns: its planning, documents, reports,
// automation, dictionaries, activity and the members' per-project settings.
// The operation records stay, as the installation's log.
using PlanningRecords =
    RecordSet<model::ProjectSprint, model::ProjectMilestone, model::ProjectBoard, model::ProjectBoardColumn,
              model::ProjectGanttSetting, model::ProjectBacklogWeight, model::ProjectCloseWeight,
              model::ProjectSprintWeight, model::ProjectGanttWeight, model::ProjectExtraWorkerDay,
              model::ProjectHoliday, model::ProjectMindSetting, model::ProjectDayStatistic,
              model::ProjectSprintDayStatistic>;
using WorkRecords =
    RecordSet<model::IssueComment, model::IssueFieldCustomValue, model::IssueFilter, model::IssueRecycle,
              model::ProjectFile, model::ProjectFileCategory, model::MainFileAttachment, model::ProjectNotifyData,
              model::ProjectRoleRelation, model::ProjectIssueFormTab, model::ProjectIssueFormLayout,
              model::ProjectReport, model::ProjectDatasource, model::ProjectChart, model::ProjectStatusFlowNode,
              model::ProjectStatusFlowEdge, model::ProjectRule, model::ProjectRuleTrigger, model::ProjectAutorun,
              model::ProjectAutorunLog, model::ProjectTriggerLog, model::MainActivity, model::MainWebhookLog>;
using PersonalRecords = RecordSet<model::UserProjectOption, model::UserCalendarSetting, model::UserGanttSetting,
                                  model::UserTimelineSetting, model::UserIssueLastCreateData>;

// The rows that hang off the project's issues or its dictionary tables (they
// have no project column), removed before their parents.
template <class T>
orm::Error DeleteOfParents(orm::Session& s, std::uint64_t project_id, const char* column, const char* parents) {
  // Deletes by a subquery, for example "issue_id IN (SELECT id FROM issue WHERE project_id = ?)".
  // The parent rows must therefore still be there; after their deletion the subquery would find
  // nothing and the children would stay. Only the project id is bound, column and parents become
  // part of the SQL text.
  const std::string where = std::string(column) + " IN (SELECT id FROM " + parents + " WHERE project_id = ?)";
  return orm::From<T>(s).Unscoped().Where(where, project_id).Delete();
}

// Has to run before OwnedRecords::DeleteOf, which removes the issues, and before the dictionary
// schemes are deleted, since both serve as parents here. It stops at the first failure.
orm::Error DeleteIssueChildren(orm::Session& s, std::uint64_t project_id) {
  for (auto step : {DeleteOfParents<model::IssueAssistant>, DeleteOfParents<model::IssueEffectVersion>,
                    DeleteOfParents<model::IssueFixVersion>, DeleteOfParents<model::IssueFollow>,
                    DeleteOfParents<model::IssueLabelData>}) {
    if (orm::Error e = step(s, project_id, "issue_id", "issue")) return e;
  }
  return DeleteOfParents<model::ProjectCustomDictAttribute>(s, project_id, "table_id", "project_custom_dict_scheme");
}

}  // namespace

// Compares bytes with fixed ASCII ranges, so the result does not depend on the locale and letters
// outside ASCII are refused. "web-2_a" passes, "web 2" fails at the space, and the empty key and
// one of 33 characters fail on length.
bool IsProjectKey(std::string_view key) {
  if (key.empty() || key.size() > kProjectKeyMax) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string CreateAndInit(std::uint64_t creator, const model::ProjectAddStruct& request, std::string_view lang,
                          model::Project& created) {
  // Emptied before the checks, so a caller that reuses the object does not find an earlier project
  // in it after a refusal.
  created = {};
  model::Org org;
  model::ProjectTemplate tpl;
  if (std::string refused = Refusal(request, lang, org, tpl); !refused.empty()) return refused;

  Project project;
  project.OrgID = static_cast<std::int64_t>(org.ID);
  project.OrgPath = org.Path;
  project.TplID = request.TplID;
  project.Name = request.Name;
  project.Key = request.Key;
  project.URL = request.URL;
  // The leader is settled here, before the insert, because AssignLeaderToRole later gets
  // project.LeaderID and would do nothing for 0.
  project.LeaderID = request.LeaderID == 0 ? creator : request.LeaderID;
  project.DefaultAssigneeID = request.DefaultAssigneeID == 0 ? creator : request.DefaultAssigneeID;
  project.Description = request.Description;
  project.Avatar = request.Avatar;
  project.AvatarType = request.AvatarType;
  project.AvatarForeground = request.AvatarForeground;
  project.AvatarBackground = request.AvatarBackground;
  project.CategoryID = static_cast<std::uint64_t>(tpl.CategoryID);
  project.CreateBy = creator;
  project.Archived = 2;
  project.IssueUpdateTime = 0;

  // The options are copied from the template by value, so they can be prepared before the
  // transaction. The project id is added inside it, once the insert has given one.
  model::ProjectOption option;
  option.IssueTypeJson = tpl.IssueTypeJson;
  option.DefaultIssueTypeKey = tpl.DefaultIssueTypeKey;
  option.SubsystemJson = tpl.SubsystemJson;
  option.ProjectView = tpl.ProjectView;
  option.IssueView = tpl.IssueView;
  option.IssueWorkflowID = tpl.IssueWorkflowID;

  std::string message;
  orm::Error failed;
  // An exception thrown inside the transaction is turned into an error with its text, so both ways
  // of failing meet in the one check below and the caller always gets a message.
  try {
    failed = dao::WriteTransaction(CreatedRecords::Tables(), [&](orm::Session& s) -> orm::Error {
      // Must be the first write, as it fills in project.ID, on which all following steps depend.
      if (orm::Error e = s.Insert(project)) return Failed("tx.Create(&projectAddObj) err:", e);
      const std::uint64_t id = project.ID;
      // A new id has no options; rows left under it by an old failure are replaced.
      option.ProjectID = id;
      if (orm::Error e = DeleteOfProject<model::ProjectOption>(s, id)) return e;
      if (orm::Error e = s.Insert(option)) return Failed("dao.GetProjectOptionDao().Replace err:", e);
      if (orm::Error e = InitRules(s, id)) return Failed("projectLogic.InitRules err:", e);
      if (orm::Error e = InitRoles(s, id, tpl.ID, creator)) return Failed("projectLogic.InitRoles err:", e);
      if (orm::Error e = InitCategoryLabel(s, id, project.TplID, creator))
        return Failed("projectLogic.InitCategoryLabel err:", e);
      if (orm::Error e = InitModules(s, id, project.TplID, creator)) return Failed("projectLogic.InitModules err:", e);
      if (orm::Error e = InitFilters(s, id, project.TplID)) return Failed("projectLogic.InitFilters err:", e);
      InitDocumentCategory(s, id, creator);
      // Comes after InitRoles because it gives the leader the roles found in the table; run
      // earlier it would find none and silently do nothing.
      if (orm::Error e = AssignLeaderToRole(s, id, project.LeaderID, creator))
        return Failed("projectLogic.AssignLeaderToRole err:", e);
      std::vector<model::ProjectExtra> extras;
      // The detail row is written only if the read succeeded and found none, so a row already
      // under this id is kept.
      if (!orm::From<model::ProjectExtra>(s).Where("project_id = ?", id).Find(extras) && extras.empty()) {
        model::ProjectExtra extra;
        extra.ProjectID = id;
        extra.Detail = request.Detail;
        extra.DetailEditorType = request.DetailEditorType;
        (void)s.Insert(extra);
      }
      return {};
    });
  } catch (const std::exception& e) {
    failed = orm::Error(orm::Error::Code::kServer, e.what());
  }
  if (failed) {
    LogError("project creation rolled back: " + failed.message());
    return ServerErrorWithMsg(failed.message(), lang);
  }
  // The caches are loaded only now, when the transaction has succeeded, so they cannot take up a
  // project that is then rolled back.
  LoadDictProjects();
  LoadDictProject(project.ID);
  // Handed over last and only on success; on a failure created keeps the empty value set at the
  // start.
  created = std::move(project);
  return message;
}

void InitDocumentCategory(std::uint64_t project_id, std::uint64_t creator) {
  (void)dao::WriteTransaction({Table<model::ProjectFileCategory>()}, [&](orm::Session& s) -> orm::Error {
    InitDocumentCategory(s, project_id, creator);
    return {};
  });
}

// Runs the session version in a transaction of its own, so the removal of the old memberships and
// the new rows take effect together or not at all.
Error AssignLeaderToRole(std::uint64_t project_id, std::uint64_t leader_id, std::uint64_t creator) {
  return dao::WriteTransaction({Table<model::ProjectUserRole>()}, [&](orm::Session& s) {
    return AssignLeaderToRole(s, project_id, leader_id, creator);
  });
}

Error DeleteProjectExtraData(std::uint64_t project_id) {
  // Id 0 stands for no project, so it is refused before any deletion is built with it.
  if (project_id == 0) return Error("project id 0");
  return dao::WriteTransaction(OwnedRecords::Tables(),
                               [&](orm::Session& s) { return OwnedRecords::DeleteOf(s, project_id); });
}

Error DeleteProject(std::uint64_t project_id) {
  if (project_id == 0) return Error("project id 0");
  // The dictionary tables of the project go after the commit: a table's drop
  // would end the transaction.
  std::vector<model::ProjectCustomDictScheme> dictionaries;
  // Read before the transaction, because the scheme rows are deleted in it and their ids are still
  // needed afterwards to find the tables to drop.
  if (orm::Error e = orm::From<model::ProjectCustomDictScheme>(*GlobalDB).Where("project_id = ?", project_id).Find(
          dictionaries))
    return e;
  std::vector<std::string> tables;
  // Gathers the name of each table the transaction writes. A record type added to one of these
  // sets is both named here and deleted below; Project is added for its name alone, as its row is
  // deleted by id.
  for (const auto& list : {OwnedRecords::With<Project>::Tables(), PlanningRecords::Tables(), WorkRecords::Tables(),
                           PersonalRecords::Tables()})
    tables.insert(tables.end(), list.begin(), list.end());
  // These tables are in none of the sets, so they are named by hand. A deletion added to
  // DeleteIssueChildren needs its table added here too.
  for (std::string_view t : {Table<model::IssueAssistant>(), Table<model::IssueEffectVersion>(),
                             Table<model::IssueFixVersion>(), Table<model::IssueFollow>(),
                             Table<model::IssueLabelData>(), Table<model::ProjectCustomDictAttribute>(),
                             Table<model::ProjectCustomDictScheme>()})
    tables.emplace_back(t);
  // The stored files of the project's documents and attachments, read with
  // their rows and removed once the rows' deletion is committed.
  std::vector<model::ProjectFile> documents;
  std::vector<model::MainFileAttachment> attachments;
  Error out = dao::WriteTransaction(tables, [&](orm::Session& s) -> orm::Error {
    // Emptied at the start of the body, so the lists hold only what this run has read.
    documents.clear();
    attachments.clear();
    // Must come before WorkRecords::DeleteOf, which deletes the document and attachment rows that
    // tell which stored files belong to the project.
    if (orm::Error e = ReadProjectStoredFiles(s, project_id, documents, attachments)) return e;
    if (orm::Error e = orm::From<Project>(s).Where("id = ?", project_id).Delete()) return e;
    if (orm::Error e = DeleteIssueChildren(s, project_id)) return e;
    if (orm::Error e = OwnedRecords::DeleteOf(s, project_id)) return e;
    if (orm::Error e = PlanningRecords::DeleteOf(s, project_id)) return e;
    if (orm::Error e = WorkRecords::DeleteOf(s, project_id)) return e;
    if (orm::Error e = PersonalRecords::DeleteOf(s, project_id)) return e;
    // The issue list's counts and keyword runs follow the deleted issues
    // through the triggers on the issue table.
    return DeleteOfProject<model::ProjectCustomDictScheme>(s, project_id);
  });
  // On a failure the rows are all still there, so the function leaves before it removes files or
  // tables, which no rollback could bring back.
  if (out) return out;
  RemoveDocumentFiles(documents);
  RemoveAttachmentFiles(attachments);
  for (const auto& dictionary : dictionaries) {
    // A table that cannot be dropped is logged and the rest are still tried. The project is
    // already deleted by then, so the result stays a success.
    if (orm::Error e = dao::ProjectCustomDictDataDao(dictionary.ID).DropTable())
      LogError("project dictionary table drop failed: " + e.message(), {{"tableID", dictionary.ID}});
  }
  LoadDictProjects();
  ResetProjectDictCache();
  return out;
}

}  // namespace morvane::service
