/*
 * Keeps the graphs that say which issue status may follow which, at two levels: one graph per
 * project and issue type, and one global diagram per issue type, each level with its own node and
 * edge tables. An editor's read of a project graph turns stored rows into editor cells, stores a
 * default graph first when no node is found, and appends nodes for statuses the graph lacks. A
 * save goes the other way: posted cells become rows that replace the whole stored set in one write
 * transaction. The lookups of allowed next statuses join the same node and edge rows by node id,
 * not by status key.
 */
#include "service/project/status_flow.hpp"

#include <algorithm>
#include <cctype>

#include "dao/dict_dao.hpp"
#include "dao/dict_form_dao.hpp"
#include "dao/transaction.hpp"
#include "dao/workflow_dao.hpp"
#include "global/logger.hpp"
#include "orm/query.hpp"
#include "service/shared/dict_cache.hpp"
#include "model/response/language_files.hpp"

namespace morvane::service {

using model::DictIssueStatus;
using model::ProjectStatusFlowEdge;
using model::ProjectStatusFlowNode;

namespace {

// The y position of the j-th status in the two-column layout: five rows in
// the first column, the second starting one row down.
std::int64_t StatusRowY(std::size_t j) { return 120 + 100 * static_cast<std::int64_t>(j <= 4 ? j : j - 4); }

// Fills what stored and appended nodes have in common; the caller sets the position afterwards. A
// null status leaves Status as constructed and Label empty, so a node whose key the dictionary
// lacks can still be shown.
response::StatusFlowNode EditorNode(std::string id, const std::string& status_key, const DictIssueStatus* status) {
  response::StatusFlowNode n;
  n.ID = std::move(id);
  n.StatusKey = status_key;
  if (status) {
    n.Status = *status;
    n.Label = status->Name;
  }
  n.Shape = "rect";
  n.Width = 100;
  n.Height = 40;
  n.Attrs.emplace();
  n.Ports.emplace();
  return n;
}

}  // namespace

// Callers see a failed read as an empty list. The default graph is then the start node alone, and
// a later editor read appends the statuses through AttachNewStatusFlow.
std::vector<DictIssueStatus> StatusFlowStatuses() {
  std::vector<DictIssueStatus> statuses;
  if (dao::GetDictIssueStatusDao().Gets(statuses)) statuses.clear();
  return statuses;
}

// The node ids made here, such as 7-task-doing for project 7 and type task, have the form that
// EdgeSourceStatusKey takes apart on a save, so the two must change together.
std::vector<ProjectStatusFlowNode> DefaultStatusFlowNodes(std::uint64_t project_id, const std::string& issue_type_key,
                                                          const std::vector<DictIssueStatus>& statuses) {
  std::vector<ProjectStatusFlowNode> nodes;
  ProjectStatusFlowNode start;
  start.ProjectID = project_id;
  start.IssueTypeKey = issue_type_key;
  // The start node's id is the bare marker without project or type. It repeats from graph to
  // graph, so a lookup by this id must also be limited to one project and type.
  start.NodeId = start.StatusKey = kStatusFlowStart;
  start.PositionX = 200;
  start.PositionY = 20;
  nodes.push_back(start);
  for (std::size_t j = 0; j < statuses.size(); ++j) {
    // The copy brings along the project and the issue type; the four fields set below are the ones
    // in which a status node differs from the start node.
    ProjectStatusFlowNode n = start;
    n.StatusKey = statuses[j].Key;
    n.NodeId = std::to_string(project_id) + "-" + issue_type_key + "-" + statuses[j].Key;
    // For example, j = 4 lands at (200, 520), j = 5 at (400, 220) and j = 6 at (400, 320).
    n.PositionX = j <= 4 ? 200 : 400;
    n.PositionY = StatusRowY(j);
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// Inserts without asking whether a graph is already there; ReadProjectStatusFlow makes that check
// before it calls.
utils::Error InitProjectStatusFlow(std::uint64_t project_id, const std::string& issue_type_key) {
  std::vector<ProjectStatusFlowNode> nodes = DefaultStatusFlowNodes(project_id, issue_type_key, StatusFlowStatuses());
  return dao::GetProjectStatusFlowNodeDao().Inserts(nodes);
}

// Reads nodes and edges in two queries and joins the nodes with the status records of the
// dictionary snapshot. A row whose key is not in the snapshot still becomes a node, so the edges
// that name it keep both their ends.
utils::Error GetProjectStatusFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                  const std::string& language, std::vector<response::StatusFlowNode>& nodes,
                                  std::vector<response::StatusFlowConnector>& edges) {
  nodes.clear();
  edges.clear();
  std::vector<ProjectStatusFlowNode> node_rows;
  if (orm::Error e = dao::GetProjectStatusFlowNodeDao().GetsByIssueTypeKey(project_id, issue_type_key, node_rows)) {
    GlobalLogger->Error("GetProjectStatusFlowNodeDao.GetsByIssueTypeKey failed",
                        {{"issueTypeKey", issue_type_key}, {"error", e.message()}});
    return e;
  }
  // The pointer has to stay in scope as long as by_key and its iterators are used: they refer into
  // this snapshot, and holding it keeps them valid even if the cache moves on to another one.
  std::shared_ptr<const DictSet> dict = GetDictSet();
  const auto& by_key = dict->Get<&response::DictMap::IssueStatuses>().map;
  for (const auto& row : node_rows) {
    auto it = by_key.find(row.StatusKey);
    response::StatusFlowNode n = EditorNode(row.NodeId, row.StatusKey, it == by_key.end() ? nullptr : &it->second);
    // The start node's label comes from the language files instead of a status record, and it
    // replaces whatever EditorNode has set.
    if (row.StatusKey == kStatusFlowStart) {
      n.Label = response::LanguageTranslator(language)("Dict.StatusFlowStartName");
      n.Shape = "ellipse";
    }
    n.X = row.PositionX;
    n.Y = row.PositionY;
    n.ZIndex = row.ZIndex;
    nodes.push_back(std::move(n));
  }
  std::vector<ProjectStatusFlowEdge> edge_rows;
  if (orm::Error e = dao::GetProjectStatusFlowEdgeDao().GetsByIssueTypeKey(project_id, issue_type_key, edge_rows)) {
    GlobalLogger->Error("GetWorkflowConnectorDao.GetsByIssueTypeKey failed",
                        {{"issueTypeKey", issue_type_key}, {"error", e.message()}});
    // The node list is complete by now, so it has to be emptied again to give the caller two empty
    // lists with the error.
    nodes.clear();
    return e;
  }
  for (const auto& row : edge_rows) {
    response::StatusFlowConnector c;
    c.ID = row.EdgeID;
    // The optional needs a map in it before the two keys can be set through it.
    c.Source.emplace();
    (*c.Source)["cell"] = row.SourceID;
    (*c.Source)["port"] = row.SourcePort;
    // Passed on as stored: the key was derived from the source node id when the graph was saved
    // and is not worked out again here.
    c.SourceStatusKey = row.SourceStatusKey;
    c.Target.emplace();
    (*c.Target)["cell"] = row.TargetID;
    (*c.Target)["port"] = row.TargetPort;
    c.ZIndex = row.ZIndex;
    edges.push_back(std::move(c));
  }
  return {};
}

// A status counts as present by its key, whatever id its node has, so both default nodes and nodes
// from an earlier append are recognised. The given nodes keep their order and the new ones follow
// them.
std::vector<response::StatusFlowNode> AttachNewStatusFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                                          std::vector<response::StatusFlowNode> nodes) {
  std::vector<DictIssueStatus> statuses = StatusFlowStatuses();
  std::shared_ptr<const DictSet> dict = GetDictSet();
  const auto& by_key = dict->Get<&response::DictMap::IssueStatuses>().map;
  // The search below covers just the nodes that were passed in, not those appended by this loop.
  // Its iterators are taken anew in each round because push_back may move the list.
  const std::size_t stored = nodes.size();
  for (std::size_t j = 0; j < statuses.size(); ++j) {
    const std::string& key = statuses[j].Key;
    bool present = std::any_of(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(stored),
                               [&](const response::StatusFlowNode& n) { return n.StatusKey == key; });
    if (present) continue;
    auto it = by_key.find(key);
    // The place in the list, counted from 1, ends the id: status doing at j = 2 gives
    // 7-task-doing-3, and EdgeSourceStatusKey drops that ending again. The snapshot's record is
    // preferred, and the one just read stands in when the snapshot lacks the key.
    response::StatusFlowNode n =
        EditorNode(std::to_string(project_id) + "-" + issue_type_key + "-" + key + "-" + std::to_string(j + 1), key,
                   it == by_key.end() ? &statuses[j] : &it->second);
    // The label follows the list just read, even where the snapshot's record carries another name.
    n.Label = statuses[j].Name;
    // j is the status's place in the whole list, not among the appended ones, so statuses already
    // present leave gaps. For example, j = 0 lands at (400, 120) and j = 5 at (600, 220).
    n.X = j <= 4 ? 400 : 600;
    n.Y = StatusRowY(j);
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// Only the nodes decide whether a graph exists. The result is assigned at the very end, so on an
// error flow is left as the caller passed it.
utils::Error ReadProjectStatusFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                   const std::string& language, response::ProjectStatusFlow& flow) {
  std::vector<response::StatusFlowNode> nodes;
  std::vector<response::StatusFlowConnector> edges;
  utils::Error err = GetProjectStatusFlow(project_id, issue_type_key, language, nodes, edges);
  // A second read before the default graph is made: another request may have
  // just stored it.
  if (!err && nodes.empty()) err = GetProjectStatusFlow(project_id, issue_type_key, language, nodes, edges);
  if (!err && nodes.empty()) {
    if (utils::Error e = InitProjectStatusFlow(project_id, issue_type_key)) return e;
    // The graph is read back instead of being built from the inserted rows, so that labels, shapes
    // and order come about as they do for a graph stored earlier.
    err = GetProjectStatusFlow(project_id, issue_type_key, language, nodes, edges);
  }
  if (err) return err;
  flow.Nodes = AttachNewStatusFlow(project_id, issue_type_key, std::move(nodes));
  flow.Edges = std::move(edges);
  return {};
}

// Works on the text alone and needs no lookup. Ids without the prefix and without a numeric ending
// come back unchanged.
std::string EdgeSourceStatusKey(std::uint64_t project_id, const std::string& issue_type_key,
                                const std::string& source_node_id) {
  std::string key = source_node_id;
  // The prefix contains hyphens whatever the type key is, so it is not empty; each erase therefore
  // shortens the key and the loop below ends.
  const std::string prefix = std::to_string(project_id) + "-" + issue_type_key + "-";
  for (std::size_t at = key.find(prefix); at != std::string::npos; at = key.find(prefix, at)) key.erase(at, prefix.size());
  // Drop a trailing run of "-<digits>" groups.
  std::size_t end = key.size();
  // Each round takes the digits at the end and cuts them off together with the hyphen before them.
  // From doing-3-12 the first round leaves doing-3, the second doing, and the third finds no digit
  // and stops.
  for (;;) {
    std::size_t digits = end;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(key[digits - 1]))) --digits;
    // Stops when there is no digit, when the digits reach the front of the key, or when no hyphen
    // stands before them; a key that is just 42 is kept whole.
    if (digits == end || digits == 0 || key[digits - 1] != '-') break;
    end = digits - 1;
  }
  key.resize(end);
  return key;
}

