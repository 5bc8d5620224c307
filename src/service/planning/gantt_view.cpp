// The assembled Gantt chart and the resource view.

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dao/gantt_dao.hpp"
#include "dao/project_dict_dao.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/planning/gantt_order.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_rows.hpp"
#include "utils/datetime.hpp"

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
  if (rest < 0) {
    rest += 7;
    --weeks;
  }
  // Days 0..6 of a week starting on a Thursday: Thu, Fri, Sat, Sun, Mon, Tue, Wed.
  static constexpr std::int64_t kPrefix[8] = {0, 1, 2, 2, 2, 3, 4, 5};
  return weeks * 5 + kPrefix[rest];
}

std::int64_t DayOf(std::int64_t unix) {
  std::int64_t day = unix / 86400;
  if (unix % 86400 < 0) --day;
  return day;
}

std::string DateTimeText(const orm::DateTime& t) { return t.valid ? utils::TimeToDateTime(t.unix) : std::string(); }

template <class Group>
GanttTask GroupRow(const Group& g, const char* type) {
  GanttTask row;
  row.ID = -static_cast<std::int64_t>(g.ID);
  row.Label = g.Name;
  if (auto user = DictLookup<&response::DictMap::Users>(static_cast<std::uint64_t>(g.CreateBy))) row.UserInfo = *user;
  row.Start = g.StartDateTime;
  row.StartDateTime = g.StartDateTime;
  row.EndDateTime = g.EndDateTime;
  row.Status = static_cast<std::uint8_t>(g.Status);
  row.Type = type;
  return row;
}

// Fills the row of the issue formatted into it.
void FillIssueRow(GanttTask& row) {
  const response::IssueInfo& info = row.Issue;
  row.ID = static_cast<std::int64_t>(info.ID);
  row.Label = info.Summary;
  row.User = info.AssigneeUser->DisplayName;
  row.UserInfo = info.AssigneeUser;
  row.ParentId = static_cast<std::int64_t>(info.MasterID);
  row.Start = DateTimeText(info.PlanStartDateTime);
  row.StartDateTime = row.Start;
  row.EndDateTime = DateTimeText(info.PlanDueDateTime);
  row.Duration = GanttDuration(info.PlanStartDateTime, info.PlanDueDateTime);
  row.Percent = info.Progress;
  row.Progress = info.Progress;
  row.Type = "task";
  row.MileStoneInfo = info.MilestoneInfo;
  row.ModuleInfo = info.ModuleInfo;
  row.SprintInfo = info.SprintInfo;
}

std::uint64_t GroupField(const Issue& issue, const std::string& kind) {
  std::int64_t id = kind == "module" ? issue.ModuleID : kind == "sprint" ? issue.SprintID : issue.MilestoneID;
  return id > 0 ? static_cast<std::uint64_t>(id) : 0;
}

