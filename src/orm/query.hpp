#pragma once

// The query builder of one record. Conditions are code's own texts with "?"
// placeholders (a list argument expands its placeholder into an IN list), or a
// record condition (one equality per non-zero column). Order columns and
// directions that a caller chose are checked against the record's columns.

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"

namespace morvane::orm {

class Query {
 public:
  Query(Session& s, const RecordMeta& m) : s_(&s), m_(&m) {}

  // Reads from another table with the same columns (a record without a table of its own).
  Query& Table(std::string_view table) { table_ = table; return *this; }
  Query& Where(std::string condition, std::vector<Value> args = {});
  // One equality per non-zero stored field of `record` (of this query's record type).
  Query& MatchRecord(const void* record);
  // A fixed ordering written in code ("order_weight desc, id desc").
  Query& Order(std::string order) { order_.push_back(std::move(order)); return *this; }
  // An ordering chosen by a caller: the column must be one of the record's columns
  // and the direction "asc" or "desc" in any case. Returns false (adding nothing) otherwise.
  bool OrderBy(std::string_view column, std::string_view direction);
  Query& Limit(std::int64_t n) { limit_ = n; return *this; }
  Query& Offset(std::int64_t n) { offset_ = n; return *this; }
  // Reads, updates and deletes see the soft-deleted rows too.
  Query& Unscoped() { unscoped_ = true; return *this; }
  // Loads an association field (by field name) with each record read.
  Query& Preload(std::string_view field) { preload_.emplace_back(field); return *this; }
  // Selects only these columns (of the record); the others keep their zero values.
  Query& Select(std::vector<std::string> columns) { select_ = std::move(columns); return *this; }

  Error Count(std::int64_t& n, std::source_location w = std::source_location::current());
  // Updates the map's columns (plus the updated stamp unless the map names it).
  Error Update(const Map& values, std::int64_t* rows = nullptr, std::source_location w = std::source_location::current());
  Error Delete(std::int64_t* rows = nullptr, std::source_location w = std::source_location::current());

  // Type-erased reads; From<T> wraps them.
  // `next` gives the record for the next row. When it appends to a container
  // that may move its elements, `at` gives the i-th record once every row is read,
  // so that associations are filled into the records where they finally live.
  Error FindRaw(const std::function<void*()>& next, std::size_t max_rows, const std::source_location& w,
                const std::function<void*(std::size_t)>& at = nullptr);
  Error FirstRaw(void* record, bool ordered, bool not_found, const std::source_location& w);

  const RecordMeta& meta() const { return *m_; }

 private:
  void AppendWhere(std::string& sql, std::vector<Value>& args, bool& any) const;
  Error LoadAssociations(std::vector<void*>& records, const std::source_location& w);

  Session* s_;
  const RecordMeta* m_;
  std::string_view table_;
  std::vector<std::string> where_;
  std::vector<Value> args_;
  std::vector<std::string> order_;
  std::vector<std::string> preload_;
  std::vector<std::string> select_;
  std::int64_t limit_ = -1;
  std::int64_t offset_ = -1;
  bool unscoped_ = false;
  bool lookup_ = false;  // a First/Take: no row is the not-found error
};

template <class T>
class From : public Query {
 public:
  explicit From(Session& s) : Query(s, T::Meta()) {}

  template <class... A>
  From& Where(std::string condition, A&&... args) {
    Query::Where(std::move(condition), std::vector<Value>{Value(std::forward<A>(args))...});
    return *this;
  }
  From& Match(const T& record) { MatchRecord(&record); return *this; }
  From& Order(std::string order) { Query::Order(std::move(order)); return *this; }
  From& Limit(std::int64_t n) { Query::Limit(n); return *this; }
  From& Offset(std::int64_t n) { Query::Offset(n); return *this; }
  From& Unscoped() { Query::Unscoped(); return *this; }
  From& Preload(std::string_view field) { Query::Preload(field); return *this; }
  From& Table(std::string_view t) { Query::Table(t); return *this; }
  From& Select(std::vector<std::string> c) { Query::Select(std::move(c)); return *this; }

  // The first row by primary key; the not-found error when there is none.
  Error First(T& out, std::source_location w = std::source_location::current()) {
    return FirstRaw(&out, true, true, w);
  }
  // One row without ordering; the not-found error when there is none.
  Error Take(T& out, std::source_location w = std::source_location::current()) {
    return FirstRaw(&out, false, true, w);
  }
  // The first row into one record; no error when there is none (the record stays zero).
  Error FindOne(T& out, std::source_location w = std::source_location::current()) {
    return FirstRaw(&out, false, false, w);
  }
  // Every row, appended to `out` after clearing it.
  Error Find(std::vector<T>& out, std::source_location w = std::source_location::current()) {
    out.clear();
    return FindRaw([&out]() -> void* { return &out.emplace_back(); }, 0, w,
                   [&out](std::size_t i) -> void* { return &out[i]; });
  }
};

}  // namespace morvane::orm
