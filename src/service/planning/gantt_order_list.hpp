#pragma once

// The stored manual orders (the Scrum backlog, closed list and sprint lists,
// and the Gantt lists of one parent in one group): one row per list holding
// the ordered issue ids. A change reads the row under a row lock, changes the
// list in memory and writes it back, so that two requests that change one list
// at the same moment never lose each other's change; the row is created by the
// first change that finds none, in the same transaction.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orm/db.hpp"
#include "orm/error.hpp"
#include "orm/value.hpp"

namespace morvane::service {

using IdList = std::vector<std::uint64_t>;

// Changes `list` in place; `exists` tells whether the row held a list before.
// Returns false to leave the row as it is.
using OrderListEdit = std::function<bool(IdList& list, bool exists)>;

// The columns and values that name one list row ("project_id" = 7, ...).
using OrderListKey = std::vector<std::pair<std::string, orm::Value>>;

// Runs `edit` on the list of the row of `T` with that key within the caller's
// transaction. A missing row is created (with an empty list) before it is
// locked; a change that meets another's creation of the same row waits for it.
template <class T>
orm::Error EditOrderListIn(orm::Session& s, const OrderListKey& key, const OrderListEdit& edit);

// The same in a transaction of its own, run again when the database ends it to
// break a deadlock. `cache_key` is the read-cache entry of the row's
// data-access object that the write makes stale; it is dropped after the
// commit, as is the table's module.
template <class T>
orm::Error EditOrderList(const OrderListKey& key, const std::string& cache_key, const OrderListEdit& edit);

// Drops that entry, for a caller that changed the list within a transaction
// of its own (after the commit).
template <class T>
void DropOrderListCache(const std::string& cache_key);

// The id moved to the end of the list (taken out first, so it is listed once).
void AppendOnce(IdList& list, std::uint64_t id);

}  // namespace morvane::service
