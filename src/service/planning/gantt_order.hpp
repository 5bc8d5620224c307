#pragma once

// The Gantt chart of a project, bound to one request: the project's and the
// user's Gantt settings, the assembled chart (group rows, each followed by its
// issues as trees), the stored sibling orders with the placement of new
// issues and the moves of an issue between two others (which may change its
// group and its parent), indent and outdent, and the resource view.
//
// Sibling orders are ordering rows per (project, grouping kind, group,
// parent); a list may hold ids that are not children of that parent and may
// lack some children, which then follow the listed ones. Each move is one
// transaction: no move makes an issue its own ancestor or the child of an
// issue of another project, and an issue moved into another group takes its
// subtasks along and leaves a parent that stays behind, so that a parent is
// always shown before its children. Errors carry translation keys.

#include <cstdint>
#include <string>
#include <vector>

#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/request/planning.hpp"
#include "records/response/issue.hpp"
#include "records/response/project.hpp"
#include "records/user.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

class IssueFormat;

class GanttLogic {
 public:
  explicit GanttLogic(Caller caller);

  // ---- settings

  // The project's setting; the empty record (ID 0) when there is none.
  model::ProjectGanttSetting GetSetting(std::uint64_t project_id);
  // Creates the project's setting with its defaults unless `setting` has an
  // id; `setting` then holds the new row.
  Error InitSetting(std::uint64_t project_id, model::ProjectGanttSetting& setting);
  // Writes the non-empty fields of `setting` on the project's row, which is
  // made with its defaults first when the project has none.
  Error UpdateSetting(std::uint64_t project_id, const model::ProjectGanttSetting& setting);
  // The user's setting in the project; the empty record when there is none.
  model::UserGanttSetting GetUserSetting(std::uint64_t user_id, std::uint64_t project_id);
  // Creates the user's setting from the query ("sprint" and "project" for an
  // empty grouping and range).
  Error InitUserSetting(std::uint64_t user_id, const model::GanttQuery& query);
  // Takes the query's choices into the setting and stores it; never fails
  // once the query names a project.
  Error UpdateUserSetting(model::UserGanttSetting& setting, const model::GanttQuery& query);

  // ---- the chart

  Error GetIssuesByProject(const model::GanttQuery& query, std::vector<response::GanttTask>& out);
  // The project's issues (of the range sprint for the range "sprint"), by
  // planned start, then id.
  Error getRows(const model::GanttQuery& query, std::vector<model::Issue>& out);
  std::vector<response::GanttTask> GetTasksBySprint(std::uint64_t project_id, std::uint64_t sprint_id);
  std::vector<response::GanttTask> GetTasksBySprints(std::uint64_t project_id);
  std::vector<response::GanttTask> GetTasksByModule(std::uint64_t project_id);
  std::vector<response::GanttTask> GetTasksByMilestone(std::uint64_t project_id);
  // The trees of one group's issues, each parent's children in the order of
  // its stored list; a parent without a list gets one (once per call).
  std::vector<response::IssueSubtaskTree> BuildIssueTreeBySubtask(
      const std::vector<model::Issue>& issues, const std::vector<model::ProjectGanttWeight>& weights,
      const std::string& group_by, std::uint64_t group_id, const IssueFormat& format);
  static std::vector<response::IssueSubtaskTree> orderIssue(const std::vector<std::uint64_t>& ids,
                                                            std::vector<response::IssueSubtaskTree> nodes);
  static std::vector<const response::IssueInfo*> FlattenIssues(const std::vector<response::IssueSubtaskTree>& nodes);

  // ---- sibling orders and moves

