#pragma once

// The transaction that the issue writes share (the issue's own writes, its
// links and the orders of the boards, sprints and Gantt lists), and the
// pieces that run within it.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "orm/db.hpp"
#include "records/issue.hpp"

namespace morvane::service {

// WriteTransaction over the issue tables, run again (up to three times in
// all) when the database ends it to break a deadlock between writers.
orm::Error IssueWriteTransaction(std::initializer_list<std::string_view> tables,
                                 const std::function<orm::Error(orm::Session&)>& fn);

// What a transaction's function returns after a failure it answers itself:
// the cause when the database broke a deadlock (so that the transaction runs
// again), else a refusal that rolls it back.
orm::Error AbortTransaction(const std::string& why, const orm::Error& cause = {});

// Within the caller's transaction: the issue row, locked for the rest of the
// transaction; the not-found error when there is none.
orm::Error LockIssue(orm::Session& s, std::uint64_t id, model::Issue& out);

}  // namespace morvane::service