// The order rows of one group by parent (the first row of each parent).
std::unordered_map<std::uint64_t, const model::ProjectGanttWeight*> GroupWeights(
    const std::vector<model::ProjectGanttWeight>& weights, const std::string& kind, std::uint64_t group) {
  std::unordered_map<std::uint64_t, const model::ProjectGanttWeight*> out;
  for (const auto& w : weights)
    if (w.GroupByID == group && w.GroupBy == kind) out.emplace(w.MasterID, &w);
  return out;
}

}  // namespace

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
  if (dao::GetProjectSprintDao().GetsByProjectID(project_id, sprints)) return rows;
  for (const auto& s : sprints) {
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

namespace {

// The positions 0..n-1 in the order of an id list: first, for each id of the
// list, the first position with that id; then the positions it does not
// name, in their order.
template <class IdOf>
std::vector<std::size_t> OrderPositions(const std::vector<std::uint64_t>& ids, std::size_t n, IdOf id_of) {
  std::vector<std::size_t> out;
  out.reserve(n);
  if (ids.empty()) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  // Few positions (the children of one parent, mostly) are looked up in a
  // small array, against a list that may hold every id of its group.
  constexpr std::size_t kFew = 16;
  if (n <= kFew) {
    std::uint64_t own[kFew];
    bool taken[kFew] = {};
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < n; ++i) {
      own[i] = id_of(i);
      if (std::find(own, own + i, own[i]) == own + i) ++distinct;
    }
    for (std::uint64_t id : ids) {
      if (out.size() == distinct) break;
      const std::size_t first = static_cast<std::size_t>(std::find(own, own + n, id) - own);
      if (first == n || taken[first]) continue;
      taken[first] = true;
      out.push_back(first);
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!taken[i]) out.push_back(i);
    return out;
  }
  std::unordered_map<std::uint64_t, std::size_t> at;
  for (std::size_t i = n; i-- > 0;) at[id_of(i)] = i;
  std::vector<bool> taken(n, false);
  // A stored list may hold every id of its group: the walk ends once each
  // position is placed.
  for (std::uint64_t id : ids) {
    if (out.size() == at.size()) break;
    auto it = at.find(id);
    if (it == at.end() || taken[it->second]) continue;
    taken[it->second] = true;
    out.push_back(it->second);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!taken[i]) out.push_back(i);
  return out;
}

// The trees of one group's issues as positions in the list of issues: the
// roots and each issue's children, in the order read until the stored orders
// are applied.
struct GroupTree {
  std::vector<std::size_t> roots;
  std::vector<std::vector<std::size_t>> children;
};

// A group's issues: the rows themselves, or the rows of a larger list that
// belong to the group.
const Issue& RowAt(const std::vector<Issue>& issues, std::size_t i) { return issues[i]; }
const Issue& RowAt(const std::vector<Issue*>& issues, std::size_t i) { return *issues[i]; }

template <class Rows>
GroupTree GroupShape(const Rows& issues) {
  GroupTree tree;
  tree.children.resize(issues.size());
  // The positions by id, sorted (a repeated id at its first position).
  std::vector<std::pair<std::uint64_t, std::size_t>> index;
  index.reserve(issues.size());
  for (std::size_t i = 0; i < issues.size(); ++i) index.emplace_back(RowAt(issues, i).ID, i);
  std::sort(index.begin(), index.end());
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const std::uint64_t master = RowAt(issues, i).MasterID;
    if (master == 0) {
      tree.roots.push_back(i);
    } else if (auto parent = std::lower_bound(index.begin(), index.end(), std::make_pair(master, std::size_t{0}));
               parent != index.end() && parent->first == master) {
      tree.children[parent->second].push_back(i);
    }
  }
  return tree;
}

// What the ordering rows of a group tell of one parent (0 for the roots):
// whether it has a row, and the row's list where it was read (the list of a
// parent with fewer than two children orders nothing and need not be).
struct StoredOrder {
  bool stored = false;
  const std::vector<std::uint64_t>* ids = nullptr;
};