// Takes the payload as given; SaveProjectStatusFlow is the entry that checks it first. Empty lists
// leave the project and type without a graph, and the next editor read then stores the default
// one. The rows are built before the transaction opens, so that it spans just the deletes and
// inserts.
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
    // Only the source gets a derived status key. For project 12 and type bug, the source
    // 12-bug-open-2 is stored with the key open, while the target is kept by id and port alone.
    r.SourceStatusKey = EdgeSourceStatusKey(project_id, issue_type_key, e.Source.NodeId);
    r.SourceID = e.Source.NodeId;
    r.SourcePort = e.Source.Port;
    r.TargetID = e.Target.NodeId;
    r.TargetPort = e.Target.Port;
    r.ZIndex = e.ZIndex;
    edge_rows.push_back(std::move(r));
  }
  // The filters set the same project and type that the new rows carry, so what is removed and what
  // is inserted belong to one graph.
  ProjectStatusFlowNode node_filter;
  node_filter.ProjectID = project_id;
  node_filter.IssueTypeKey = issue_type_key;
  ProjectStatusFlowEdge edge_filter;
  edge_filter.ProjectID = project_id;
  edge_filter.IssueTypeKey = issue_type_key;
  // Both tables written by the body are named to WriteTransaction up front; a further table used
  // there belongs in this list too.
  const std::string& node_table = dao::GetTableNameByStruct<ProjectStatusFlowNode>();
  const std::string& edge_table = dao::GetTableNameByStruct<ProjectStatusFlowEdge>();
  // In one transaction, so that a refused insert (two nodes of one status hit
  // the unique index) keeps the stored graph instead of leaving none.
  return dao::WriteTransaction({node_table, edge_table}, [&](orm::Session& s) -> orm::Error {
    // The old rows have to go before the new ones come: a status that the edit keeps would
    // otherwise meet its own stored row in the unique index.
    if (orm::Error e = s.Model<ProjectStatusFlowNode>().Match(node_filter).Delete()) return e;
    if (orm::Error e = s.Model<ProjectStatusFlowEdge>().Match(edge_filter).Delete()) return e;
    if (!node_rows.empty())
      if (orm::Error e = s.Insert(node_rows)) return e;
    if (!edge_rows.empty())
      if (orm::Error e = s.Insert(edge_rows)) return e;
    return {};
  });
}

