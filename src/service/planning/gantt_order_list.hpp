#pragma once

// The stored manual orders (the Scrum backlog, closed list and sprint lists,
// and the Gantt lists of one parent in one group): one row per list holding
// the ordered issue ids. A change reads the row under a row lock, changes the
// list in memory and writes it back in one transaction, so that two requests
// that change one list at the same moment never lose each other's change; the
// row is created by the first change that finds none.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orm/error.hpp"
#include "orm/value.hpp"

namespace morvane::service {

using IdList = std::vector<std::uint64_t>;

// Changes `list` in place; `exists` tells whether the row was there. Returns
// false to leave the row as it is (no row is created then).
using OrderListEdit = std::function<bool(IdList& list, bool exists)>;

// The columns and values that name one list row ("project_id" = 7, ...).
using OrderListKey = std::vector<std::pair<std::string, orm::Value>>;

// Runs `edit` on the list of the row of `T` with that key. `cache_key` is the
// read-cache entry of the row's data-access object that the write makes stale.
template <class T>
orm::Error EditOrderList(const OrderListKey& key, const std::string& cache_key, const OrderListEdit& edit);

}  // namespace morvane::service
