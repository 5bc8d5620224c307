#include "service/planning/gantt_order.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "dao/cache.hpp"
#include "dao/gantt_dao.hpp"
#include "dao/issue.hpp"
#include "dao/user_pref_dao.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "service/planning/gantt_order_list.hpp"
#include "utils/convert.hpp"
#include "utils/request.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

using model::Issue;
using model::ProjectGanttWeight;

// The issue column of a grouping kind; empty for any other kind.
const char* GroupColumn(const std::string& kind) {
  if (kind == "module") return "module_id";
  if (kind == "sprint") return "sprint_id";
  if (kind == "milestone") return "milestone_id";
  return "";
}

std::uint64_t GroupOf(const Issue& issue, const std::string& kind) {
  std::int64_t id = kind == "module" ? issue.ModuleID : kind == "sprint" ? issue.SprintID
                  : kind == "milestone" ? issue.MilestoneID : 0;
  return id > 0 ? static_cast<std::uint64_t>(id) : 0;
}

OrderListKey WeightKey(std::uint64_t project_id, const std::string& kind, std::uint64_t group_id,
                       std::uint64_t master_id) {
  return {{"project_id", project_id}, {"group_by", kind}, {"group_by_id", group_id}, {"master_id", master_id}};
}

std::string WeightCacheKey(std::uint64_t project_id) {
  return dao::CacheKey(dao::GetTableNameByStruct<ProjectGanttWeight>(), "GetByProjectID", project_id);
}

IdList IdsOf(const std::vector<Issue>& issues) {
  IdList ids;
  ids.reserve(issues.size());
  for (const auto& i : issues) ids.push_back(i.ID);
  return ids;
}

IdList Without(IdList list, std::uint64_t id) {
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  return list;
}

bool Contains(const IdList& list, std::uint64_t id) { return std::find(list.begin(), list.end(), id) != list.end(); }

// The issue of the project with the id; the zero record when there is none.
Issue LoadInProject(std::uint64_t id, std::uint64_t project_id) {
  Issue issue;
  if (id == 0 || dao::GetIssueDao().Get(id, issue) || issue.ID == 0 ||
      static_cast<std::uint64_t>(issue.ProjectId) != project_id)
    return Issue{};
  return issue;
}

// Whether `parent` is the issue itself or lies below it: walks up from the
// parent, stopping at a link seen before.
bool IsSelfOrBelow(std::uint64_t issue_id, std::uint64_t parent) {
  std::unordered_set<std::uint64_t> seen;
  while (parent != 0 && seen.insert(parent).second) {
    if (parent == issue_id) return true;
    Issue up;
    if (dao::GetIssueDao().Get(parent, up) || up.ID == 0) return false;
    parent = up.MasterID;
  }
  return false;
}

orm::Error SetParent(std::uint64_t id, std::uint64_t parent) {
  return dao::GetIssueDao().UpdateByMap(id, {{"master_id", parent}});
}

void MoveChildCount(std::uint64_t from, std::uint64_t to) {
  if (from) dao::GetIssueDao().Dec(from, "have_children", 1);
  if (to) dao::GetIssueDao().Inc(to, "have_children", 1);
}

// Edits one order row, logging a failed write.
orm::Error EditWeight(std::uint64_t project_id, const std::string& kind, std::uint64_t group_id,
                      std::uint64_t master_id, const OrderListEdit& edit) {
  orm::Error e = EditOrderList<ProjectGanttWeight>(WeightKey(project_id, kind, group_id, master_id),
                                                   WeightCacheKey(project_id), edit);
  if (e)
    GlobalLogger->Error("daoWeightObj.UpdateByMap err:" + e.message(),
                        {{"projectId", project_id}, {"groupBy", kind}, {"groupById", group_id}, {"masterId", master_id}});
  return e;
}

}  // namespace

// ---------------------------------------------------------------- request

GanttLogic::GanttLogic(Caller who) : CurrentUserId(who.user_id), Who(std::move(who)) {}

GanttLogic GetGanttLogic(Caller who) { return GanttLogic(std::move(who)); }

std::string GanttLogic::GroupKind(std::uint64_t project_id) {
  std::string kind = GetUserSetting(CurrentUserId, project_id).GroupBy;
  return kind.empty() ? "sprint" : kind;
}

// ---------------------------------------------------------------- settings

