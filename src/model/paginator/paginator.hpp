#pragma once

// The shared paginator: one page of a prepared query of records, with its page
// figures. The query is given through PageQuery, which the mapper's query
// implements; the column and direction of the order are checked here before
// they reach it.

#include <boost/json/object.hpp>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace morvane::paginator {

inline constexpr std::int64_t kDefaultPageSize = 20;
// The most rows that one page of any list holds, whatever "page_size" asks.
inline constexpr std::int64_t kMaxPageSize = 1000;

// A page size as a list reads it: above kMaxPageSize it is kMaxPageSize; a
// size below 1 is left as it is, for the list's own rule for no size.
template <std::integral T>
constexpr T CappedPageSize(T page_size) {
  return page_size > static_cast<T>(kMaxPageSize) ? static_cast<T>(kMaxPageSize) : page_size;
}

// The rows before the page: (page - 1) x page_size, 0 for a page below 2 or a
// size below 1, and the largest offset rather than an overflow for a page far
// beyond any list (it reads nothing).
template <std::integral P, std::integral S>
constexpr std::int64_t PageOffset(P page, S page_size) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  if (page < 2 || page_size < 1) return 0;
  const auto before = static_cast<std::uint64_t>(page) - 1;
  const auto size = static_cast<std::uint64_t>(page_size);
  if (size > static_cast<std::uint64_t>(kMost) || before > static_cast<std::uint64_t>(kMost) / size) return kMost;
  return static_cast<std::int64_t>(before * size);
}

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
// below 1, at most kMaxPageSize). A failed count or read is returned as the error, with zero figures.
PageResult Paginate(PageQuery& query, std::string_view sort, std::string_view order, std::int64_t page,
                    std::int64_t page_size);

}  // namespace morvane::paginator
