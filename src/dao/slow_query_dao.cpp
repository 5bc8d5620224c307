/*
 * Pages a query that the caller has already filtered, moving it on to PagedFind with "desc" as the
 * direction to fall back on.
 */
#include "dao/slow_query_dao.hpp"

#include "dao/paged.hpp"

namespace morvane::dao {

orm::Error LogSlowQueryDao::GetsByFilter(orm::From<model::LogSlowQuery> query, std::int64_t limit,
                                         std::int64_t offset, const std::string& direction,
                                         const std::string& column, std::vector<model::LogSlowQuery>& out) const {
  return PagedFind(std::move(query), limit, offset, direction, column, "desc", out);
}

}  // namespace morvane::dao
