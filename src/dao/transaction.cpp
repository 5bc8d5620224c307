/*
 * Runs a group of writes in one transaction and then invalidates the read caches of the tables the
 * caller names. The list overloads copy their views into strings and share the same path.
 */
#include "dao/transaction.hpp"

#include <string>
#include <vector>

#include "dao/cache.hpp"
#include "global/database.hpp"

namespace morvane::dao {

namespace {

void ClearNamed(const std::vector<std::string>& names) {
  for (const auto& table : names) {
    GetMainCacheKeyDao().ClearCache(table);
    DropKey(table, CacheKey(table, "gets"));
  }
}

}  // namespace

void ClearTableCaches(std::initializer_list<std::string_view> tables) {
  ClearNamed(std::vector<std::string>(tables.begin(), tables.end()));
}

orm::Error WriteTransaction(std::initializer_list<std::string_view> tables,
                            const std::function<orm::Error(orm::Session&)>& fn) {
  return WriteTransaction(std::vector<std::string>(tables.begin(), tables.end()), fn);
}

orm::Error WriteTransaction(const std::vector<std::string>& names, const std::function<orm::Error(orm::Session&)>& fn) {
  if (!GlobalDB) return orm::Error::Refused("no database");
  orm::Error e = GlobalDB->Transaction(fn);
  if (e) return e;
  // This must follow the commit: cleared earlier, a concurrent read could cache the old rows
  // again.
  ClearNamed(names);
  return {};
}

}  // namespace morvane::dao
