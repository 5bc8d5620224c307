// The assembled Gantt chart and the resource view.

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dao/gantt_dao.hpp"
#include "dao/project_dict_dao.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "service/dict_cache.hpp"
#include "service/gantt_order.hpp"
#include "service/issue_presenter.hpp"
#include "utils/datetime.hpp"
#include "utils/translate.hpp"
#include "web/context.hpp"

namespace morvane::service {
namespace {

using model::Issue;
using response::GanttTask;
using response::IssueSubtaskTree;

// Mondays to Fridays among the days [0, day) counted from 1970-01-01, a
// Thursday; negative for days before it.
std::int64_t WeekdaysBefore(std::int64_t day) {
  std::int64_t weeks = day / 7;
  std::int64_t rest = day % 7;
  // Division truncates toward zero, so day -1 gives week 0 and rest -1. The shift makes it week -1
  // and rest 6, and the result is -5 + 4 = -1, the one Wednesday before the epoch.
  if (rest < 0) {
    rest += 7;
    --weeks;
  }
  // Days 0..6 of a week starting on a Thursday: Thu, Fri, Sat, Sun, Mon, Tue, Wed.
  static constexpr std::int64_t kPrefix[8] = {0, 1, 2, 2, 2, 3, 4, 5};
  // Day 10, a Sunday, is week 1 and rest 3: 5 + 2 = 7 weekdays lie before it.
  return weeks * 5 + kPrefix[rest];
}

// The UTC day of a timestamp, rounded down. Second -1 belongs to day -1; plain division would put
// it on day 0 together with the first day of 1970.
std::int64_t DayOf(std::int64_t unix) {
  std::int64_t day = unix / 86400;
  if (unix % 86400 < 0) --day;
  return day;
}

// A date that is not set becomes the empty text.
std::string DateTimeText(const orm::DateTime& t) { return t.valid ? utils::TimeToDateTime(t.unix) : std::string(); }

// The header row of a sprint, module or milestone. Its id is negated, so group 7 becomes row -7
// and cannot meet the row of issue 7; GetIssuesByProject turns the sign back to find the group's
// issues.
template <class Group>
GanttTask GroupRow(const Group& g, const char* type) {
  GanttTask row;
  row.ID = -static_cast<std::int64_t>(g.ID);
  row.Label = g.Name;
  // A creator the dictionary does not know leaves the user info at its default.
  if (auto user = DictLookup<&response::DictMap::Users>(static_cast<std::uint64_t>(g.CreateBy))) row.UserInfo = *user;
  row.Start = g.StartDateTime;
  row.StartDateTime = g.StartDateTime;
  row.EndDateTime = g.EndDateTime;
  row.Status = static_cast<std::uint8_t>(g.Status);
  row.Type = type;
  return row;
}

GanttTask IssueRow(const response::IssueInfo& info) {
  GanttTask row;
  row.ID = static_cast<std::int64_t>(info.ID);
  row.Label = info.Summary;
  row.User = info.AssigneeUser.DisplayName;
  row.UserInfo = info.AssigneeUser;
  // The parent is the parent issue, not the negative id of the group row. A task's group shows in
  // its place in the list, after the group's row.
  row.ParentId = static_cast<std::int64_t>(info.MasterID);
  row.Start = DateTimeText(info.PlanStartDateTime);
  row.StartDateTime = row.Start;
  row.EndDateTime = DateTimeText(info.PlanDueDateTime);
  // The duration is counted from the dates themselves, so it is 0 when either one is missing,
  // while the texts above may still hold the other.
  row.Duration = GanttDuration(info.PlanStartDateTime, info.PlanDueDateTime);
  row.Percent = info.Progress;
  row.Progress = info.Progress;
  row.Type = "task";
  row.Issue = info;
  row.MileStoneInfo = info.MilestoneInfo;
  row.ModuleInfo = info.ModuleInfo;
  row.SprintInfo = info.SprintInfo;
  return row;
}

// The id of the issue's group for a kind, where a kind other than module and sprint reads the
// milestone. An id of 0 or below gives 0, which stands for no group.
std::uint64_t GroupField(const Issue& issue, const std::string& kind) {
  std::int64_t id = kind == "module" ? issue.ModuleID : kind == "sprint" ? issue.SprintID : issue.MilestoneID;
  return id > 0 ? static_cast<std::uint64_t>(id) : 0;
}

// The first saved order of these siblings, or null when there is none; master 0 asks for the order
// of the group's top issues. The pointer leads into `weights`, which must stay unchanged while it
// is used.
const model::ProjectGanttWeight* FindWeight(const std::vector<model::ProjectGanttWeight>& weights,
                                            const std::string& kind, std::uint64_t group, std::uint64_t master) {
  for (const auto& w : weights)
    if (w.GroupBy == kind && w.GroupByID == group && w.MasterID == master) return &w;
  return nullptr;
}

}  // namespace

// Counts the Mondays to Fridays from the start day up to, but not including, the due day, as the
// difference of two prefix counts. Friday to the next Monday gives 1, Monday to Friday of one week
// gives 4. A missing date, the same day or a due day before the start gives 0.
std::int64_t GanttDuration(const orm::DateTime& start, const orm::DateTime& due) {
  if (!start.valid || !due.valid) return 0;
  const std::int64_t from = DayOf(start.unix);
  const std::int64_t to = DayOf(due.unix);
  return to > from ? WeekdaysBefore(to) - WeekdaysBefore(from) : 0;
}

// ---------------------------------------------------------------- group rows

std::vector<GanttTask> GanttLogic::GetTasksBySprint(std::uint64_t project_id, std::uint64_t sprint_id) {
  std::vector<model::ProjectSprint> sprints;
  std::vector<GanttTask> rows;
  // A failed read looks to the caller like a project without sprints; the module and milestone
  // readers do the same.
  if (dao::GetProjectSprintDao().GetsByProjectID(project_id, sprints)) return rows;
  for (const auto& s : sprints) {
    // A sprint id of 0 switches the filter off, which GetTasksBySprints relies on.
    if (sprint_id && s.ID != sprint_id) continue;
    rows.push_back(GroupRow(s, "sprint"));
    rows.back().SprintInfo = s;
  }
  return rows;
}

std::vector<GanttTask> GanttLogic::GetTasksBySprints(std::uint64_t project_id) { return GetTasksBySprint(project_id, 0); }

std::vector<GanttTask> GanttLogic::GetTasksByModule(std::uint64_t project_id) {
  std::vector<model::ProjectModule> modules;
  std::vector<GanttTask> rows;
  if (dao::GetProjectModuleDao().GetsByProjectID(project_id, modules)) return rows;
  for (const auto& m : modules) {
    rows.push_back(GroupRow(m, "module"));
    rows.back().ModuleInfo = m;
  }
  return rows;
}

std::vector<GanttTask> GanttLogic::GetTasksByMilestone(std::uint64_t project_id) {
  std::vector<model::ProjectMilestone> milestones;
  std::vector<GanttTask> rows;
  if (dao::GetProjectMilestoneDao().GetsByProjectID(project_id, milestones)) return rows;
  for (const auto& m : milestones) {
    rows.push_back(GroupRow(m, "milestone"));
    rows.back().MileStoneInfo = m;
  }
  return rows;
}

// ---------------------------------------------------------------- trees

std::vector<IssueSubtaskTree> GanttLogic::orderIssue(const std::vector<std::uint64_t>& ids,
                                                     std::vector<IssueSubtaskTree> nodes) {
  // Nodes named by `ids` come first in that order, and the others follow in the order they had.
  // Ids 3, 9, 1, 3 over nodes 1, 2, 3 give 3, 1, 2: the unknown 9 and the second 3 are passed
  // over.
  if (ids.empty()) return nodes;
  std::unordered_map<std::uint64_t, std::size_t> at;
  // Walking backwards lets the first of several nodes with one id win the map entry; the others
  // are still added by the last loop.
  for (std::size_t i = nodes.size(); i-- > 0;) at[nodes[i].ID] = i;
  std::vector<bool> taken(nodes.size(), false);
  std::vector<IssueSubtaskTree> out;
  out.reserve(nodes.size());
  for (std::uint64_t id : ids) {
    auto it = at.find(id);
    if (it == at.end() || taken[it->second]) continue;
    // The mark keeps a node that was moved out from being moved a second time, here or in the last
    // loop.
    taken[it->second] = true;
    out.push_back(std::move(nodes[it->second]));
  }
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!taken[i]) out.push_back(std::move(nodes[i]));
  return out;
}