model::ProjectGanttSetting GanttLogic::GetSetting(std::uint64_t project_id) {
  model::ProjectGanttSetting setting;
  orm::Error e = dao::GetProjectGanttSettingDao().GetByProjectID(project_id, setting);
  if (e || setting.ID == 0) {
    GlobalLogger->Error("dao.GetProjectGanttSettingDao().GetByProjectID err:" + (e ? e.message() : "record not found"),
                        {{"projectID", project_id}});
    return model::ProjectGanttSetting{};
  }
  return setting;
}

Error GanttLogic::InitSetting(std::uint64_t project_id, model::ProjectGanttSetting& setting) {
  if (setting.ID) return {};
  setting = model::ProjectGanttSetting{};
  setting.ProjectID = project_id;
  setting.IsValidDate = 1;
  setting.IsDisplayBacklog = 2;
  setting.HideIssueTypes = model::JsonStrArr(std::vector<std::string>{});
  setting.EverydayWorkTime = "9:00-18:00";
  setting.WorkDayInWeek = model::JsonUintArr({1, 2, 3, 4, 5});
  setting.Holidays = model::JsonStrArr(std::vector<std::string>{});
  setting.ExtraWorkDates = model::JsonStrArr(std::vector<std::string>{});
  setting.WorkingUnit = "hour";
  setting.FeePerUnit = 0;
  setting.Currency = "rmb";
  return dao::GetProjectGanttSettingDao().Insert(setting);
}

Error GanttLogic::UpdateSetting(std::uint64_t project_id, const model::ProjectGanttSetting& setting) {
  if (project_id == 0) return Error::Key("ParamError");
  // The row written is the project's own, whatever id the record carries.
  const model::ProjectGanttSetting stored = GetSetting(project_id);
  if (stored.ID == 0) return Error::Key("DataNotFound");
  model::ProjectGanttSetting row = setting;
  row.ProjectID = project_id;
  return dao::GetProjectGanttSettingDao().UpdateByObj(stored.ID, row);
}

model::UserGanttSetting GanttLogic::GetUserSetting(std::uint64_t user_id, std::uint64_t project_id) {
  model::UserGanttSetting setting;
  if (user_id == 0 || project_id == 0) return setting;
  if (orm::Error e = dao::GetUserGanttSettingDao().GetByUserID(user_id, project_id, setting)) {
    GlobalLogger->Error("dao.GetUserGanttSettingDao().GetByUserID err:" + e.message(),
                        {{"userId", user_id}, {"projectId", project_id}});
    return model::UserGanttSetting{};
  }
  return setting;
}

Error GanttLogic::InitUserSetting(std::uint64_t user_id, const model::GanttQuery& query) {
  if (user_id == 0) return Error::Key("AuthInvalid");
  model::UserGanttSetting setting;
  setting.UserID = user_id;
  setting.ProjectID = query.ProjectID;
  setting.GroupBy = query.GroupBy.empty() ? "sprint" : query.GroupBy;
  setting.Range = query.Range.empty() ? "project" : query.Range;
  setting.RangeSprintId = query.RangeSprintId;
  setting.DisplayFields = model::JsonStrArr(std::vector<std::string>{"summary", "assignee_id", "plan_start_date_time",
                                                                     "plan_due_date_time", "duration"});
  setting.ColorType = "status";
  return dao::GetUserGanttSettingDao().Insert(setting);
}

Error GanttLogic::UpdateUserSetting(model::UserGanttSetting& setting, const model::GanttQuery& query) {
  if (query.ProjectID == 0) return Error::Key("ParamError");
  if (!query.GroupBy.empty()) setting.GroupBy = query.GroupBy;
  if (!query.Range.empty()) setting.Range = query.Range;
  setting.RangeSprintId = query.Range == "project" ? 0 : query.RangeSprintId;
  if (!query.DisplayFields.empty()) setting.DisplayFields = model::JsonStrArr(utils::Split(query.DisplayFields, ","));
  if (!query.ColorType.empty()) setting.ColorType = query.ColorType;
  if (!query.ColorProgressData.empty()) {
    model::JsonArrMapStr data;
    if (!orm::json::Decode(query.ColorProgressData, data)) setting.ColorProgressData = std::move(data);
  }
  if (setting.ID == 0) return {};
  const auto dao = dao::GetUserGanttSettingDao();
  dao.Update(setting.ID, setting);
  // A range sprint of 0 is a zero field, which the record update leaves out.
  if (setting.RangeSprintId == 0) dao.UpdateByMap(setting.ID, {{"range_sprint_id", std::uint64_t{0}}});
  return {};
}

// ---------------------------------------------------------------- rows