// Checks the type, then the nodes, then the edges, and stops at the first mismatch. Two nodes of
// one status are not looked for here; they pass on to the unique index, which makes the
// transaction fail.
utils::Error SaveProjectStatusFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                   const std::vector<model::StateFlowNode>& nodes,
                                   const std::vector<model::ProjectStateFlowConnector>& edges) {
  // The detail quotes posted keys and ids, so it is cut to 96 bytes to keep a long one from
  // filling the answer. A shorter text stays whole.
  auto refused = [](const std::string& what) { return utils::Error::Key("ParamError").Detail(what.substr(0, 96)); };
  std::shared_ptr<const DictSet> dict = GetDictSet();
  if (!dict->Get<&response::DictMap::IssueTypes>().map.contains(issue_type_key)) {
    return refused("no issue type " + issue_type_key);
  }
  const auto& statuses = dict->Get<&response::DictMap::IssueStatuses>().map;
  std::vector<std::string> ids;
  for (const auto& n : nodes) {
    // The start marker is let through by name because the dictionary's statuses are not where it
    // is defined.
    if (n.StatusKey != kStatusFlowStart && !statuses.contains(n.StatusKey)) return refused("no status " + n.StatusKey);
    ids.push_back(n.ID);
  }
  for (const auto& e : edges) {
    // Both ends get the same test against the ids collected above, which is why the nodes are gone
    // through first. An edge from a node to itself passes.
    for (const std::string* end : {&e.Source.NodeId, &e.Target.NodeId}) {
      if (std::find(ids.begin(), ids.end(), *end) == ids.end()) return refused("no node " + *end);
    }
  }
  return SaveIssueStateFlow(project_id, issue_type_key, nodes, edges);
}

