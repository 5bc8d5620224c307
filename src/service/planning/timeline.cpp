/*
 * Builds the grouped timeline of a project and keeps each user's last choice of grouping and
 * range. GetTimeline drives a request: it reads the groups first, then the stored setting, then
 * updates or creates that setting, and fills the answer once all of this has succeeded. Within
 * GetIssues, GroupKind reduces the requested grouping to one of three kinds, and GroupSources and
 * GroupKey must read that kind alike, since issues are matched to groups by id. Setting changes,
 * posted or internal, pass through UpdateSetting and its list of permitted columns.
 */
#include "service/planning/timeline.hpp"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "dao/project_dict_dao.hpp"
#include "dao/user_pref_dao.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "service/shared/column_changes.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_rows.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

using model::Issue;
using model::UserTimelineSetting;
using response::TimelineIssue;

std::string DateText(std::int64_t stamp) { return utils::GetFormatDateTime(stamp, Setting("datetime_format")); }

// Columns outside this set, such as the user or project id, are refused, so an update cannot move
// a setting to another user or project.
const std::set<std::string, std::less<>> kSettingColumns = {"group_by", "group_by_id", "range", "range_sprint_id"};

// A group source: its id and name.
struct Source {
  std::uint64_t id;
  std::string name;
};

// The ids returned here must be of the same sort as those GroupKey gives for the same kind;
// otherwise issues would miss their group and end up among the ungrouped ones.
std::vector<Source> GroupSources(std::uint64_t project_id, const std::string& kind) {
  std::vector<Source> out;
  if (kind == "sprint") {
    std::vector<model::ProjectSprint> sprints;
    dao::GetProjectSprintDao().GetsByProjectID(project_id, sprints);
    for (const auto& s : sprints) out.push_back({s.ID, s.Name});
  } else if (kind == "assignee") {
    for (const auto& u : GetProjectJoinUser(project_id))
      out.push_back({u.ID, u.DisplayName.empty() ? u.Username : u.DisplayName});
  } else {
    std::vector<model::ProjectModule> modules;
    dao::GetProjectModuleDao().GetsByProjectID(project_id, modules);
    for (const auto& m : modules) out.push_back({m.ID, m.Name});
  }
  return out;
}

// Zero and negative ids both mean no group. Without the check, -1 would become
// 18446744073709551615 in the cast.
std::uint64_t GroupKey(const Issue& issue, const std::string& kind) {
  std::int64_t key = kind == "sprint" ? issue.SprintID : kind == "assignee" ? issue.AssigneeId : issue.ModuleID;
  return key > 0 ? static_cast<std::uint64_t>(key) : 0;
}

std::string GroupKind(const std::string& group_by) {
  return group_by == "sprint" || group_by == "assignee" ? group_by : "module";
}

}  // namespace

// The id is read from the member, as the parameter has been moved from by then. This relies on
// caller being declared before UserId in the class, because members are initialised in that order.
TimelineLogic::TimelineLogic(Caller c) : caller(std::move(c)), UserId(caller.user_id) {}

TimelineLogic GetTimelineLogic(const Caller& caller) { return TimelineLogic(caller); }

namespace {

std::vector<response::IssueInfo> FormatGroup(const IssueFormat& format, const std::vector<Issue>& issues) {
  std::vector<response::IssueInfo> out;
  out.reserve(issues.size());
  for (const auto& issue : issues) out.push_back(format.Format(issue));
  return out;
}

}  // namespace

Error TimelineLogic::GetIssues(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                               const std::string& range, std::uint64_t range_sprint_id,
                               std::vector<TimelineIssue>& out) {
  // The list is emptied before the first check, so a refused call does not leave old groups
  // behind.
  out.clear();
  if (project_id == 0) return Error::Key("ParamError");
  std::vector<Issue> issues;
  if (orm::Error e = ReadProjectIssues(*GlobalDB, project_id,
                                       range == "sprint" ? std::optional<std::uint64_t>(range_sprint_id) : std::nullopt,
                                       "start_date_time asc", "id desc", issues))
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());

  // One formatting context for every issue read: their custom values and
  // attachments are read ahead once.
  const IssueFormat format = GetIssueFormatByResults(caller, issues);
  const std::string kind = GroupKind(group_by);
  // The issues of each group, in the order read.
  std::map<std::uint64_t, std::vector<Issue>> grouped;
  // The map holds copies, which leaves the issues themselves free to be moved into the rest list
  // further down.
  for (const auto& issue : issues) grouped[GroupKey(issue, kind)].push_back(issue);

  std::set<std::uint64_t> listed;
  for (const auto& source : GroupSources(project_id, kind)) {
    if (group_id && source.id != group_id) continue;
    TimelineIssue group;
    group.Id = source.id;
    group.Type = kind;
    group.Name = source.name;
    auto it = grouped.find(source.id);
    // A source without issues is still listed, with an empty list, so the view shows empty
    // modules, sprints and members too.
    group.IssueInfoArr = it == grouped.end() ? std::vector<response::IssueInfo>{} : FormatGroup(format, it->second);
    listed.insert(source.id);
    out.push_back(std::move(group));
  }
  // With a group id, only that group was noted as listed, so going on would report the issues of
  // the other groups as ungrouped. An id that matches no source ends here with an empty list and
  // no error.
  if (group_id) return {};
  // Issues without a group, or of a group that is gone.
  std::vector<Issue> rest;
  // With modules 3 and 5 listed, an issue of module 9 has key 9 and one without a module has key
  // 0; neither is listed, so both go to the rest.
  for (auto& issue : issues)
    if (!listed.count(GroupKey(issue, kind))) rest.push_back(std::move(issue));
  if (rest.empty()) return {};
  TimelineIssue none;
  none.Type = kind;
  none.IssueInfoArr = FormatGroup(format, rest);
  out.push_back(std::move(none));
  return {};
}