Error GanttLogic::getRows(const model::GanttQuery& query, std::vector<Issue>& out) {
  out.clear();
  if (query.ProjectID == 0) return Error::Key("ParamError");
  orm::From<Issue> q(*GlobalDB);
  q.Where("project_id = ?", query.ProjectID);
  if (query.Range == "sprint") q.Where("sprint_id = ?", query.RangeSprintId);
  return q.Order("plan_start_date_time asc").Order("id asc").Find(out);
}

std::vector<Issue> GanttLogic::GetSubtasks(std::uint64_t project_id, const std::string& group_by,
                                           std::uint64_t group_id, std::uint64_t master_id) {
  std::vector<Issue> out;
  orm::From<Issue> q(*GlobalDB);
  q.Where("project_id = ?", project_id).Where("master_id = ?", master_id);
  const std::string column = GroupColumn(group_by);
  if (group_id && !column.empty()) q.Where(column + " = ?", group_id);
  if (q.Order("plan_start_date_time asc").Order("id asc").Find(out)) out.clear();
  return out;
}

std::vector<std::uint64_t> GanttLogic::getTreeNodeSubtaskIdArr(const std::vector<Issue>& issues, std::uint64_t id) {
  std::vector<std::uint64_t> out;
  std::unordered_set<std::uint64_t> seen{id};
  // Depth first, parents first: a stack of (parent, next index to look at).
  std::vector<std::pair<std::uint64_t, std::size_t>> stack{{id, 0}};
  while (!stack.empty()) {
    auto& [parent, at] = stack.back();
    bool descended = false;
    for (; at < issues.size(); ++at) {
      const Issue& i = issues[at];
      if (i.MasterID != parent || !seen.insert(i.ID).second) continue;
      out.push_back(i.ID);
      ++at;
      stack.emplace_back(i.ID, 0);
      descended = true;
      break;
    }
    if (!descended) stack.pop_back();
  }
  return out;
}

// ---------------------------------------------------------------- order lists

std::vector<std::uint64_t> GanttLogic::updateWeight(std::vector<std::uint64_t> list, std::uint64_t id,
                                                    std::uint64_t prev_id, std::uint64_t next_id) {
  auto it = std::find(list.begin(), list.end(), id);
  const bool was_listed = it != list.end();
  const auto old_place = it - list.begin();
  if (was_listed) list.erase(it);
  if (prev_id == 0 && next_id != 0) {
    list.insert(list.begin(), id);
    if (!Contains(list, next_id)) list.push_back(next_id);
  } else if (prev_id != 0 && next_id != 0) {
    auto prev = std::find(list.begin(), list.end(), prev_id);
    if (prev != list.end()) list.insert(prev + 1, id);
    else if (was_listed) list.insert(list.begin() + old_place, id);  // the issue keeps its place
    else list.push_back(id);
  } else {
    list.push_back(id);
  }
  return list;
}

Error GanttLogic::UpdateAddAboveWeight(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                                       std::uint64_t master_id, std::uint64_t base_id, std::uint64_t new_id) {
  return EditWeight(project_id, group_by, group_id, master_id, [&](IdList& list, bool exists) {
    list = exists ? updateWeight(std::move(list), new_id, 0, base_id) : IdList{new_id, base_id};
    return true;
  });
}

Error GanttLogic::UpdateAddUnderWeight(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                                       std::uint64_t master_id, std::uint64_t base_id, std::uint64_t next_id,
                                       std::uint64_t new_id) {
  return EditWeight(project_id, group_by, group_id, master_id, [&](IdList& list, bool exists) {
    if (exists) list = updateWeight(std::move(list), new_id, base_id, next_id);
    else list = next_id ? IdList{base_id, new_id, next_id} : IdList{base_id, new_id};
    return true;
  });
}

Error GanttLogic::updateDbWeight(const std::vector<std::uint64_t>& list, std::uint64_t project_id,
                                 const std::string& group_by, std::uint64_t group_id, std::uint64_t master_id) {
  return EditWeight(project_id, group_by, group_id, master_id, [&](IdList& stored, bool) {
    stored = list;
    return true;
  });
}

Error GanttLogic::replaceDbWeight(std::uint64_t id, std::uint64_t prev_id, std::uint64_t next_id,
                                  const std::vector<std::uint64_t>& list, std::uint64_t project_id,
                                  std::uint64_t group_id, const std::string& group_by, std::uint64_t master_id) {
  // The stored list is read again under the row lock, so that a change made
  // since the caller read it is kept.
  return EditWeight(project_id, group_by, group_id, master_id, [&](IdList& stored, bool) {
    IdList siblings = stored.empty() ? list : Without(std::move(stored), id);
    stored = updateWeight(std::move(siblings), id, prev_id, next_id);
    return true;
  });
}

