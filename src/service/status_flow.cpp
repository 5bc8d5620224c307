/*
 * Keeps the graph of statuses that the issues of one type may move through in a project, and
 * answers which statuses can follow a given one. Nodes carry a status and a canvas position, and a
 * directed edge from one node id to another allows that move. A new graph gets nodes but no edges;
 * a saved one replaces the stored nodes and edges as a whole. Both lookups find the current
 * status's node, follow its outgoing edges to target nodes and map those back to dictionary rows,
 * one on data the caller holds and the other on the tables.
 */
#include "service/status_flow.hpp"

#include <algorithm>
#include <cctype>

#include "dao/dict_dao.hpp"
#include "dao/transaction.hpp"
#include "dao/workflow_dao.hpp"
#include "global/logger.hpp"

namespace morvane::service {

using model::DictIssueStatus;
using model::ProjectStatusFlowEdge;
using model::ProjectStatusFlowNode;

// A failed read gives the empty list, so callers see no difference between a failure and an empty
// dictionary.
std::vector<DictIssueStatus> StatusFlowStatuses() {
  std::vector<DictIssueStatus> statuses;
  if (dao::GetDictIssueStatusDao().Gets(statuses)) statuses.clear();
  return statuses;
}

std::vector<ProjectStatusFlowNode> DefaultStatusFlowNodes(std::uint64_t project_id, const std::string& issue_type_key,
                                                          const std::vector<DictIssueStatus>& statuses) {
  std::vector<ProjectStatusFlowNode> nodes;
  ProjectStatusFlowNode start;
  start.ProjectID = project_id;
  start.IssueTypeKey = issue_type_key;
  start.NodeId = start.StatusKey = kStatusFlowStart;
  start.PositionX = 200;
  start.PositionY = 20;
  nodes.push_back(start);
  for (std::size_t j = 0; j < statuses.size(); ++j) {
    // Copying the start node carries over the project and issue type; the key, id and position are
    // then replaced.
    ProjectStatusFlowNode n = start;
    n.StatusKey = statuses[j].Key;
    n.NodeId = std::to_string(project_id) + "-" + issue_type_key + "-" + statuses[j].Key;
    // Two columns of five; the second starts one row down.
    std::int64_t row = static_cast<std::int64_t>(j <= 4 ? j : j - 4);
    n.PositionX = j <= 4 ? 200 : 400;
    // Index 4 lands at (200, 520) and index 5 at (400, 220). Statuses past the tenth go on down
    // the second column.
    n.PositionY = 120 + 100 * row;
    nodes.push_back(std::move(n));
  }
  return nodes;
}

utils::Error InitProjectStatusFlow(std::uint64_t project_id, const std::string& issue_type_key) {
  std::vector<ProjectStatusFlowNode> nodes = DefaultStatusFlowNodes(project_id, issue_type_key, StatusFlowStatuses());
  return dao::GetProjectStatusFlowNodeDao().Inserts(nodes);
}

// Recovers the status key from a node id by removing the "project-type-" prefix that
// DefaultStatusFlowNodes puts on, wherever it occurs, and then trailing number groups. For project
// 7 and type "bug", "7-bug-open-12-3" becomes "open-12-3" and then "open".
std::string EdgeSourceStatusKey(std::uint64_t project_id, const std::string& issue_type_key,
                                const std::string& source_node_id) {
  std::string key = source_node_id;
  const std::string prefix = std::to_string(project_id) + "-" + issue_type_key + "-";
  for (std::size_t at = key.find(prefix); at != std::string::npos; at = key.find(prefix, at)) key.erase(at, prefix.size());
  // Drop a trailing run of "-<digits>" groups.
  std::size_t end = key.size();
  for (;;) {
    std::size_t digits = end;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(key[digits - 1]))) --digits;
    // Stops unless the digits are preceded by a dash: "open2" stays whole, and so does a key of
    // digits alone.
    if (digits == end || digits == 0 || key[digits - 1] != '-') break;
    end = digits - 1;
  }
  key.resize(end);
  return key;
}

