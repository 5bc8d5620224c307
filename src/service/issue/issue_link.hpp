#pragma once

// Parent and subtask links of issues. An issue names its parent in
// "master_id" (0: none); a parent counts its subtasks in "have_children",
// which changes only by relative, clamped updates. Each operation runs in one
// transaction: the link and both counters change together or not at all.
//
// A parent must exist, must not be the issue itself or one of its
// descendants, and must belong to the issue's project. Every failure answers
// with the key "ServerError" and leaves the database as it was.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "records/issue.hpp"
#include "service/shared/issue_write.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// Longest chain of parents that the cycle check walks.
inline constexpr int kIssueParentDepthLimit = 1000;

// ---- the pieces the issue writes share (IssueWriteTransaction, AbortTransaction
// and LockIssue: service/shared/issue_write.hpp)

// (The ones below run within the caller's transaction.)

// Whether `parent_id` may become the parent of `child`: an issue, not the
// child itself, not one of its descendants, not an issue of another project. The parent's
// row is locked for the transaction (its counter changes next) and its
// ancestors are read under a shared lock, so that two links made at the same
// moment cannot close a cycle. An empty error when it may.
utils::Error CheckIssueParent(orm::Session& s, const model::Issue& child, std::uint64_t parent_id);
// Adds `amount` (negative: subtracts) to the issue's subtask counter; issue 0
// and amount 0 write nothing.
orm::Error MoveChildCount(orm::Session& s, std::uint64_t issue_id, std::int64_t amount);

// ---- the operations

// Gives issue `issue_id` the parent `master_id`; 0 or the current parent
// changes nothing.
utils::Error IssueSetMaster(std::uint64_t issue_id, std::uint64_t master_id);
// Gives every listed issue the parent `master_id`; 0 detaches them.
utils::Error SubIssuesSetMaster(const std::vector<std::uint64_t>& issue_ids, std::uint64_t master_id);
// Makes `subtask_id` a subtask of `parent_id`.
utils::Error IssueAddSubtask(std::uint64_t parent_id, std::uint64_t subtask_id);
utils::Error IssueAddSubtasks(std::uint64_t parent_id, const std::vector<std::uint64_t>& subtask_ids);
// Detaches `subtask_id` when `parent_id` is its parent; otherwise nothing changes.
utils::Error IssueRemoveSubtask(std::uint64_t parent_id, std::uint64_t subtask_id);

}  // namespace morvane::service
