#pragma once

// The display order of the rows of one list (the sprints of a project, the
// columns of a board) by their "order_weight" column, highest first. A
// reorder names the rows in their new order; the rows it leaves out follow
// them in their current order, and every row gets 10000 − its position (more
// when the list is longer), so that no two rows of the list share a weight.
// It runs in one transaction that first locks the row that owns the list
// (the project, the board), so two reorders of one list at the same moment
// follow one another.

#include <cstdint>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "orm/error.hpp"

namespace morvane::service {

// Renumbers the rows of `T` whose `owner_column` is `owner` (a row of the
// table `owner_table`) as above. A listed id that is not one of those rows
// refuses the whole reorder (the not-found error) before anything is written,
// as does an owner that is gone. The table's read cache is cleared after the
// commit.
template <class T>
orm::Error RenumberList(std::string_view owner_table, std::string_view owner_column, std::uint64_t owner,
                        const std::vector<std::uint64_t>& ids);

// Locks the owner's row for the rest of the transaction (the not-found error
// when it is gone), for the other writes of a list's order.
orm::Error LockListOwner(orm::Session& s, std::string_view owner_table, std::uint64_t owner);

// The weights of a list of `count` rows, by position.
std::uint64_t ListWeight(std::size_t count, std::size_t position);

}  // namespace morvane::service
