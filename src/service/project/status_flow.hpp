#pragma once

// Issue status flows: per project and issue type, a directed graph of status
// nodes (plus the start node "@start@") and edges meaning "an issue in the
// source node's status may move to the target node's status". This file holds
// the default graph, the save of an edited graph and the allowed next statuses.

#include <cstdint>
#include <string>
#include <vector>

#include "records/dict.hpp"
#include "records/report_workflow.hpp"
#include "records/response/project.hpp"
#include "records/request/dict.hpp"
#include "records/request/workflow.hpp"
#include "utils/error.hpp"

namespace morvane::service {

inline constexpr const char* kStatusFlowStart = "@start@";

// The process-wide status list, lowest order weight first (read through the
// dictionary's data-access object; empty when the read fails).
std::vector<model::DictIssueStatus> StatusFlowStatuses();

// The default graph of a type that has none: the start node and one node per
// status of the list, in two columns; no edges, so no status change is allowed
// until edges are drawn. Built apart from storing it.
std::vector<model::ProjectStatusFlowNode> DefaultStatusFlowNodes(std::uint64_t project_id,
                                                                 const std::string& issue_type_key,
                                                                 const std::vector<model::DictIssueStatus>& statuses);
utils::Error InitProjectStatusFlow(std::uint64_t project_id, const std::string& issue_type_key);

// The editor's view of the stored graph: the nodes with their status records
// and labels (the start node's label in `language`), and the connectors, both
// in stored order. A failed read gives two empty lists and the error.
utils::Error GetProjectStatusFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                  const std::string& language, std::vector<response::StatusFlowNode>& nodes,
                                  std::vector<response::StatusFlowConnector>& edges);

// Appends a node for every status of the list that no node of `nodes` has,
// placed in two columns right of the default graph. Nothing is stored: the
// editor stores such nodes with its next save.
std::vector<response::StatusFlowNode> AttachNewStatusFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                                          std::vector<response::StatusFlowNode> nodes);

// The editor's read: the stored graph, the default graph stored first when
// the type has none, and the statuses added since appended.
utils::Error ReadProjectStatusFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                   const std::string& language, response::ProjectStatusFlow& flow);

// The status key of an edge's source node id: the "<project>-<type>-" prefix
// removed wherever it occurs and a trailing run of "-<digits>" groups dropped
// (7-task-doing and 7-task-doing-3 give doing; "@start@" stays).
std::string EdgeSourceStatusKey(std::uint64_t project_id, const std::string& issue_type_key,
                                const std::string& source_node_id);

// Replaces the graph of the project and type with the payload, in one
// transaction: a failing step leaves the stored graph as it was.
utils::Error SaveIssueStateFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                const std::vector<model::StateFlowNode>& nodes,
                                const std::vector<model::ProjectStateFlowConnector>& edges);

// Replaces the graph as SaveIssueStateFlow does, once it names only what
// exists: the issue type of the key, a status of the dictionary (or the start
// node) in each node, and in each edge two of the posted nodes; anything else
// is refused with "ParamError" and its detail before anything is written.
utils::Error SaveProjectStatusFlow(std::uint64_t project_id, const std::string& issue_type_key,
                                   const std::vector<model::StateFlowNode>& nodes,
                                   const std::vector<model::ProjectStateFlowConnector>& edges);

// The statuses an issue may move to from `status_key` (the start node's
// targets when empty), in the stored order of the target nodes, each once; on
// lists the caller read once. Never fails: fewer or no statuses.
std::vector<model::DictIssueStatus> GetIssueStatusFlowRowsByData(
    const std::vector<model::ProjectStatusFlowNode>& nodes, const std::vector<model::ProjectStatusFlowEdge>& edges,
    const std::string& status_key, const std::vector<model::DictIssueStatus>& statuses);
// The same through the data-access objects.
std::vector<model::DictIssueStatus> GetProjectIssueTypeStatus(std::uint64_t project_id,
                                                              const std::string& issue_type_key,
                                                              const std::string& status_key);

// ---- the global diagram of each issue type (the administration's editor)

// The blocks and connectors stored under the issue type's key, in stored
// order; each cell carries the status record of its block's key from the
// dictionary snapshot (the zero record for an empty key or one that is no
// status).
utils::Error GetIssueTypeStateFlow(const std::string& issue_type_key, response::DictStateFlow& out);
// Every issue type's diagram, in the order of the types in the snapshot.
utils::Error GetIssueTypeStateFlows(std::vector<response::DictStateFlowOfType>& out);
// Replaces the diagram of the key with the posted cells and edges, in one
// transaction. A diagram without cells is refused ("ParamError") before
// anything is written.
utils::Error SaveIssueTypeStateFlow(const std::string& issue_type_key, const model::request::SaveDictStateFlow& flow);
// Replaces the diagram of the key with the start block alone, as an issue
// type receives it when it is added.
utils::Error ResetIssueTypeStateFlow(const std::string& issue_type_key);
// The start block of a diagram: block -1 without a status at (555, 60).
model::DictStateFlowBlock StartBlock(const std::string& issue_type_key);

}  // namespace morvane::service
