#include "service/shared/record_access.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "dao/member_dao.hpp"
#include "dao/project_dao.hpp"
#include "global/database.hpp"
#include "orm/db.hpp"
#include "orm/query.hpp"
#include "records/all.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/permission_keys.hpp"

namespace morvane::service {
namespace {

using Kind = RecordOwner::Kind;

// How the records of one type are owned.
struct OwnerRule {
  std::string_view record;  // the record's name (RecordMeta::name)
  enum class By {
    kSelf,    // the record is the project itself
    kColumn,  // the column names the owner (a project or a user, by `kind`)
    kParent,  // the column names a parent record, whose rule decides
    kShared,  // nobody owns it
  } by;
  Kind kind = Kind::kNone;
  std::string_view column;
  const orm::RecordMeta& (*parent)() = nullptr;
  // kColumn: the project column that owns the record when `column` is 0 (a
  // record that is either a user's or a project's).
  std::string_view otherwise = {};
};

using By = OwnerRule::By;

// Records with a "project_id" column and no entry here belong to that project.
constexpr OwnerRule kRules[] = {
    {"Project", By::kSelf, Kind::kProject},

    // Personal records: only their user reaches them by id.
    {"AiChatSession", By::kColumn, Kind::kUser, "user_id"},
    {"AiChatMessage", By::kColumn, Kind::kUser, "user_id"},
    {"AiText2Image", By::kColumn, Kind::kUser, "user_id"},
    {"IssueFollow", By::kColumn, Kind::kUser, "user_id"},
    {"UserSetting", By::kColumn, Kind::kUser, "user_id"},
    {"UserProjectOption", By::kColumn, Kind::kUser, "user_id"},
    {"UserCalendarSetting", By::kColumn, Kind::kUser, "user_id"},
    {"UserGanttSetting", By::kColumn, Kind::kUser, "user_id"},
    {"UserTimelineSetting", By::kColumn, Kind::kUser, "user_id"},
    {"UserDashboard", By::kColumn, Kind::kUser, "user_id"},
    {"UserWidget", By::kColumn, Kind::kUser, "user_id"},
    {"UserGroup", By::kColumn, Kind::kUser, "user_id"},
    {"UserIssueLastCreateData", By::kColumn, Kind::kUser, "user_id"},
    {"UserLoginLog", By::kColumn, Kind::kUser, "user_id"},
    {"UserPostedFlag", By::kColumn, Kind::kUser, "user_id"},
    {"UserMessage", By::kColumn, Kind::kUser, "receiver_user_id"},
    // A saved filter with an owner is that user's; one without belongs to its project.
    {"IssueFilter", By::kColumn, Kind::kUser, "user_id", nullptr, "project_id"},

    // Rows that hang off an issue belong to the issue's project (their own
    // "project_id", where they have one, is a copy).
    {"IssueAssistant", By::kParent, Kind::kNone, "issue_id", &model::Issue::Meta},
    {"IssueComment", By::kParent, Kind::kNone, "issue_id", &model::Issue::Meta},
    {"IssueFieldCustomValue", By::kParent, Kind::kNone, "issue_id", &model::Issue::Meta},
    {"IssueEffectVersion", By::kParent, Kind::kNone, "issue_id", &model::Issue::Meta},
    {"IssueFixVersion", By::kParent, Kind::kNone, "issue_id", &model::Issue::Meta},
    {"IssueLabelData", By::kParent, Kind::kNone, "issue_id", &model::Issue::Meta},
    {"ProjectCustomDictAttribute", By::kParent, Kind::kNone, "table_id", &model::ProjectCustomDictScheme::Meta},

    // Shared data: dictionaries, templates, accounts, settings and the
    // installation's own tables. Their routes' checks guard them.
    {"AiProvider", By::kShared},
    {"AiModel", By::kShared},
    {"DictFieldType", By::kShared},
    {"DictFieldMain", By::kShared},
    {"DictIssueType", By::kShared},
    {"DictIssueStatus", By::kShared},
    {"DictIssuePriority", By::kShared},
    {"DictIssueResolve", By::kShared},
    {"DictIssueComplex", By::kShared},
    {"DictIssueDescriptionTemplate", By::kShared},
    {"DictProjectProgressDescription", By::kShared},
    {"DictIssueUIScheme", By::kShared},
    {"DictIssueUITab", By::kShared},
    {"DictIssueUI", By::kShared},
    {"DictRule", By::kShared},
    {"DictRuleTrigger", By::kShared},
    {"DictCommand", By::kShared},
    {"DictStateFlowBlock", By::kShared},
    {"DictStateFlowConnector", By::kShared},
    {"IssueMovedIssueKey", By::kShared},
    {"MiddleJwtBlacklist", By::kShared},
    {"PassportEmailActive", By::kShared},
    {"PassportEmailFindPassword", By::kShared},
    {"PassportInvite", By::kShared},
    {"PassportEmailToken", By::kShared},
    {"PassportIPLoginTimes", By::kShared},
    {"LogBase", By::kShared},
    {"LogRuntimeError", By::kShared},
    {"MiddlePolicyModel", By::kShared},
    {"LogSlowQuery", By::kShared},
    {"ProjectNotifyDataTpl", By::kShared},
    {"ProjectPermission", By::kShared},
    {"ProjectTemplate", By::kShared},
    {"ProjectTemplateDisplayCategory", By::kShared},
    {"ProjectTplCategoryLabel", By::kShared},
    {"ProjectTplLabel", By::kShared},
    {"ProjectTplModule", By::kShared},
    {"ProjectTplRole", By::kShared},
    {"ProjectTplRoleRelation", By::kShared},
    {"ProjectTplFilter", By::kShared},
    {"ProjectTplWidget", By::kShared},
    {"Org", By::kShared},
    {"MainSetting", By::kShared},
    {"MainAnnouncement", By::kShared},
    {"MainMailQueue", By::kShared},
    {"MainNotifyScheme", By::kShared},
    {"MainNotifySchemeData", By::kShared},
    {"MainNotifySchemeDataTpl", By::kShared},
    {"MainAutorun", By::kShared},
    {"MainAutorunLog", By::kShared},
    {"MainOss", By::kShared},
    {"MainPlugin", By::kShared},
    {"MainWidget", By::kShared},
    {"MainCacheKey", By::kShared},
    {"MainEventType", By::kShared},
    {"MainGroup", By::kShared},
    {"MainWebhook", By::kShared},
    {"User", By::kShared},
    {"PermissionGlobal", By::kShared},
    {"PermissionGlobalRole", By::kShared},
    {"PermissionGlobalRoleRelation", By::kShared},
    {"PermissionGlobalUserRole", By::kShared},
    {"UserPhoneFindPassword", By::kShared},
};

const OwnerRule* RuleOf(const orm::RecordMeta& meta) {
  for (const OwnerRule& rule : kRules) {
    if (rule.record == meta.name) return &rule;
  }
  return nullptr;
}

// An id-like column's value (negative values count as none).
std::uint64_t IdValue(const orm::FieldMeta& field, const void* record) {
  const void* p = field.Get(record);
  switch (field.type) {
    case orm::Type::kInt8: return std::max<std::int64_t>(0, *static_cast<const std::int8_t*>(p));
    case orm::Type::kInt16: return std::max<std::int64_t>(0, *static_cast<const std::int16_t*>(p));
    case orm::Type::kInt32: return std::max<std::int64_t>(0, *static_cast<const std::int32_t*>(p));
    case orm::Type::kInt64: return static_cast<std::uint64_t>(std::max<std::int64_t>(0, *static_cast<const std::int64_t*>(p)));
    case orm::Type::kUInt8: return *static_cast<const std::uint8_t*>(p);
    case orm::Type::kUInt16: return *static_cast<const std::uint16_t*>(p);
    case orm::Type::kUInt32: return *static_cast<const std::uint32_t*>(p);
    case orm::Type::kUInt64: return *static_cast<const std::uint64_t*>(p);
    default: return 0;
  }
}

bool IsIdType(orm::Type t) {
  return t == orm::Type::kInt8 || t == orm::Type::kInt16 || t == orm::Type::kInt32 || t == orm::Type::kInt64 ||
         t == orm::Type::kUInt8 || t == orm::Type::kUInt16 || t == orm::Type::kUInt32 || t == orm::Type::kUInt64;
}

const orm::FieldMeta* IdColumn(const orm::RecordMeta& meta, std::string_view column) {
  const orm::FieldMeta* field = meta.Column(column);
  return field != nullptr && IsIdType(field->type) ? field : nullptr;
}

// Whether the rule (or the default for records without one) can be applied.
bool Resolvable(const orm::RecordMeta& meta, int depth = 0) {
  if (depth > 4) return false;
  const OwnerRule* rule = RuleOf(meta);
  if (rule == nullptr) return IdColumn(meta, "project_id") != nullptr;
  switch (rule->by) {
    case By::kSelf:
    case By::kShared: return true;
    case By::kColumn:
      return IdColumn(meta, rule->column) != nullptr &&
             (rule->otherwise.empty() || IdColumn(meta, rule->otherwise) != nullptr);
    case By::kParent: return IdColumn(meta, rule->column) != nullptr && Resolvable(rule->parent(), depth + 1);
  }
  return false;
}

orm::Error ParentOwner(const orm::RecordMeta& parent, std::uint64_t parent_id, RecordOwner& out, int depth);

orm::Error OwnerAt(const orm::RecordMeta& meta, const void* record, RecordOwner& out, int depth) {
  out = RecordOwner{};
  if (depth > 4) return {};
  const OwnerRule* rule = RuleOf(meta);
  if (rule == nullptr) {
    if (const orm::FieldMeta* project = IdColumn(meta, "project_id")) out = {Kind::kProject, IdValue(*project, record)};
    return {};
  }
  switch (rule->by) {
    case By::kSelf: {
      const orm::FieldMeta* id = IdColumn(meta, "id");
      if (id != nullptr) out = {rule->kind, IdValue(*id, record)};
      return {};
    }
    case By::kShared: out = {Kind::kShared, 0}; return {};
    case By::kColumn: {
      if (const orm::FieldMeta* owner = IdColumn(meta, rule->column)) out = {rule->kind, IdValue(*owner, record)};
      if (out.id == 0 && !rule->otherwise.empty()) {
        if (const orm::FieldMeta* project = IdColumn(meta, rule->otherwise))
          out = {Kind::kProject, IdValue(*project, record)};
      }
      return {};
    }
    case By::kParent: {
      const orm::FieldMeta* link = IdColumn(meta, rule->column);
      if (link == nullptr) return {};
      return ParentOwner(rule->parent(), IdValue(*link, record), out, depth + 1);
    }
  }
  return {};
}

// The owner of the parent row, read as the one column that its rule names
// (a parent owned through a parent of its own is followed the same way). A
// parent that no longer exists owns nothing, so its children are refused.
orm::Error ParentOwner(const orm::RecordMeta& parent, std::uint64_t parent_id, RecordOwner& out, int depth) {
  out = RecordOwner{};
  if (parent_id == 0 || depth > 4) return {};
  const OwnerRule* rule = RuleOf(parent);
  std::string_view column = "project_id";
  Kind kind = Kind::kProject;
  if (rule != nullptr) {
    switch (rule->by) {
      case By::kSelf: out = {rule->kind, parent_id}; return {};
      case By::kShared: out = {Kind::kShared, 0}; return {};
      case By::kColumn:
      case By::kParent: column = rule->column; kind = rule->kind; break;
    }
  }
  if (IdColumn(parent, column) == nullptr) return {};
  orm::Query q(*GlobalDB, parent);
  q.Where("id = ?", {orm::Value(parent_id)});
  std::uint64_t value = 0;
  bool found = false;
  if (orm::Error e = q.Aggregate({orm::Selected::Of(orm::Column(parent, column))}, [&](orm::Row row) -> orm::Error {
        found = true;
        value = row[0].UInt();
        return {};
      }))
    return e;
  if (!found) return {};
  if (rule != nullptr && rule->by == By::kParent) return ParentOwner(rule->parent(), value, out, depth + 1);
  out = {kind, value};
  return {};
}

}  // namespace

orm::Error ReadRecord(const orm::RecordMeta& meta, std::uint64_t id, void* record) {
  if (id == 0) return orm::Error::NotFound();
  // A project is read by nearly every request of its workspace: its near copy
  // serves it, dropped by every write to the table (on the other servers
  // through the change feed).
  if (&meta == &model::Project::Meta()) return dao::GetProjectMainDao().Get(id, *static_cast<model::Project*>(record));
  orm::Query q(*GlobalDB, meta);
  q.Where("id = ?", {orm::Value(id)});
  // By its primary key the row is one at most: the statement needs neither
  // an order nor a limit, which the database would otherwise plan for each time.
  if (meta.primary_key.size() == 1 && meta.primary_key[0] == "id")
    return q.ByKeyRaw(record, std::source_location::current());
  return q.FirstRaw(record, true, true, std::source_location::current());
}

orm::Error ReadRecords(const orm::RecordMeta& meta, const std::vector<std::uint64_t>& ids,
                       const std::function<void*()>& next) {
  if (ids.empty()) return {};
  orm::Query q(*GlobalDB, meta);
  q.Where("id IN (?)", {orm::In(ids)});
  return q.FindRaw(next, 0, std::source_location::current());
}

orm::Error OwnerOf(const orm::RecordMeta& meta, const void* record, RecordOwner& out) {
  return OwnerAt(meta, record, out, 0);
}

bool CanSeeProject(std::uint64_t user_id, std::uint64_t project_id) {
  if (user_id == 0 || project_id == 0) return false;
  const std::vector<std::uint64_t> projects = dao::GetProjectUserRoleDao().GetProjectIdArrByUserID(user_id);
  if (std::find(projects.begin(), projects.end(), project_id) != projects.end()) return true;
  return PermissionGlobalCheck(user_id, kPermGlobalManageProject);
}

std::vector<std::string> RecordsWithoutOwnerRule(const std::vector<const orm::RecordMeta*>& tables) {
  std::vector<std::string> out;
  for (const orm::RecordMeta* meta : tables) {
    if (!Resolvable(*meta)) out.emplace_back(meta->name);
  }
  return out;
}

}  // namespace morvane::service