// Turns the tree into a flat list: 1 with child 2, whose child is 3, then 4 gives 1, 2, 3, 4. The
// pointers lead into `nodes`, so the tree must outlive the list and stay unchanged.
std::vector<const response::IssueInfo*> GanttLogic::FlattenIssues(const std::vector<IssueSubtaskTree>& nodes) {
  std::vector<const response::IssueInfo*> out;
  // Depth first, parents first, without recursion.
  std::vector<std::pair<const std::vector<IssueSubtaskTree>*, std::size_t>> stack{{&nodes, 0}};
  while (!stack.empty()) {
    auto& [list, at] = stack.back();
    if (at == list->size()) {
      stack.pop_back();
      continue;
    }
    // The position moves on before the push below, because growing the stack may invalidate `list`
    // and `at`. `node` refers to the tree and not to the stack, so it stays valid.
    const IssueSubtaskTree& node = (*list)[at++];
    out.push_back(&node);
    if (node.Children && !node.Children->empty()) stack.emplace_back(&*node.Children, 0);
  }
  return out;
}

std::vector<IssueSubtaskTree> GanttLogic::BuildIssueTreeBySubtask(const std::vector<Issue>& issues,
                                                                  const std::vector<model::ProjectGanttWeight>& weights,
                                                                  const std::string& group_by, std::uint64_t group_id,
                                                                  const IssueFormat& format) {
  // Each issue's node, and the children of each parent in the issues' order.
  std::vector<IssueSubtaskTree> nodes(issues.size());
  std::unordered_map<std::uint64_t, std::size_t> index;
  index.reserve(issues.size());
  for (std::size_t i = 0; i < issues.size(); ++i) {
    // The cast assigns only the issue part of the node; its children are set later by `build`.
    static_cast<response::IssueInfo&>(nodes[i]) = format.Format(issues[i]);
    index.emplace(issues[i].ID, i);
  }
  std::vector<std::vector<std::size_t>> children(issues.size());
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const std::uint64_t master = issues[i].MasterID;
    if (master == 0) {
      roots.push_back(i);
      continue;
    }
    // An issue whose parent is not in this group becomes neither a root nor a child, so it does
    // not appear in the result.
    auto parent = index.find(master);
    if (parent != index.end()) children[parent->second].push_back(i);
  }

  // A parent without an order row gets one, holding every id of the group.
  std::vector<std::uint64_t> group_ids;
  for (const auto& issue : issues) group_ids.push_back(issue.ID);
  std::unordered_set<std::uint64_t> created;
  // The saved order for the children of `master`. Without a row the answer is empty, and
  // orderIssue then keeps the children in the order of `issues`.
  auto sibling_order = [&](std::uint64_t master) -> std::vector<std::uint64_t> {
    if (const auto* row = FindWeight(weights, group_by, group_id, master)) return row->IssueIdArr.items();
    // `weights` does not learn of the new row, so `created` holds the insert to one per parent
    // within this call. The group's top level, master 0, gets no row here.
    if (master != 0 && created.insert(master).second) {
      model::ProjectGanttWeight row;
      row.ProjectID = issues.empty() ? 0 : static_cast<std::uint64_t>(issues.front().ProjectId);
      row.GroupBy = group_by;
      row.GroupByID = group_id;
      row.MasterID = master;
      // The ids of the whole group can stand in each row because orderIssue passes over those that
      // are not among the siblings.
      row.IssueIdArr = model::JsonUintArr(group_ids);
      dao::GetProjectGanttWeightDao().Insert(row);
    }
    return {};
  };

  // Builds the subtree of node i bottom-up. Only nodes reachable from a root
  // are built, so issues whose parent links form a cycle are never shown and
  // the walk ends; `visited` guards against a node reached twice.
  std::vector<bool> visited(issues.size(), false);
  // One open node of the walk and the position of the child to visit next; the node is finished
  // when that position reaches its number of children.
  struct Frame {
    std::size_t node;
    std::size_t next_child;
  };
  auto build = [&](std::size_t root) {
    std::vector<Frame> stack{{root, 0}};
    visited[root] = true;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& kids = children[f.node];
      if (f.next_child < kids.size()) {
        // `next_child` moves on before the push, which may invalidate `f`; the next round takes a
        // fresh reference from the top of the stack.
        const std::size_t child = kids[f.next_child++];
        if (!visited[child]) {
          visited[child] = true;
          stack.push_back({child, 0});
        }
        continue;
      }
      // All children built: attach them in their order.
      IssueSubtaskTree& node = nodes[f.node];
      if (!kids.empty()) {
        std::vector<IssueSubtaskTree> list;
        list.reserve(kids.size());
        // The children can be moved out now because their frames were finished first, so each
        // already carries its own subtree.
        for (std::size_t k : kids) list.push_back(std::move(nodes[k]));
        // Asked even for a single child, so that its parent also gets an order row; the sorting
        // itself needs at least two.
        const std::vector<std::uint64_t> order = sibling_order(node.ID);
        node.Children = list.size() >= 2 ? orderIssue(order, std::move(list)) : std::move(list);
      } else {
        // A leaf gets an empty list instead of none, so each built node has its children set.
        node.Children = std::vector<IssueSubtaskTree>{};
      }
      stack.pop_back();
    }
  };

  std::vector<IssueSubtaskTree> out;
  out.reserve(roots.size());
  for (std::size_t r : roots) {
    build(r);
    out.push_back(std::move(nodes[r]));
  }
  if (!out.empty()) {
    if (const auto* row = FindWeight(weights, group_by, group_id, 0))
      out = orderIssue(row->IssueIdArr.items(), std::move(out));
  }
  return out;
}