// Puts each parent's children, and the roots, in the order of their stored
// lists. A parent without an ordering row gets one, holding every id of the
// group.
template <class Rows, class OrderOf>
void ApplyOrders(GroupTree& tree, const Rows& issues, const std::string& group_by, std::uint64_t group_id,
                 OrderOf order_of) {
  auto reorder = [&](std::vector<std::size_t>& list, const std::vector<std::uint64_t>& ids) {
    std::vector<std::size_t> out;
    out.reserve(list.size());
    for (std::size_t at : OrderPositions(ids, list.size(), [&](std::size_t k) { return RowAt(issues, list[k]).ID; }))
      out.push_back(list[at]);
    list = std::move(out);
  };
  std::optional<model::JsonUintArr> group_ids;
  // Parents first, each one's children as ordered, so that the rows made
  // follow the display order of their parents.
  std::vector<std::size_t> stack(tree.roots.rbegin(), tree.roots.rend());
  std::vector<bool> seen(issues.size(), false);
  while (!stack.empty()) {
    const std::size_t node = stack.back();
    stack.pop_back();
    if (seen[node]) continue;
    seen[node] = true;
    auto& kids = tree.children[node];
    if (kids.empty()) continue;
    const Issue& parent = RowAt(issues, node);
    const StoredOrder order = order_of(parent.ID);
    if (order.stored) {
      if (kids.size() >= 2 && order.ids) reorder(kids, *order.ids);
    } else {
      if (!group_ids) {
        std::vector<std::uint64_t> ids;
        ids.reserve(issues.size());
        for (std::size_t i = 0; i < issues.size(); ++i) ids.push_back(RowAt(issues, i).ID);
        group_ids.emplace(std::move(ids));
      }
      model::ProjectGanttWeight row;
      row.ProjectID = static_cast<std::uint64_t>(parent.ProjectId);
      row.GroupBy = group_by;
      row.GroupByID = group_id;
      row.MasterID = parent.ID;
      row.IssueIdArr = *group_ids;
      dao::GetProjectGanttWeightDao().Insert(row);
    }
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  if (tree.roots.size() >= 2) {
    const StoredOrder order = order_of(0);
    if (order.stored && order.ids) reorder(tree.roots, *order.ids);
  }
}

GroupTree BuildGroupTree(const std::vector<Issue>& issues, const std::vector<model::ProjectGanttWeight>& weights,
                         const std::string& group_by, std::uint64_t group_id) {
  GroupTree tree = GroupShape(issues);
  const auto rows = GroupWeights(weights, group_by, group_id);
  ApplyOrders(tree, issues, group_by, group_id, [&](std::uint64_t master) {
    auto it = rows.find(master);
    return it == rows.end() ? StoredOrder{} : StoredOrder{true, &it->second->IssueIdArr.items()};
  });
  return tree;
}

// The positions in display order: depth first, parents first.
std::vector<std::size_t> Flatten(const GroupTree& tree) {
  std::vector<std::size_t> out;
  std::vector<std::size_t> stack(tree.roots.rbegin(), tree.roots.rend());
  std::vector<bool> seen(tree.children.size(), false);
  while (!stack.empty()) {
    const std::size_t node = stack.back();
    stack.pop_back();
    if (seen[node]) continue;
    seen[node] = true;
    out.push_back(node);
    const auto& kids = tree.children[node];
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

}  // namespace

std::vector<IssueSubtaskTree> GanttLogic::orderIssue(const std::vector<std::uint64_t>& ids,
                                                     std::vector<IssueSubtaskTree> nodes) {
  std::vector<IssueSubtaskTree> out;
  out.reserve(nodes.size());
  for (std::size_t at : OrderPositions(ids, nodes.size(), [&](std::size_t k) { return nodes[k].ID; }))
    out.push_back(std::move(nodes[at]));
  return out;
}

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
  const GroupTree tree = BuildGroupTree(issues, weights, group_by, group_id);
  // Nodes are built children first (reverse display order), so that each
  // parent takes its finished children.
  std::vector<std::size_t> order = Flatten(tree);
  std::vector<std::optional<IssueSubtaskTree>> nodes(issues.size());
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    IssueSubtaskTree node;
    static_cast<response::IssueInfo&>(node) = format.Format(issues[*it]);
    node.Children.emplace();
    for (std::size_t k : tree.children[*it])
      if (nodes[k]) node.Children->push_back(std::move(*nodes[k]));
    nodes[*it] = std::move(node);
  }
  std::vector<IssueSubtaskTree> out;
  for (std::size_t r : tree.roots) out.push_back(std::move(*nodes[r]));
  return out;
}

// ---------------------------------------------------------------- the chart

