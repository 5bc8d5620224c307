#pragma once

// The writes of a table whose whole list is a direct read under
// "<table>/gets": each write that changed a row drops that key.

#include <cstdint>
#include <utility>

#include "dao/base.hpp"

namespace morvane::dao {

template <class T>
class DirectListDao : public BaseDao<T> {
 public:
  orm::Error Insert(T& r) const {
    orm::Error e = this->InsertNoCache(r);
    if (!e) DropList();
    return e;
  }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    std::int64_t n = 0;
    orm::Error e = this->UpdateByMapNoCache(id, values, &n);
    return Dropped(std::move(e), n, rows);
  }
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const {
    std::int64_t n = 0;
    orm::Error e = this->DeleteNoCache(id, &n);
    return Dropped(std::move(e), n, rows);
  }

 protected:
  void DropList() const { this->DropCacheKey(CacheKey(this->tableName, "gets")); }
  orm::Error Dropped(orm::Error e, std::int64_t n, std::int64_t* rows) const {
    if (!e && n > 0) DropList();
    if (rows) *rows = n;
    return e;
  }
};

}  // namespace morvane::dao