// ---------------------------------------------------------------- the chart

Error GanttLogic::GetIssuesByProject(const model::GanttQuery& query, std::vector<GanttTask>& out) {
  out.clear();
  if (query.ProjectID == 0) return Error::Text(utils::Translate("ParamError", *C));
  const std::uint64_t project_id = query.ProjectID;
  // A failure to set up the setting is logged and the chart is still built.
  model::ProjectGanttSetting setting = GetSetting(project_id);
  if (Error e = InitSetting(project_id, setting)) GlobalLogger->Error("InitSetting", {{"err", e.message()}});

  const std::string kind = query.GroupBy.empty() ? "sprint" : query.GroupBy;
  std::vector<GanttTask> groups;
  // A kind that is none of these three leaves `groups` empty, and so the chart. A sprint range
  // other than "project" shows the one sprint named, or all of them when its id is 0.
  if (kind == "module") groups = GetTasksByModule(project_id);
  else if (kind == "sprint" && query.Range == "project") groups = GetTasksBySprints(project_id);
  else if (kind == "sprint") groups = GetTasksBySprint(project_id, query.RangeSprintId);
  else if (kind == "milestone") groups = GetTasksByMilestone(project_id);

  std::vector<Issue> issues;
  if (Error e = getRows(query, issues))
    return Error::Text(utils::TranslateByTpl("ServerErrorWithMsg", {{"msg", e.message()}}, *C));

  IssueFormat format = GetIssueFormat(GetIssueCaller(*C));
  format.ReadAhead(issues);
  std::vector<model::ProjectGanttWeight> weights;
  // Without readable orders the issues stay in the order read.
  if (dao::GetProjectGanttWeightDao().GetByProjectID(project_id, weights)) weights.clear();

  // The issues of each group, in the order read.
  std::unordered_map<std::uint64_t, std::vector<Issue>> by_group;
  // An issue without a group of this kind is left out of the chart.
  for (auto& issue : issues)
    if (std::uint64_t g = GroupField(issue, kind)) by_group[g].push_back(std::move(issue));

  out.reserve(groups.size() + issues.size());
  for (auto& group : groups) {
    const std::uint64_t group_id = static_cast<std::uint64_t>(-group.ID);
    out.push_back(std::move(group));
    auto it = by_group.find(group_id);
    // A group without issues keeps its header row.
    if (it == by_group.end()) continue;
    // The trees need a name of their own: FlattenIssues returns pointers into them, which the loop
    // below reads.
    const auto trees = BuildIssueTreeBySubtask(it->second, weights, kind, group_id, format);
    for (const response::IssueInfo* info : FlattenIssues(trees)) out.push_back(IssueRow(*info));
  }
  return {};
}

