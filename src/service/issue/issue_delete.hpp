#pragma once

// Closing an issue, deleting it into the recycle table and bringing it back.
// A deletion removes the row, detaches its subtasks, drops it from the other
// issues' dependency lists, lowers its parent's subtask counter and writes its
// copy, all in one transaction; a recovery removes the copy and re-inserts the
// issue in one transaction per copy. Either way the issue exists in exactly
// one of the two forms whatever fails. Side rows (versions, labels,
// assistants, custom values, attachments) stay in their tables throughout.

#include <cstdint>
#include <vector>

#include "records/issue.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// Puts the issue into the status "close". Keys: "DataNotFound",
// "ServerErrorWithMsg".
utils::Error IssueClose(std::uint64_t current_user_id, std::uint64_t issue_id);

// Deletes the issue into the recycle table. `deleted` receives the issue as it
// was. Keys: "DataNotFound", "ServerErrorWithMsg", or none for a failed delete
// of the row.
utils::Error IssueDelete(std::uint64_t issue_id, model::Issue* deleted = nullptr);

// Restores the issues of the recycle rows, in the order of the ids; a missing
// row (or, when `project_id` is not 0, a row of another project) is skipped.
// A copy that cannot be restored (it does not decode, its project is gone, an
// issue with its id exists) stops the recovery with the key "ServerError":
// `restored` then holds the issues restored before it, and the copy stays.
// A restored subtask gets its parent back when the parent still exists (its
// counter rises), else it is restored without a parent.
utils::Error IssueBatchRecover(const std::vector<std::uint64_t>& recycle_ids, std::vector<model::Issue>& restored,
                               std::uint64_t project_id = 0);

}  // namespace morvane::service