// ---------------------------------------------------------------- moves

Error GanttLogic::MoveTo(const model::GanttMoveTo& move) {
  const std::uint64_t project_id = move.ProjectID;
  const std::string kind = GroupKind(project_id);
  Issue moved = LoadInProject(move.ID, project_id);
  if (moved.ID == 0) return Error::Key("DataNotFound");
  const std::uint64_t m = moved.MasterID;

  std::vector<std::uint64_t> descendants;
  if (move.TargetGroupId) {
    model::GanttQuery q;
    q.ProjectID = project_id;
    q.Range = "sprint";
    q.RangeSprintId = moved.SprintID > 0 ? static_cast<std::uint64_t>(moved.SprintID) : 0;
    std::vector<Issue> rows;
    if (Error e = getRows(q, rows))
      return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
    descendants = getTreeNodeSubtaskIdArr(rows, moved.ID);
  }

  const Issue above = LoadInProject(move.TargetAboveID, project_id);
  const Issue under = LoadInProject(move.TargetUnderID, project_id);
  const bool above_sibling = above.ID && above.MasterID == m;
  const bool under_sibling = under.ID ? under.MasterID == m : m == 0;
  enum class Case { kBetween, kFirst, kLast, kBeforeUnder, kFirstChild, kChildOfCommon, kNone } chosen = Case::kNone;
  if (above_sibling && under.ID && under_sibling) chosen = Case::kBetween;
  else if (!above.ID && under.ID && under_sibling) chosen = Case::kFirst;
  else if (!above.ID) chosen = Case::kNone;
  else if (above_sibling && !under.ID) chosen = Case::kLast;
  else if (above_sibling) chosen = Case::kNone;
  else if (under_sibling) chosen = Case::kBeforeUnder;
  else if (under.MasterID != above.MasterID) chosen = Case::kFirstChild;
  else chosen = Case::kChildOfCommon;

  // No issue becomes its own ancestor.
  const std::uint64_t new_parent = chosen == Case::kFirstChild ? above.ID
                                 : chosen == Case::kChildOfCommon ? above.MasterID : m;
  if (new_parent != m && IsSelfOrBelow(moved.ID, new_parent))
    return Error::Key("ParamError");

  const char* column = GroupColumn(kind);
  std::uint64_t group = 0;
  if (*column) {
    if (move.TargetGroupId) {
      group = move.TargetGroupId;
      if (orm::Error e = dao::GetIssueDao().UpdateByMap(moved.ID, {{column, group}})) return e;
      for (std::uint64_t d : descendants) dao::GetIssueDao().UpdateByMap(d, {{column, group}});
    } else {
      group = GroupOf(moved, kind);
    }
  }

  auto siblings_of = [&](std::uint64_t master) { return Without(IdsOf(GetSubtasks(project_id, kind, group, master)), moved.ID); };
  switch (chosen) {
    case Case::kNone:
      return {};
    case Case::kBetween:
      return replaceDbWeight(moved.ID, above.ID, under.ID, siblings_of(m), project_id, group, kind, m);
    case Case::kFirst:
      return replaceDbWeight(moved.ID, 0, under.ID, siblings_of(m), project_id, group, kind, m);
    case Case::kLast:
      return replaceDbWeight(moved.ID, above.ID, 0, siblings_of(m), project_id, group, kind, m);
    case Case::kBeforeUnder: {
      // The place right before `under` in the siblings list as it is stored
      // when the row lock is held.
      const IdList fallback = siblings_of(m);
      return EditWeight(project_id, kind, group, m, [&](IdList& stored, bool) {
        IdList siblings = stored.empty() ? fallback : Without(std::move(stored), moved.ID);
        std::uint64_t prev = above.ID;
        if (auto at = std::find(siblings.begin(), siblings.end(), under.ID); at != siblings.end())
          prev = at == siblings.begin() ? 0 : *(at - 1);
        stored = updateWeight(std::move(siblings), moved.ID, prev, under.ID);
        return true;
      });
    }
    case Case::kFirstChild: {
      if (orm::Error e = SetParent(moved.ID, above.ID)) return e;
      MoveChildCount(m, above.ID);
      updateDbWeight(IdsOf(GetSubtasks(project_id, kind, group, m)), project_id, kind, group, m);
      IdList list{moved.ID};
      for (std::uint64_t id : siblings_of(above.ID)) list.push_back(id);
      return updateDbWeight(list, project_id, kind, group, above.ID);
    }
    case Case::kChildOfCommon: {
      const std::uint64_t q = above.MasterID;
      if (orm::Error e = SetParent(moved.ID, q)) return e;
      MoveChildCount(m, q);
      updateDbWeight(IdsOf(GetSubtasks(project_id, kind, group, m)), project_id, kind, group, m);
      return replaceDbWeight(moved.ID, above.ID, under.ID, siblings_of(q), project_id, group, kind, q);
    }
  }
  return {};
}