// ---------------------------------------------------------------- resources

GanttResourceLogic GetGanttResourceLogic(web::Context& context, const model::GanttResourceQuery& query,
                                         const model::ProjectGanttSetting& setting) {
  GanttResourceLogic logic;
  // Only the address of the context is kept, so the context must outlive the returned object.
  logic.C = &context;
  // Taken by way of GanttLogic, so that both find the current user in the same manner.
  logic.CurrentUserId = GetGanttLogic(context).CurrentUserId;
  logic.Query = query;
  logic.Setting = setting;
  logic.WorkDayInWeekArr = setting.WorkDayInWeek.items();
  logic.HolidaysArr = setting.Holidays.items();
  logic.ExtraWorkDatesArr = setting.ExtraWorkDates.items();
  return logic;
}

Error GanttResourceLogic::GetResources(std::vector<response::GanttResource>& out) {
  out.clear();
  if (Query.ProjectID == 0) return Error::Text(utils::Translate("ParamError", *C));
  orm::From<Issue> q(*GlobalDB);
  q.Where("project_id = ?", Query.ProjectID);
  // With a range other than "sprint" the query covers the whole project.
  if (Query.Range == "sprint") q.Where("sprint_id = ?", Query.RangeSprintId);
  std::vector<Issue> issues;
  if (orm::Error e = q.Order("start_date_time asc").Order("id desc").Find(issues))
    return Error::Text(utils::TranslateByTpl("ServerErrorWithMsg", {{"msg", e.message()}}, *C));
  // Nothing computes working amounts or fees per resource: no entries.
  return {};
}

}  // namespace morvane::service
