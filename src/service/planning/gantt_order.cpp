#include "service/planning/gantt_order.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "dao/cache.hpp"
#include "dao/gantt_dao.hpp"
#include "dao/issue.hpp"
#include "dao/user_pref_dao.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "service/issue/issue_link.hpp"
#include "service/issue/issue_rows.hpp"
#include "service/planning/gantt_order_list.hpp"
#include "utils/convert.hpp"

namespace morvane::service {
namespace {

using model::Issue;
using model::ProjectGanttWeight;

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

bool InProject(const Issue& issue, std::uint64_t project_id) {
  return issue.ID != 0 && issue.ProjectId > 0 && static_cast<std::uint64_t>(issue.ProjectId) == project_id;
}

// ---- the pieces of a move, within its transaction

// The issue of the project with the id; the zero record when there is none.
Issue ReadIn(orm::Session& s, std::uint64_t id, std::uint64_t project_id) {
  Issue issue;
  if (id == 0 || ReadIssueById(s, id, issue) || !InProject(issue, project_id)) return Issue{};
  return issue;
}

// The children of `master_id` in the group (any group when `group_id` is 0 or
// the kind is none of the three), by planned start, then id.
IdList SubtasksIn(orm::Session& s, std::uint64_t project_id, const std::string& kind, std::uint64_t group_id,
                  std::uint64_t master_id) {
  std::vector<Issue> out;
  if (ReadSubtasksInGroup(s, project_id, master_id, GanttLogic::GroupColumn(kind), group_id, out)) out.clear();
  return IdsOf(out);
}

// Every issue below `id` in the project, parents first; a cycle of parent
// links ends the walk.
IdList DescendantsIn(orm::Session& s, std::uint64_t project_id, std::uint64_t id) {
  IdList out;
  std::unordered_set<std::uint64_t> seen{id};
  IdList level{id};
  for (int depth = 0; !level.empty() && depth < kIssueParentDepthLimit; ++depth) {
    std::vector<Issue> children;
    if (ReadChildrenOf(s, project_id, level, children)) break;
    level.clear();
    for (const Issue& child : children)
      if (seen.insert(child.ID).second) {
        out.push_back(child.ID);
        level.push_back(child.ID);
      }
  }
  return out;
}

orm::Error SetParentIn(orm::Session& s, std::uint64_t id, std::uint64_t parent) {
  return UpdateIssueColumns(s, id, {{"master_id", parent}});
}

// One subtask fewer for `from`, one more for `to`.
orm::Error MoveChildCountIn(orm::Session& s, std::uint64_t from, std::uint64_t to) {
  if (orm::Error e = MoveChildCount(s, from, -1)) return e;
  return MoveChildCount(s, to, 1);
}

orm::Error EditWeightIn(orm::Session& s, std::uint64_t project_id, const std::string& kind, std::uint64_t group_id,
                        std::uint64_t master_id, const OrderListEdit& edit) {
  orm::Error e = EditOrderListIn<ProjectGanttWeight>(s, WeightKey(project_id, kind, group_id, master_id), edit);
  if (e)
    GlobalLogger->Error("daoWeightObj.UpdateByMap err:" + e.message(),
                        {{"projectId", project_id}, {"groupBy", kind}, {"groupById", group_id}, {"masterId", master_id}});
  return e;
}

// The same in a transaction of its own.
orm::Error EditWeight(std::uint64_t project_id, const std::string& kind, std::uint64_t group_id,
                      std::uint64_t master_id, const OrderListEdit& edit) {
  orm::Error e = EditOrderList<ProjectGanttWeight>(WeightKey(project_id, kind, group_id, master_id),
                                                   WeightCacheKey(project_id), edit);
  if (e)
    GlobalLogger->Error("daoWeightObj.UpdateByMap err:" + e.message(),
                        {{"projectId", project_id}, {"groupBy", kind}, {"groupById", group_id}, {"masterId", master_id}});
  return e;
}

// Writes `list` as the whole list.
orm::Error SetWeightIn(orm::Session& s, std::uint64_t project_id, const std::string& kind, std::uint64_t group_id,
                       std::uint64_t master_id, const IdList& list) {
  return EditWeightIn(s, project_id, kind, group_id, master_id, [&](IdList& stored, bool) {
    stored = list;
    return true;
  });
}

// Places `id` in the stored list (or in `fallback` when the row holds no ids).
orm::Error PlaceIn(orm::Session& s, std::uint64_t project_id, const std::string& kind, std::uint64_t group_id,
                   std::uint64_t master_id, std::uint64_t id, std::uint64_t prev_id, std::uint64_t next_id,
                   const IdList& fallback) {
  return EditWeightIn(s, project_id, kind, group_id, master_id, [&](IdList& stored, bool) {
    IdList siblings = stored.empty() ? fallback : Without(std::move(stored), id);
    stored = GanttLogic::updateWeight(std::move(siblings), id, prev_id, next_id);
    return true;
  });
}

// Whether `parent` may become the parent of `child`; 0 always may.
bool ParentAllowed(orm::Session& s, const Issue& child, std::uint64_t parent) {
  return parent == 0 || !CheckIssueParent(s, child, parent);
}

// A move's steps in one transaction (run again when the database breaks a
// deadlock). `step` refuses by setting the refusal and returning an error;
// the project's order lists leave the read cache after a commit.
using MoveStep = std::function<orm::Error(orm::Session&, Error& refusal)>;

Error RunMove(std::uint64_t project_id, const MoveStep& step) {
  Error refusal;
  orm::Error e = IssueWriteTransaction({"issue", dao::GetTableNameByStruct<ProjectGanttWeight>()},
                                       [&](orm::Session& s) -> orm::Error {
                                         refusal = {};
                                         orm::Error failed = step(s, refusal);
                                         if (refusal) return orm::Error::Refused("refused");
                                         return failed;
                                       });
  if (refusal) return refusal;
  if (e) return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  DropOrderListCache<ProjectGanttWeight>(WeightCacheKey(project_id));
  return {};
}

orm::Error Refuse(Error& refusal, const char* key) {
  refusal = Error::Key(key);
  return orm::Error::Refused(key);
}

}  // namespace

std::string GanttLogic::GroupColumn(const std::string& kind) {
  if (kind == "module") return "module_id";
  if (kind == "sprint") return "sprint_id";
  if (kind == "milestone") return "milestone_id";
  return "";
}

// ---------------------------------------------------------------- request

GanttLogic::GanttLogic(Caller c) : caller(std::move(c)) {}

GanttLogic GetGanttLogic(const Caller& caller) { return GanttLogic(caller); }

std::string GanttLogic::GroupKind(std::uint64_t project_id) {
  std::string kind = GetUserSetting(caller.user_id, project_id).GroupBy;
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
  model::ProjectGanttSetting stored = GetSetting(project_id);
  if (stored.ID == 0)
    if (Error e = InitSetting(project_id, stored)) return e;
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
  // A range of the whole project names no sprint, as in a later change.
  setting.RangeSprintId = setting.Range == "project" ? 0 : query.RangeSprintId;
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
  return ReadProjectIssues(*GlobalDB, query.ProjectID,
                           query.Range == "sprint" ? std::optional<std::uint64_t>(query.RangeSprintId) : std::nullopt,
                           "plan_start_date_time asc", "id asc", out);
}

std::vector<Issue> GanttLogic::GetSubtasks(std::uint64_t project_id, const std::string& group_by,
                                           std::uint64_t group_id, std::uint64_t master_id) {
  std::vector<Issue> out;
  if (ReadSubtasksInGroup(*GlobalDB, project_id, master_id, GroupColumn(group_by), group_id, out)) out.clear();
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
  const std::string column = GroupColumn(kind);
  return RunMove(project_id, [&](orm::Session& s, Error& refusal) -> orm::Error {
    Issue moved;
    if (orm::Error e = LockIssue(s, move.ID, moved); e && !e.IsNotFound()) return e;
    if (!InProject(moved, project_id)) return Refuse(refusal, "DataNotFound");
    const std::uint64_t m = moved.MasterID;
    const Issue above = ReadIn(s, move.TargetAboveID, project_id);
    const Issue under = ReadIn(s, move.TargetUnderID, project_id);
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

    std::uint64_t parent = chosen == Case::kFirstChild ? above.ID : chosen == Case::kChildOfCommon ? above.MasterID : m;
    std::uint64_t group = column.empty() ? 0 : GroupOf(moved, kind);
    if (move.TargetGroupId && !column.empty()) {
      group = move.TargetGroupId;
      // A parent that stays in its group is left, as the issue would not be
      // shown under it: the issue goes last among the group's top rows.
      const Issue parent_row = ReadIn(s, parent, project_id);
      if (parent != 0 && GroupOf(parent_row, kind) != group) {
        parent = 0;
        chosen = Case::kNone;
      }
    }
    // No issue becomes its own ancestor, nor the child of another project's.
    if (parent != m && !ParentAllowed(s, moved, parent)) return Refuse(refusal, "ParamError");

    if (move.TargetGroupId && !column.empty()) {
      IdList carried = DescendantsIn(s, project_id, moved.ID);
      carried.insert(carried.begin(), moved.ID);
      if (orm::Error e = UpdateIssuesColumns(s, carried, {{column, group}})) return e;
    }
    if (parent != m) {
      if (orm::Error e = SetParentIn(s, moved.ID, parent)) return e;
      if (orm::Error e = MoveChildCountIn(s, m, parent)) return e;
      // The old parent's list without the issue.
      if (orm::Error e = SetWeightIn(s, project_id, kind, GroupOf(moved, kind), m,
                                     Without(SubtasksIn(s, project_id, kind, GroupOf(moved, kind), m), moved.ID)))
        return e;
    }

    auto siblings_of = [&](std::uint64_t master) {
      return Without(SubtasksIn(s, project_id, kind, group, master), moved.ID);
    };
    switch (chosen) {
      case Case::kNone:
        if (parent == m) return {};
        return EditWeightIn(s, project_id, kind, group, parent, [&](IdList& stored, bool) {
          if (stored.empty()) stored = siblings_of(parent);
          AppendOnce(stored, moved.ID);
          return true;
        });
      case Case::kBetween:
        return PlaceIn(s, project_id, kind, group, m, moved.ID, above.ID, under.ID, siblings_of(m));
      case Case::kFirst:
        return PlaceIn(s, project_id, kind, group, m, moved.ID, 0, under.ID, siblings_of(m));
      case Case::kLast:
        return PlaceIn(s, project_id, kind, group, m, moved.ID, above.ID, 0, siblings_of(m));
      case Case::kBeforeUnder: {
        // The place right before `under` in the siblings list as it is stored.
        const IdList fallback = siblings_of(m);
        return EditWeightIn(s, project_id, kind, group, m, [&](IdList& stored, bool) {
          IdList siblings = stored.empty() ? fallback : Without(std::move(stored), moved.ID);
          std::uint64_t prev = above.ID;
          if (auto at = std::find(siblings.begin(), siblings.end(), under.ID); at != siblings.end())
            prev = at == siblings.begin() ? 0 : *(at - 1);
          stored = updateWeight(std::move(siblings), moved.ID, prev, under.ID);
          return true;
        });
      }
      case Case::kFirstChild: {
        IdList list{moved.ID};
        for (std::uint64_t id : siblings_of(above.ID)) list.push_back(id);
        return SetWeightIn(s, project_id, kind, group, above.ID, list);
      }
      case Case::kChildOfCommon:
        return PlaceIn(s, project_id, kind, group, parent, moved.ID, above.ID, under.ID, siblings_of(parent));
    }
    return {};
  });
}

// ---------------------------------------------------------------- indent and outdent

Error GanttLogic::MoveRight(std::uint64_t project_id, std::uint64_t prev_id, const std::vector<std::uint64_t>& above_ids,
                            std::uint64_t id, std::uint64_t /*next_id*/) {
  if (prev_id == 0 || above_ids.empty()) return {};
  const std::string kind = GroupKind(project_id);
  return RunMove(project_id, [&](orm::Session& s, Error& refusal) -> orm::Error {
    Issue issue;
    if (orm::Error e = LockIssue(s, id, issue); e && !e.IsNotFound()) return e;
    if (!InProject(issue, project_id)) return Refuse(refusal, "DataNotFound");
    const std::uint64_t group = GroupOf(issue, kind);
    const std::uint64_t m = issue.MasterID;
    // The new parent: the nearest sibling above, when it is an issue of the project.
    const std::uint64_t p = ReadIn(s, above_ids.back(), project_id).ID;
    if (p == m) return {};
    if (!ParentAllowed(s, issue, p)) return Refuse(refusal, "ParamError");

    const IdList old_siblings = SubtasksIn(s, project_id, kind, group, m);
    const IdList new_siblings = Without(SubtasksIn(s, project_id, kind, group, p), issue.ID);
    if (orm::Error e = SetParentIn(s, issue.ID, p)) return e;
    if (orm::Error e = MoveChildCountIn(s, m, p)) return e;
    if (orm::Error e = EditWeightIn(s, project_id, kind, group, m, [&](IdList& stored, bool) {
          stored = stored.empty() ? Without(old_siblings, issue.ID) : Without(std::move(stored), issue.ID);
          return true;
        }))
      return e;
    return EditWeightIn(s, project_id, kind, group, p, [&](IdList& stored, bool) {
      stored = stored.empty() ? new_siblings : Without(std::move(stored), issue.ID);
      stored.push_back(issue.ID);
      return true;
    });
  });
}

Error GanttLogic::MoveLeft(std::uint64_t project_id, std::uint64_t prev_id, std::uint64_t id,
                           const std::vector<std::uint64_t>& under_ids, std::uint64_t /*next_id*/) {
  if (prev_id == 0) return {};
  const std::string kind = GroupKind(project_id);
  return RunMove(project_id, [&](orm::Session& s, Error& refusal) -> orm::Error {
    Issue issue;
    if (orm::Error e = LockIssue(s, id, issue); e && !e.IsNotFound()) return e;
    if (!InProject(issue, project_id)) return Refuse(refusal, "DataNotFound");
    const std::uint64_t m = issue.MasterID;
    if (m == 0) return {};
    const std::uint64_t group = GroupOf(issue, kind);
    const std::uint64_t q = ReadIn(s, m, project_id).MasterID;
    const IdList q_children = SubtasksIn(s, project_id, kind, group, q);
    const IdList own_children = SubtasksIn(s, project_id, kind, group, issue.ID);

    if (orm::Error e = SetParentIn(s, issue.ID, q)) return e;
    if (orm::Error e = MoveChildCountIn(s, m, q)) return e;
    // Right after the former parent in the new parent's list.
    if (orm::Error e = EditWeightIn(s, project_id, kind, group, q, [&](IdList& stored, bool) {
          IdList list = stored.empty() ? q_children : std::move(stored);
          std::uint64_t next = under_ids.empty() ? 0 : under_ids.front();
          if (auto at = std::find(list.begin(), list.end(), m); at != list.end() && at + 1 != list.end())
            next = *(at + 1);
          stored = updateWeight(std::move(list), issue.ID, m, next);
          return true;
        }))
      return e;

    // The siblings below become the issue's last subtasks, in their order.
    IdList adopted;
    for (std::uint64_t u : under_ids) {
      const Issue sibling = ReadIn(s, u, project_id);
      // An issue of another project, or one the issue lies below, is not adopted.
      if (sibling.ID == 0 || sibling.ID == issue.ID || !ParentAllowed(s, sibling, issue.ID)) continue;
      if (orm::Error e = SetParentIn(s, u, issue.ID)) return e;
      if (orm::Error e = MoveChildCountIn(s, sibling.MasterID, issue.ID)) return e;
      adopted.push_back(u);
    }
    return EditWeightIn(s, project_id, kind, group, issue.ID, [&](IdList& stored, bool) {
      IdList list = own_children;
      if (!stored.empty()) {
        list.clear();
        for (std::uint64_t i : stored)
          if (!Contains(under_ids, i)) list.push_back(i);
      }
      for (std::uint64_t a : adopted)
        if (!Contains(list, a)) list.push_back(a);
      stored = std::move(list);
      return true;
    });
  });
}

}  // namespace morvane::service
