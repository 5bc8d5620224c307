#pragma once

// The shared paginator: one page of a prepared query of records, with its page
// figures. The query is given through PageQuery, which the mapper's query
// implements; the column and direction of the order are checked here before
// they reach it.

#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace morvane::paginator {

inline constexpr std::int64_t kDefaultPageSize = 20;

struct Paging {
  std::int64_t CurrentPage = 0;  // the page read, 1-based; 0 when nothing matches
  std::int64_t PerPage = 0;
  std::int64_t TotalPage = 0;
  std::int64_t TotalCount = 0;

  // {"current_page", "per_page", "total_page", "total_count"}
  boost::json::object ToJson() const;
  bool operator==(const Paging&) const = default;
};

struct PageOrder {
  std::string column;     // a column of the paged record
  std::string direction;  // "asc" or "desc"
};

class PageQuery {
 public:
  virtual ~PageQuery() = default;
  // The column names of the paged record.
  virtual std::vector<std::string> Columns() const = 0;
  // The number of rows that match the query's conditions.
  virtual utils::Error Count(std::int64_t& total) = 0;
  // Reads one page into the destination, associations preloaded: rows in
  // `order`, at most `limit` of them, skipping `offset`.
  virtual utils::Error Read(const PageOrder& order, std::int64_t limit, std::int64_t offset) = 0;
};

struct PageResult {
  Paging paging;
  utils::Error error;  // success, or the count's or the read's failure

  bool ok() const { return !error; }
};

// The order of a page: the lower-cased sort text when it names a column of the
// record, else "id"; the lower-cased order text when it is "asc" or "desc", else "desc".
PageOrder CheckedOrder(const std::vector<std::string>& columns, std::string_view sort, std::string_view order);

// Reads the page `page` (clamped to the existing pages) of `page_size` rows (20
// below 1). A failed count or read is returned as the error, with zero figures.
PageResult Paginate(PageQuery& query, std::string_view sort, std::string_view order, std::int64_t page,
                    std::int64_t page_size);

}  // namespace morvane::paginator
