#pragma once

// The paginator over a query of the mapper: Paginate(From<Project>(db).Where(...), projects, ...).

#include <deque>
#include <iterator>
#include <source_location>
#include <string>
#include <vector>

#include "model/paginator/paginator.hpp"
#include "orm/query.hpp"

namespace morvane::paginator {

// A page query over a mapper query of records T; the page lands in `out` with
// every association of T preloaded.
template <class T>
class RecordPage final : public PageQuery {
 public:
  RecordPage(orm::From<T> query, std::vector<T>& out) : query_(std::move(query)), out_(out) { out_.clear(); }

  std::vector<std::string> Columns() const override {
    std::vector<std::string> columns;
    for (const orm::FieldMeta& f : T::Meta().fields) {
      if (f.IsColumn()) columns.emplace_back(f.column);
    }
    return columns;
  }

  utils::Error Count(std::int64_t& total) override {
    orm::From<T> q = query_;
    return q.Count(total);
  }

  utils::Error Read(const PageOrder& order, std::int64_t limit, std::int64_t offset) override {
    orm::From<T> q = query_;
    if (!q.OrderBy(order.column, order.direction)) return utils::Error("order refused: " + order.column);
    q.Limit(limit);
    if (offset > 0) q.Offset(offset);
    for (const orm::FieldMeta& f : T::Meta().fields) {
      if (f.Has(orm::kAssociation)) q.Preload(f.name);
    }
    // Rows are read into stable storage: the associations are filled through
    // pointers to the rows, which a growing vector would move.
    std::deque<T> rows;
    if (orm::Error e = q.FindRaw([&rows]() -> void* { return &rows.emplace_back(); }, 0,
                                 std::source_location::current())) {
      return e;
    }
    out_.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return {};
  }

 private:
  orm::From<T> query_;
  std::vector<T>& out_;
};

template <class T>
PageResult Paginate(orm::From<T> query, std::vector<T>& out, std::string_view sort, std::string_view order,
                    std::int64_t page, std::int64_t page_size) {
  RecordPage<T> source(std::move(query), out);
  return Paginate(static_cast<PageQuery&>(source), sort, order, page, page_size);
}

}  // namespace morvane::paginator
