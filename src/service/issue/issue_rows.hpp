#pragma once

// Reads and column writes of issue rows for the views of other areas (the
// Gantt chart and its moves, the timeline), in the caller's session: within
// its transaction when it has one, else the database handle (*GlobalDB). The
// subtask counters and the links' checks stay with the subtask operations
// (issue_link.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orm/db.hpp"
#include "records/issue.hpp"

namespace morvane::service {

// The issue with the id; the not-found error when there is none.
orm::Error ReadIssueById(orm::Session& s, std::uint64_t id, model::Issue& out);
// The project's issues, of one sprint when `sprint_id` is given, in two
// orderings written in code (e.g. "plan_start_date_time asc", then "id asc").
orm::Error ReadProjectIssues(orm::Session& s, std::uint64_t project_id, std::optional<std::uint64_t> sprint_id,
                             const std::string& first_order, const std::string& then_order,
                             std::vector<model::Issue>& out);
// The project's direct subtasks of `master_id`, only those whose
// `group_column` (an issue column) holds `group_id` when both are set, by
// planned start, then id.
orm::Error ReadSubtasksInGroup(orm::Session& s, std::uint64_t project_id, std::uint64_t master_id,
                               const std::string& group_column, std::uint64_t group_id,
                               std::vector<model::Issue>& out);
// The project's issues whose parent is one of the listed issues.
orm::Error ReadChildrenOf(orm::Session& s, std::uint64_t project_id, const std::vector<std::uint64_t>& parent_ids,
                          std::vector<model::Issue>& out);
// The columns of one issue, or of every listed issue, changed (the updated
// stamp with them unless the map names it).
orm::Error UpdateIssueColumns(orm::Session& s, std::uint64_t id, const orm::Map& values);
orm::Error UpdateIssuesColumns(orm::Session& s, const std::vector<std::uint64_t>& ids, const orm::Map& values);

}  // namespace morvane::service
