/*
 * Turns a requested column and direction into a checked orm::Sort, with "id" as the fallback
 * column.
 */
#include "dao/paged.hpp"

#include <cctype>

namespace morvane::dao {

orm::Sort PageOrder(const orm::RecordMeta& meta, std::string_view column, std::string_view direction,
                      std::string_view default_direction) {
  return orm::CheckSort(meta, column, direction, "id", default_direction);
}

}  // namespace morvane::dao