// ---------------------------------------------------------------- indent and outdent

Error GanttLogic::MoveRight(std::uint64_t project_id, std::uint64_t prev_id, const std::vector<std::uint64_t>& above_ids,
                            std::uint64_t id, std::uint64_t /*next_id*/) {
  if (prev_id == 0 || above_ids.empty()) return {};
  const Issue issue = LoadInProject(id, project_id);
  if (issue.ID == 0) return Error::Key("DataNotFound");
  const std::string kind = GroupKind(project_id);
  const std::uint64_t group = GroupOf(issue, kind);
  const std::uint64_t m = issue.MasterID;
  // The new parent: the nearest sibling above, when it is an issue of the project.
  const std::uint64_t p = LoadInProject(above_ids.back(), project_id).ID;
  if (p != m && IsSelfOrBelow(issue.ID, p)) return Error::Key("ParamError");

  if (orm::Error e = SetParent(issue.ID, p)) return e;
  MoveChildCount(m, p);

  const IdList old_siblings = IdsOf(GetSubtasks(project_id, kind, group, m));
  Error last = EditWeight(project_id, kind, group, m, [&](IdList& stored, bool) {
    stored = stored.empty() ? Without(old_siblings, issue.ID) : Without(std::move(stored), issue.ID);
    return true;
  });
  const IdList new_siblings = Without(IdsOf(GetSubtasks(project_id, kind, group, p)), issue.ID);
  Error e = EditWeight(project_id, kind, group, p, [&](IdList& stored, bool) {
    stored = stored.empty() ? new_siblings : Without(std::move(stored), issue.ID);
    stored.push_back(issue.ID);
    return true;
  });
  return e ? e : last;
}

Error GanttLogic::MoveLeft(std::uint64_t project_id, std::uint64_t prev_id, std::uint64_t id,
                           const std::vector<std::uint64_t>& under_ids, std::uint64_t /*next_id*/) {
  if (prev_id == 0) return {};
  const Issue issue = LoadInProject(id, project_id);
  if (issue.ID == 0) return Error::Key("DataNotFound");
  const std::uint64_t m = issue.MasterID;
  if (m == 0) return {};
  const std::string kind = GroupKind(project_id);
  const std::uint64_t group = GroupOf(issue, kind);
  const std::uint64_t q = LoadInProject(m, project_id).MasterID;
  const IdList q_children = IdsOf(GetSubtasks(project_id, kind, group, q));
  const IdList own_children = IdsOf(GetSubtasks(project_id, kind, group, issue.ID));

  if (orm::Error e = SetParent(issue.ID, q)) return e;
  MoveChildCount(m, q);

  // Right after the former parent in the new parent's list.
  Error last = EditWeight(project_id, kind, group, q, [&](IdList& stored, bool) {
    IdList list = stored.empty() ? q_children : std::move(stored);
    std::uint64_t next = under_ids.empty() ? 0 : under_ids.front();
    if (auto at = std::find(list.begin(), list.end(), m); at != list.end() && at + 1 != list.end()) next = *(at + 1);
    stored = updateWeight(std::move(list), issue.ID, m, next);
    return true;
  });

  // The siblings below become the issue's last subtasks, in their order.
  IdList adopted;
  for (std::uint64_t u : under_ids) {
    adopted.push_back(u);
    const Issue sibling = LoadInProject(u, project_id);
    // An issue above the outdented one (or of another project) is not adopted.
    if (sibling.ID == 0 || IsSelfOrBelow(u, issue.ID)) continue;
    if (SetParent(u, issue.ID)) continue;
    MoveChildCount(sibling.MasterID, issue.ID);
  }
  Error e = EditWeight(project_id, kind, group, issue.ID, [&](IdList& stored, bool) {
    IdList list = own_children;
    if (!stored.empty()) {
      list.clear();
      for (std::uint64_t i : stored)
        if (!Contains(under_ids, i)) list.push_back(i);
    }
    list.insert(list.end(), adopted.begin(), adopted.end());
    stored = std::move(list);
    return true;
  });
  return e ? e : last;
}

}  // namespace morvane::service
