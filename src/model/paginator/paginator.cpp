/*
 * Counts the matching rows, turns the count into page figures, and reads a page only when there is
 * one. The count must come first because the requested page is clamped to the pages it yields. A
 * failure of either step returns before the figures are filled in.
 */
#include "model/paginator/paginator.hpp"

#include "orm/query.hpp"

#include <algorithm>
#include <cctype>

namespace morvane::paginator {
boost::json::object Paging::ToJson() const {
  return {{"current_page", CurrentPage}, {"per_page", PerPage}, {"total_page", TotalPage}, {"total_count", TotalCount}};
}

PageOrder CheckedOrder(const std::vector<std::string>& columns, std::string_view sort, std::string_view order) {
  orm::Sort checked = orm::CheckSort(columns, sort, order);
  return {std::move(checked.column), std::move(checked.direction)};
}

PageResult Paginate(PageQuery& query, std::string_view sort, std::string_view order, std::int64_t page,
                    std::int64_t page_size) {
  PageResult out;
  const std::int64_t per_page = page_size >= 1 ? CappedPageSize(page_size) : kDefaultPageSize;

  std::int64_t total = 0;
  if ((out.error = query.Count(total))) {
    out.error.Prefixed("Paginate failed: ");
    return out;
  }
  // Rounds up without adding per_page to total: 41 rows at 20 a page give 40 / 20 + 1 = 3 pages.
  // Page 9 is then clamped to 3, with offset 40.
  const std::int64_t total_pages = total == 0 ? 0 : (total - 1) / per_page + 1;
  std::int64_t current = 0;
  if (total_pages > 0) current = std::clamp<std::int64_t>(page, 1, total_pages);

  // Nothing matches: no page to read.
  if (current > 0) {
    const std::int64_t offset = (current - 1) * per_page;
    if ((out.error = query.Read(CheckedOrder(query.Columns(), sort, order), per_page, offset))) {
      out.error.Prefixed("Paginate failed: ");
      return out;
    }
  }
  out.paging = Paging{current, per_page, total_pages, total};
  return out;
}

}  // namespace morvane::paginator