// An ID of 0 in the result tells callers that there is no stored setting. A failed read is logged
// and gives the same empty record, so the two cases look alike to them.
UserTimelineSetting TimelineLogic::GetSetting(std::uint64_t project_id) {
  UserTimelineSetting setting;
  if (UserId == 0 || project_id == 0) return setting;
  if (orm::Error e = dao::GetUserTimelineSettingDao().GetByUserIDProjectID(UserId, project_id, setting)) {
    GlobalLogger->Error("dao.GetUserTimelineSettingDao().GetByUserID err:" + e.message());
    return UserTimelineSetting{};
  }
  return setting;
}

Error TimelineLogic::InitSetting(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                                 const std::string& range, std::uint64_t range_sprint_id) {
  if (UserId == 0) return Error::Key("AuthInvalid");
  // An existing setting stays untouched and counts as success; changing it is the task of
  // UpdateSetting.
  if (GetSetting(project_id).ID != 0) return {};
  UserTimelineSetting setting;
  setting.UserID = UserId;
  setting.ProjectID = project_id;
  setting.GroupBy = group_by.empty() ? "module" : group_by;
  setting.GroupById = group_id;
  setting.Range = range.empty() ? "project" : range;
  setting.RangeSprintId = range_sprint_id;
  return dao::GetUserTimelineSettingDao().Insert(setting);
}

Error TimelineLogic::UpdateSetting(std::uint64_t project_id, const orm::Map& values) {
  if (UserId == 0) return Error::Key("AuthInvalid");
  // Each column is checked before anything is written, so one unknown column refuses the whole
  // set.
  for (const auto& [column, value] : values)
    if (!kSettingColumns.count(column)) return Error::Key("ParamError");
  UserTimelineSetting setting;
  if (project_id == 0) return Error::Key("AuthInvalid");
  if (orm::Error e = dao::GetUserTimelineSettingDao().GetByUserIDProjectID(UserId, project_id, setting)) return e;
  // The row must exist already: a user without a setting in the project gets an error here, not a
  // new row. The read also supplies the row's id for the update.
  if (setting.ID == 0 || setting.UserID != UserId) return Error::Key("AuthInvalid");
  return dao::GetUserTimelineSettingDao().UpdateByMap(setting.ID, values);
}

Error TimelineLogic::UpdatePostedSetting(std::uint64_t project_id, const boost::json::object& changes) {
  std::optional<orm::Map> values = ColumnValues(changes);
  if (!values) return Error::Key("ParamError");
  return UpdateSetting(project_id, *values);
}

Error GetTimeline(TimelineLogic& logic, std::uint64_t project_id, const model::TimelineQuery& query,
                  response::TimelineIssues& out) {
  std::vector<TimelineIssue> list;
  // Reading the issues first means that a request refused or failed there does not change the
  // stored choice.
  if (Error e = logic.GetIssues(project_id, query.GroupBy, query.GroupById, query.Range, query.RangeSprintId, list))
    return e;
  UserTimelineSetting setting = logic.GetSetting(project_id);
  if (setting.ID) {
    const std::string range = query.Range.empty() ? "project" : query.Range;
    orm::Map values{{"group_by", query.GroupBy.empty() ? "module" : query.GroupBy},
                    {"group_by_id", query.GroupById},
                    {"range", range},
                    {"range_sprint_id", range == "project" ? 0 : query.RangeSprintId}};
    if (Error e = logic.UpdateSetting(project_id, values)) return e;
  } else {
    if (Error e = logic.InitSetting(project_id, query.GroupBy, query.GroupById, query.Range, query.RangeSprintId))
      return e;
    // Reading again fetches the row just inserted, with its id.
    setting = logic.GetSetting(project_id);
  }
  // The answer is touched only from here on, so an error above leaves it as the caller passed it.
  out.List = std::move(list);
  out.Setting = std::move(setting);
  return {};
}

// The record is taken by value, so the texts are set on a copy and a caller's own record keeps its
// fields.
model::UserDashboard FormatDashboard(model::UserDashboard dashboard) {
  dashboard.CreatedAtText = DateText(dashboard.CreatedAt);
  dashboard.UpdatedAtText = DateText(dashboard.UpdatedAt);
  return dashboard;
}

}  // namespace morvane::service
