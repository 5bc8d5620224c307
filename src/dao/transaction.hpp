#pragma once

// Writes that must happen whole or not at all: `fn` runs in one transaction of
// the mapper on the shared database handle, working through the session it is
// given. After a commit the read cache of every named table is invalidated
// (its module and its whole-table list), as the objects' own writes do; after
// a rollback nothing was written and nothing is invalidated.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"

namespace morvane::dao {

// Invalidates the read cache of every named table (its module and its
// whole-table list), as after the objects' own writes.
void ClearTableCaches(std::initializer_list<std::string_view> tables);

orm::Error WriteTransaction(std::initializer_list<std::string_view> tables,
                            const std::function<orm::Error(orm::Session&)>& fn);
orm::Error WriteTransaction(const std::vector<std::string>& tables, const std::function<orm::Error(orm::Session&)>& fn);

}  // namespace morvane::dao