namespace {

// Collects the ids that edges from current_id lead to, then walks the nodes and maps the matching
// ones to status records. With the nodes as the outer loop, the result has their order, and a
// target reached by several edges is still listed once. A target whose key is not in statuses,
// such as the start node, adds nothing.
std::vector<DictIssueStatus> Targets(const std::vector<ProjectStatusFlowNode>& nodes,
                                     const std::vector<ProjectStatusFlowEdge>& edges, const std::string& current_id,
                                     const std::vector<DictIssueStatus>& statuses) {
  std::vector<DictIssueStatus> out;
  // An empty id means that the current status has no node. Returning here also keeps an edge with
  // an empty source id from matching it.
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

// Edges are joined by node id, so the status key is first turned into the id of the first node
// that has it. The lists must belong to one project and issue type: neither the keys nor the start
// node's id tell graphs apart.
std::vector<DictIssueStatus> GetIssueStatusFlowRowsByData(const std::vector<ProjectStatusFlowNode>& nodes,
                                                          const std::vector<ProjectStatusFlowEdge>& edges,
                                                          const std::string& status_key,
                                                          const std::vector<DictIssueStatus>& statuses) {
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

// Reads the current node, all nodes and all edges, then does the same join as
// GetIssueStatusFlowRowsByData. Any failed read ends in fewer or no statuses; a caller cannot tell
// that from a status without outgoing edges.
std::vector<DictIssueStatus> GetProjectIssueTypeStatus(std::uint64_t project_id, const std::string& issue_type_key,
                                                       const std::string& status_key) {
  auto node_dao = dao::GetProjectStatusFlowNodeDao();
  ProjectStatusFlowNode current;
  if (node_dao.GetByProjectTypeStatus(project_id, issue_type_key, status_key.empty() ? kStatusFlowStart : status_key,
                                      current)) {
    // Cleared so that the id is surely empty, which makes Targets return nothing.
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
  // Without edges there is no target, and returning here saves the read of the status list.
  if (edges.empty()) return {};
  return Targets(nodes, edges, current.NodeId, StatusFlowStatuses());
}

// ---- the global diagram of each issue type

namespace {

using model::DictStateFlowBlock;
using model::DictStateFlowConnector;

// The map's type is a template parameter, so that the snapshot's type need not be spelled out.
// When the key is not found, Data stays as constructed and the cell does not show the stored key.
template <class StatusMap>
response::DictStateFlowCellInfo CellOf(const DictStateFlowBlock& block, const StatusMap& statuses) {
  response::DictStateFlowCellInfo cell;
  cell.ID = block.BlockID;
  if (auto it = statuses.find(block.StatusKey); it != statuses.end()) cell.Data = it->second;
  cell.Position.X = block.PositionX;
  cell.Position.Y = block.PositionY;
  cell.ZIndex = block.ZIndex;
  return cell;
}

// The ends are called Cell here and CellID in the posted form; the stored row between them has
// SourceID and TargetID.
response::DictStateFlowEdgeInfo EdgeOf(const DictStateFlowConnector& connector) {
  response::DictStateFlowEdgeInfo edge;
  edge.ID = connector.ConnectorID;
  edge.Source.Cell = connector.SourceID;
  edge.Source.Port = connector.SourcePort;
  edge.Target.Cell = connector.TargetID;
  edge.Target.Port = connector.TargetPort;
  edge.ZIndex = connector.ZIndex;
  return edge;
}

const std::string& BlockTable() { return dao::GetTableNameByStruct<DictStateFlowBlock>(); }
const std::string& ConnectorTable() { return dao::GetTableNameByStruct<DictStateFlowConnector>(); }

// Both sets of the key replaced by these rows, in the caller's transaction.
orm::Error ReplaceDiagram(orm::Session& s, const std::string& key, std::vector<DictStateFlowBlock>& blocks,
                          std::vector<DictStateFlowConnector>& connectors) {
  if (orm::Error e = s.Model<DictStateFlowBlock>().Where("issue_type_key = ?", key).Delete()) return e;
  if (orm::Error e = s.Model<DictStateFlowConnector>().Where("issue_type_key = ?", key).Delete()) return e;
  if (orm::Error e = s.Insert(blocks)) return e;
  return s.Insert(connectors);
}

// Serves both the save and the reset. The lists are taken by value, so ReplaceDiagram can have
// them by mutable reference without touching anything of the caller's.
utils::Error WriteDiagram(const std::string& key, std::vector<DictStateFlowBlock> blocks,
                          std::vector<DictStateFlowConnector> connectors) {
  orm::Error err = dao::WriteTransaction({BlockTable(), ConnectorTable()}, [&](orm::Session& s) {
    return ReplaceDiagram(s, key, blocks, connectors);
  });
  if (err) {
    GlobalLogger->Error("saving the status-flow diagram failed", {{"issueTypeKey", key}, {"error", err.message()}});
    return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", err.message());
  }
  return {};
}

}  // namespace

// StatusKey stays empty here, unlike in the project graphs, where the start node carries the
// marker as its key.
model::DictStateFlowBlock StartBlock(const std::string& issue_type_key) {
  DictStateFlowBlock start;
  start.BlockID = -1;
  start.IssueTypeKey = issue_type_key;
  start.PositionX = 555;
  start.PositionY = 60;
  return start;
}

// Both reads come before the first cell is added, so an error leaves out empty and not with half a
// diagram.
utils::Error GetIssueTypeStateFlow(const std::string& issue_type_key, response::DictStateFlow& out) {
  out = {};
  std::vector<DictStateFlowBlock> blocks;
  if (orm::Error e = dao::GetWorkflowBlockDao().GetsByIssueTypeKey(issue_type_key, blocks)) {
    return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  std::vector<DictStateFlowConnector> connectors;
  if (orm::Error e = dao::GetWorkflowConnectorDao().GetsByIssueTypeKey(issue_type_key, connectors)) {
    return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  std::shared_ptr<const DictSet> dict = GetDictSet();
  const auto& statuses = dict->Get<&response::DictMap::IssueStatuses>().map;
  for (const auto& b : blocks) out.Cells.push_back(CellOf(b, statuses));
  for (const auto& c : connectors) out.Edges.push_back(EdgeOf(c));
  return {};
}

// Two reads of whole tables serve all types, and the rows are dealt out by key in memory instead
// of with two queries per type. A type without rows still gets its entry, while rows under a key
// that is no type of the snapshot appear nowhere.
utils::Error GetIssueTypeStateFlows(std::vector<response::DictStateFlowOfType>& out) {
  out.clear();
  std::vector<DictStateFlowBlock> blocks;
  std::vector<DictStateFlowConnector> connectors;
  // The order by id is kept by the filtering below, so each diagram has its rows in stored order.
  if (orm::Error e = orm::From<DictStateFlowBlock>(*GlobalDB).Order("id asc").Find(blocks)) {
    return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  if (orm::Error e = orm::From<DictStateFlowConnector>(*GlobalDB).Order("id asc").Find(connectors)) {
    return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  std::shared_ptr<const DictSet> dict = GetDictSet();
  const auto& statuses = dict->Get<&response::DictMap::IssueStatuses>().map;
  const auto& types = dict->Get<&response::Dict::IssueTypes>().list;
  // An unset list is not an error: the answer is then simply empty.
  if (!types) return {};
  for (const auto& type : *types) {
    response::DictStateFlowOfType flow;
    flow.IssueTypeID = type.ID;
    flow.IssueTypeKey = type.Key;
    for (const auto& b : blocks)
      if (b.IssueTypeKey == type.Key) flow.Cells.push_back(CellOf(b, statuses));
    for (const auto& c : connectors)
      if (c.IssueTypeKey == type.Key) flow.Edges.push_back(EdgeOf(c));
    out.push_back(std::move(flow));
  }
  return {};
}

// The key for the rows comes from the argument, not from the posted cells. The check for cells
// stands first because WriteDiagram would otherwise remove the stored blocks and put none in their
// place.
utils::Error SaveIssueTypeStateFlow(const std::string& issue_type_key, const model::request::SaveDictStateFlow& flow) {
  if (!flow.Cells || flow.Cells->empty()) return utils::Error::Key("ParamError").Detail("cells is empty");
  std::vector<DictStateFlowBlock> blocks;
  for (const auto& cell : *flow.Cells) {
    DictStateFlowBlock b;
    b.BlockID = cell.ID;
    b.IssueTypeKey = issue_type_key;
    // Only the key of the posted status is kept.
    if (const auto* data = cell.Data.if_object()) {
      // A missing key, or one that is not a string, leaves StatusKey empty, as it is in the start
      // block, instead of refusing the save.
      if (const auto* key = data->if_contains("key"); key && key->is_string()) b.StatusKey = std::string(key->get_string());
    }
    b.ZIndex = cell.ZIndex;
    b.PositionX = cell.Position.X;
    b.PositionY = cell.Position.Y;
    blocks.push_back(std::move(b));
  }
  std::vector<DictStateFlowConnector> connectors;
  // Absent edges count as an empty list. value_or returns a vector by value here, and the
  // range-for keeps that temporary alive until the loop ends.
  for (const auto& edge : flow.Edges.value_or(std::vector<model::request::DictStateFlowConnector>{})) {
    DictStateFlowConnector c;
    c.ConnectorID = edge.ID;
    c.IssueTypeKey = issue_type_key;
    c.SourceID = edge.Source.CellID;
    c.SourcePort = edge.Source.Port;
    c.TargetID = edge.Target.CellID;
    c.TargetPort = edge.Target.Port;
    c.ZIndex = edge.ZIndex;
    connectors.push_back(std::move(c));
  }
  return WriteDiagram(issue_type_key, std::move(blocks), std::move(connectors));
}

// Goes the same way as a save, so the old diagram disappears and the start block appears together
// or not at all.
utils::Error ResetIssueTypeStateFlow(const std::string& issue_type_key) {
  return WriteDiagram(issue_type_key, {StartBlock(issue_type_key)}, {});
}

}  // namespace morvane::service
