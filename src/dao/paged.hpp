#pragma once

// Pages of a list whose order column and direction come from a request: the
// column must be one of the record's columns (else "id") and the direction
// "asc" or "desc" in any letter case (else the list's default).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dao/base.hpp"

namespace morvane::dao {

// The checked order: the column (else "id") and the direction (else the default).
orm::Sort PageOrder(const orm::RecordMeta& meta, std::string_view column, std::string_view direction,
                      std::string_view default_direction);

// The page of the prepared query in the checked order, LIMIT and OFFSET; an
// empty list on a failure or when nothing matches.
template <class T>
orm::Error PagedFind(orm::From<T> query, std::int64_t limit, std::int64_t offset, std::string_view direction,
                     std::string_view column, std::string_view default_direction, std::vector<T>& out) {
  query.OrderBy(PageOrder(T::Meta(), column, direction, default_direction)).Limit(limit).Offset(offset);
  orm::Error e = query.Find(out);
  if (e) out.clear();
  return e;
}

}  // namespace morvane::dao