  // Places `id` in the list: first when `prev_id` is 0 (then `next_id` is
  // appended when the list lacks it), last when `next_id` is 0, else right
  // after `prev_id`; when the list lacks `prev_id` the id keeps its place
  // (or is appended when it was not listed), so that no issue drops out.
  static std::vector<std::uint64_t> updateWeight(std::vector<std::uint64_t> list, std::uint64_t id,
                                                 std::uint64_t prev_id, std::uint64_t next_id);
  // A new issue `new_id` placed first in the list of (project, kind, group,
  // master), which is made [new, base] when missing.
  Error UpdateAddAboveWeight(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                             std::uint64_t master_id, std::uint64_t base_id, std::uint64_t new_id);
  // A new issue placed right after `base_id` (last when `next_id` is 0); a
  // missing list is made [base, new] or [base, new, next].
  Error UpdateAddUnderWeight(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                             std::uint64_t master_id, std::uint64_t base_id, std::uint64_t next_id,
                             std::uint64_t new_id);
  // The children of `master_id` in the group (any group when `group_id` is 0
  // or the kind is none of the three), by planned start, then id.
  std::vector<model::Issue> GetSubtasks(std::uint64_t project_id, const std::string& group_by,
                                        std::uint64_t group_id, std::uint64_t master_id);
  // Writes `list` as the whole list of (project, kind, group, master).
  Error updateDbWeight(const std::vector<std::uint64_t>& list, std::uint64_t project_id, const std::string& group_by,
                       std::uint64_t group_id, std::uint64_t master_id);
  // Places `id` (updateWeight) in the stored list of (project, kind, group,
  // master), or in `list` when that row holds no ids, and writes the result.
  Error replaceDbWeight(std::uint64_t id, std::uint64_t prev_id, std::uint64_t next_id,
                        const std::vector<std::uint64_t>& list, std::uint64_t project_id, std::uint64_t group_id,
                        const std::string& group_by, std::uint64_t master_id);
  // The descendants of `id` among `issues`, depth first, parents first; ends
  // on parent links that form a cycle.
  static std::vector<std::uint64_t> getTreeNodeSubtaskIdArr(const std::vector<model::Issue>& issues,
                                                            std::uint64_t id);
  // Moves the issue to the drop position between `TargetAboveID` and
  // `TargetUnderID`, into `TargetGroupId` when it is not 0. A move that would
  // make the issue its own ancestor is refused with "ParamError".
  Error MoveTo(const model::GanttMoveTo& move);
  // The group kinds' issue column ("sprint_id", "module_id", "milestone_id"),
  // empty for any other kind.
  static std::string GroupColumn(const std::string& kind);

  // ---- indent and outdent

  Error MoveRight(std::uint64_t project_id, std::uint64_t prev_id, const std::vector<std::uint64_t>& above_ids,
                  std::uint64_t id, std::uint64_t next_id);
  Error MoveLeft(std::uint64_t project_id, std::uint64_t prev_id, std::uint64_t id,
                 const std::vector<std::uint64_t>& under_ids, std::uint64_t next_id);

  // The grouping kind of the current user in the project ("sprint" when empty).
  std::string GroupKind(std::uint64_t project_id);

  Caller caller;
};

GanttLogic GetGanttLogic(const Caller& caller);

// The resource view of a project's chart.
class GanttResourceLogic {
 public:
  Error GetResources(std::vector<response::GanttResource>& out);

  Caller caller;
  model::GanttResourceQuery Query;
  model::ProjectGanttSetting Setting;
  std::uint64_t ProjectID = 0;
  std::vector<std::uint64_t> WorkDayInWeekArr;
  std::vector<std::string> HolidaysArr;
  std::vector<std::string> ExtraWorkDatesArr;
};

GanttResourceLogic GetGanttResourceLogic(const Caller& caller, const model::GanttResourceQuery& query,
                                         const model::ProjectGanttSetting& setting);

// The working days (Monday to Friday) from the start date up to, not
// including, the due date; 0 when either is unset or the due date is not
// later. Constant time.
std::int64_t GanttDuration(const orm::DateTime& start, const orm::DateTime& due);

}  // namespace morvane::service
