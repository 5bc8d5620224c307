#pragma once

// Pages of the slow-query log; nothing cached.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/log_slow_query.hpp"

namespace morvane::dao {

class LogSlowQueryDao : public BaseDao<model::LogSlowQuery> {
 public:
  // A page of the prepared query, by a column of the record (else id) and
  // "asc" or "desc" (else desc); an empty list on failure.
  orm::Error GetsByFilter(orm::From<model::LogSlowQuery> query, std::int64_t limit, std::int64_t offset,
                          const std::string& direction, const std::string& column,
                          std::vector<model::LogSlowQuery>& out) const;
  orm::From<model::LogSlowQuery> Query() const { return Q(); }
};

inline LogSlowQueryDao GetLogSlowQueryDao() { return {}; }

}  // namespace morvane::dao