utils::Error SaveIssueStateFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                const std::vector<model::StateFlowNode>& nodes,
                                const std::vector<model::ProjectStateFlowConnector>& edges) {
  std::vector<ProjectStatusFlowNode> node_rows;
  for (const auto& n : nodes) {
    ProjectStatusFlowNode r;
    r.ProjectID = project_id;
    r.NodeId = n.ID;
    r.IssueTypeKey = issue_type_key;
    r.StatusKey = n.StatusKey;
    r.ZIndex = n.ZIndex;
    r.PositionX = n.Position.X;
    r.PositionY = n.Position.Y;
    node_rows.push_back(std::move(r));
  }
  std::vector<ProjectStatusFlowEdge> edge_rows;
  for (const auto& e : edges) {
    ProjectStatusFlowEdge r;
    r.ProjectID = project_id;
    r.IssueTypeKey = issue_type_key;
    r.EdgeID = e.ID;
    // Derived for the row only; Targets follows the edges by their node ids, not by this key.
    r.SourceStatusKey = EdgeSourceStatusKey(project_id, issue_type_key, e.Source.NodeId);
    r.SourceID = e.Source.NodeId;
    r.SourcePort = e.Source.Port;
    r.TargetID = e.Target.NodeId;
    r.TargetPort = e.Target.Port;
    r.ZIndex = e.ZIndex;
    edge_rows.push_back(std::move(r));
  }
  // The filters name just the project and issue type, since the posted graph replaces whatever
  // that pair had.
  ProjectStatusFlowNode node_filter;
  node_filter.ProjectID = project_id;
  node_filter.IssueTypeKey = issue_type_key;
  ProjectStatusFlowEdge edge_filter;
  edge_filter.ProjectID = project_id;
  edge_filter.IssueTypeKey = issue_type_key;
  const std::string& node_table = dao::GetTableNameByStruct<ProjectStatusFlowNode>();
  const std::string& edge_table = dao::GetTableNameByStruct<ProjectStatusFlowEdge>();
  // In one transaction, so that a refused insert (two nodes of one status hit
  // the unique index) keeps the stored graph instead of leaving none.
  return dao::WriteTransaction({node_table, edge_table}, [&](orm::Session& s) -> orm::Error {
    // The old rows go first, because the new nodes usually repeat their status keys and would hit
    // the unique index.
    if (orm::Error e = s.Model<ProjectStatusFlowNode>().Match(node_filter).Delete()) return e;
    if (orm::Error e = s.Model<ProjectStatusFlowEdge>().Match(edge_filter).Delete()) return e;
    // An empty list skips its insert, so saving an empty graph clears the stored one.
    if (!node_rows.empty())
      if (orm::Error e = s.Insert(node_rows)) return e;
    if (!edge_rows.empty())
      if (orm::Error e = s.Insert(edge_rows)) return e;
    return {};
  });
}

namespace {

// The result follows the order of the nodes, not of the edges, and two edges to the same node give
// its status once. A target whose status key is not in the dictionary adds nothing.
std::vector<DictIssueStatus> Targets(const std::vector<ProjectStatusFlowNode>& nodes,
                                     const std::vector<ProjectStatusFlowEdge>& edges, const std::string& current_id,
                                     const std::vector<DictIssueStatus>& statuses) {
  std::vector<DictIssueStatus> out;
  // Without the check on the id, an unknown current status would match edges whose source id is
  // empty.
  if (edges.empty() || current_id.empty()) return out;
  std::vector<std::string> target_ids;
  for (const auto& e : edges) {
    if (e.SourceID == current_id) target_ids.push_back(e.TargetID);
  }
  for (const auto& n : nodes) {
    if (std::find(target_ids.begin(), target_ids.end(), n.NodeId) == target_ids.end()) continue;
    for (const auto& s : statuses) {
      if (s.Key == n.StatusKey) out.push_back(s);
    }
  }
  return out;
}

}  // namespace

std::vector<DictIssueStatus> GetIssueStatusFlowRowsByData(const std::vector<ProjectStatusFlowNode>& nodes,
                                                          const std::vector<ProjectStatusFlowEdge>& edges,
                                                          const std::string& status_key,
                                                          const std::vector<DictIssueStatus>& statuses) {
  // An empty status key means an issue that has no status yet, which moves from the start node.
  const std::string key = status_key.empty() ? kStatusFlowStart : status_key;
  std::string current_id;
  for (const auto& n : nodes) {
    if (n.StatusKey == key) {
      current_id = n.NodeId;
      break;
    }
  }
  return Targets(nodes, edges, current_id, statuses);
}

// The same lookup on the stored graph. A failed read of the current node or of the node list ends
// in an empty result, just as a missing one does; a failed read of the edges is also logged.
std::vector<DictIssueStatus> GetProjectIssueTypeStatus(std::uint64_t project_id, const std::string& issue_type_key,
                                                       const std::string& status_key) {
  auto node_dao = dao::GetProjectStatusFlowNodeDao();
  ProjectStatusFlowNode current;
  if (node_dao.GetByProjectTypeStatus(project_id, issue_type_key, status_key.empty() ? kStatusFlowStart : status_key,
                                      current)) {
    current = {};
  }
  std::vector<ProjectStatusFlowNode> nodes;
  if (node_dao.GetsByIssueTypeKey(project_id, issue_type_key, nodes)) nodes.clear();
  std::vector<ProjectStatusFlowEdge> edges;
  if (orm::Error e = dao::GetProjectStatusFlowEdgeDao().GetsByIssueTypeKey(project_id, issue_type_key, edges)) {
    GlobalLogger->Error("dao.GetProjectStatusFlowEdgeDao().GetsByIssueTypeKey failed",
                        {{"projectId", project_id}, {"issueTypeKey", issue_type_key}, {"error", e.message()}});
    return {};
  }
  // Returns before the call below, whose arguments would read the status dictionary even though
  // Targets gives nothing without edges.
  if (edges.empty()) return {};
  return Targets(nodes, edges, current.NodeId, StatusFlowStatuses());
}

}  // namespace morvane::service