Error GanttLogic::GetIssuesByProject(const model::GanttQuery& query, std::vector<GanttTask>& out) {
  out.clear();
  if (query.ProjectID == 0) return Error::Key("ParamError");
  const std::uint64_t project_id = query.ProjectID;
  model::ProjectGanttSetting setting = GetSetting(project_id);
  if (Error e = InitSetting(project_id, setting)) GlobalLogger->Error("InitSetting", {{"err", e.message()}});

  const std::string kind = query.GroupBy.empty() ? "sprint" : query.GroupBy;
  std::vector<GanttTask> groups;
  if (kind == "module") groups = GetTasksByModule(project_id);
  else if (kind == "sprint" && query.Range == "project") groups = GetTasksBySprints(project_id);
  else if (kind == "sprint") groups = GetTasksBySprint(project_id, query.RangeSprintId);
  else if (kind == "milestone") groups = GetTasksByMilestone(project_id);

  std::vector<Issue> issues;
  if (Error e = getRows(query, issues))
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());

  IssueFormat format = GetIssueFormat(caller);
  format.ReadAheadWholeRows(issues);

  // The issues of each group, in the order read, and their trees. Each
  // issue stays in the list read until it moves into its row.
  std::unordered_map<std::uint64_t, std::vector<Issue*>> by_group;
  {
    std::unordered_map<std::uint64_t, std::size_t> sizes;
    for (const auto& issue : issues)
      if (std::uint64_t g = GroupField(issue, kind)) ++sizes[g];
    for (const auto& [g, n] : sizes) by_group[g].reserve(n);
  }
  for (auto& issue : issues)
    if (std::uint64_t g = GroupField(issue, kind)) by_group[g].push_back(&issue);
  struct Shown {
    std::uint64_t id = 0;
    std::vector<Issue*>* issues = nullptr;
    GroupTree tree;
  };
  std::vector<Shown> shown;
  std::vector<std::uint64_t> shown_ids;
  for (const auto& group : groups) {
    const std::uint64_t group_id = static_cast<std::uint64_t>(-group.ID);
    auto it = by_group.find(group_id);
    if (it == by_group.end()) continue;
    shown.push_back({group_id, &it->second, GroupShape(it->second)});
    shown_ids.push_back(group_id);
  }

  // The ordering rows of the groups shown, and the lists of those that order
  // two or more children.
  struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
      return std::hash<std::uint64_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
    }
  };
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t, PairHash> row_of;  // (group, parent) → row id
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> list_of;    // row id → list
  {
    std::vector<model::ProjectGanttWeight> keys, lists;
    const auto dao = dao::GetProjectGanttWeightDao();
    if (!dao.GetKeysByGroups(project_id, kind, shown_ids, keys)) {
      row_of.reserve(keys.size());
      for (const auto& k : keys)
        if (k.GroupBy == kind) row_of.emplace(std::make_pair(k.GroupByID, k.MasterID), k.ID);
    }
    std::vector<std::uint64_t> wanted;
    auto want = [&](std::uint64_t group_id, std::uint64_t master) {
      auto it = row_of.find({group_id, master});
      if (it != row_of.end()) wanted.push_back(it->second);
    };
    for (const auto& g : shown) {
      // The issues shown (the order does not change which they are).
      for (std::size_t node : Flatten(g.tree))
        if (g.tree.children[node].size() >= 2) want(g.id, (*g.issues)[node]->ID);
      if (g.tree.roots.size() >= 2) want(g.id, 0);
    }
    if (dao.GetListsByIdArr(wanted, lists)) {
      row_of.clear();
    } else {
      for (auto& l : lists) list_of.emplace(l.ID, std::move(l.IssueIdArr.items()));
    }
  }

  out.reserve(groups.size() + issues.size());
  std::size_t next = 0;
  for (auto& group : groups) {
    const std::uint64_t group_id = static_cast<std::uint64_t>(-group.ID);
    out.push_back(std::move(group));
    if (next == shown.size() || shown[next].id != group_id) continue;
    Shown& g = shown[next++];
    ApplyOrders(g.tree, *g.issues, kind, g.id, [&](std::uint64_t master) {
      auto row = row_of.find({g.id, master});
      if (row == row_of.end()) return StoredOrder{};
      auto list = list_of.find(row->second);
      return StoredOrder{true, list == list_of.end() ? nullptr : &list->second};
    });
    // Each issue moves into its row as it is formatted (once: the walk
    // shows each issue once).
    for (std::size_t at : Flatten(g.tree)) {
      GanttTask& row = out.emplace_back();
      format.FormatInto(row.Issue, std::move(*(*g.issues)[at]));
      FillIssueRow(row);
    }
  }
  return {};
}

// ---------------------------------------------------------------- resources

GanttResourceLogic GetGanttResourceLogic(const Caller& caller, const model::GanttResourceQuery& query,
                                         const model::ProjectGanttSetting& setting) {
  GanttResourceLogic logic;
  logic.caller = caller;
  logic.Query = query;
  logic.Setting = setting;
  logic.WorkDayInWeekArr = setting.WorkDayInWeek.items();
  logic.HolidaysArr = setting.Holidays.items();
  logic.ExtraWorkDatesArr = setting.ExtraWorkDates.items();
  return logic;
}

Error GanttResourceLogic::GetResources(std::vector<response::GanttResource>& out) {
  out.clear();
  if (Query.ProjectID == 0) return Error::Key("ParamError");
  std::vector<Issue> issues;
  if (orm::Error e = ReadProjectIssues(
          *GlobalDB, Query.ProjectID,
          Query.Range == "sprint" ? std::optional<std::uint64_t>(Query.RangeSprintId) : std::nullopt,
          "start_date_time asc", "id desc", issues))
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  // Nothing computes working amounts or fees per resource: no entries.
  return {};
}

}  // namespace morvane::service
