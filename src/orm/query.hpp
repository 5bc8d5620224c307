#pragma once

// The query builder of one record. Conditions are code's own texts with "?"
// placeholders (an orm::In argument expands its placeholder into an IN list),
// a record condition (one equality per non-zero column), or a condition tree
// (Cond) built from checked columns. Order columns and directions that a caller
// chose are checked against the record's columns (CheckSort).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orm/db.hpp"

namespace morvane::orm {

// A column of a record, checked against the record's descriptor when it is
// named. An unknown name gives an invalid column, which makes every statement
// that uses it fail with the invalid-argument error instead of reaching SQL.
class Column {
 public:
  Column(const RecordMeta& record, std::string_view name);
  bool valid() const { return field_ != nullptr; }
  // The column's name; the name asked for when it is invalid.
  std::string_view name() const { return name_; }
  const RecordMeta& record() const { return *record_; }

 private:
  const RecordMeta* record_;
  const FieldMeta* field_;
  std::string name_;
};

// The column of a field: Col<Issue>(&Issue::ProjectId).
template <class R, class M, class B>
Column Col(M B::*member) {
  return Column(R::Meta(), ColumnOf<R>(member));
}

// A condition tree: comparisons of checked columns with bound values, IN lists
// (one placeholder per element), NULL tests, AND/OR groups of any depth, and
// raw fragments that a caller produced safely. The empty condition is true.
class Cond {
 public:
  Cond() = default;

  static Cond Eq(const Column& c, Value v) { return Compare(c, "=", std::move(v)); }
  static Cond Ne(const Column& c, Value v) { return Compare(c, "<>", std::move(v)); }
  static Cond Lt(const Column& c, Value v) { return Compare(c, "<", std::move(v)); }
  static Cond Le(const Column& c, Value v) { return Compare(c, "<=", std::move(v)); }
  static Cond Gt(const Column& c, Value v) { return Compare(c, ">", std::move(v)); }
  static Cond Ge(const Column& c, Value v) { return Compare(c, ">=", std::move(v)); }
  static Cond Like(const Column& c, Value v) { return Compare(c, "LIKE", std::move(v)); }
  static Cond NotLike(const Column& c, Value v) { return Compare(c, "NOT LIKE", std::move(v)); }
  // An empty list matches no row (IN) or every row (NOT IN).
  static Cond In(const Column& c, std::vector<Value> values);
  static Cond NotIn(const Column& c, std::vector<Value> values);
  static Cond IsNull(const Column& c);
  static Cond NotNull(const Column& c);
  // A fragment written by code or produced safely by a caller (identifiers it
  // checked itself, every value a "?"), with one bound value per placeholder.
  // Lists are not allowed here: In expands them.
  static Cond Raw(std::string fragment, std::vector<Value> values = {});
  // Groups; an empty member adds nothing, an empty group is true.
  static Cond And(std::vector<Cond> members) { return Group(Kind::kAnd, std::move(members)); }
  static Cond Or(std::vector<Cond> members) { return Group(Kind::kOr, std::move(members)); }
  static Cond Not(Cond c);

  bool empty() const { return !node_; }

  // Appends the condition (parenthesised) and its values; the invalid-argument
  // error for a column that is not one of `record`'s or a raw fragment whose
  // placeholders and values differ in number.
  Error Render(const RecordMeta& record, std::string& sql, std::vector<Value>& args) const;

 private:
  enum class Kind : std::uint8_t { kCompare, kIn, kNotIn, kNull, kNotNull, kRaw, kAnd, kOr, kNot };
  struct Node;
  static Cond Compare(const Column& c, const char* op, Value v);
  static Cond Group(Kind kind, std::vector<Cond> members);
  static Cond Leaf(Kind kind, const Column& c, std::vector<Value> values, const char* op = "");
  static Error RenderNode(const Node& n, const RecordMeta& record, std::string& sql, std::vector<Value>& args);

  std::shared_ptr<const Node> node_;
};

inline Cond operator&&(Cond a, Cond b) { return Cond::And({std::move(a), std::move(b)}); }
inline Cond operator||(Cond a, Cond b) { return Cond::Or({std::move(a), std::move(b)}); }

// A sort column and direction chosen by a caller, after the one check that
// every ordering from outside passes (CheckSort).
struct Sort {
  std::string column;     // a column of the record; empty: no ordering
  std::string direction;  // "asc", "desc", or empty (the server's default, ascending)
};

// The check of a caller's sort: the column, trimmed and lower-cased, when it
// is one of the record's columns, else `fallback_column` (may be empty: no
// ordering); the direction, trimmed and lower-cased, when it is "asc" or
// "desc", else `fallback_direction`.
Sort CheckSort(const RecordMeta& record, std::string_view column, std::string_view direction,
               std::string_view fallback_column = "id", std::string_view fallback_direction = "desc");
// The same over a list of column names (records seen through another interface).
Sort CheckSort(const std::vector<std::string>& columns, std::string_view column, std::string_view direction,
               std::string_view fallback_column = "id", std::string_view fallback_direction = "desc");
// An order text "col [asc|desc], col ...", each item checked as above; nothing
// when an item is not of that form or names no column of the record.
std::optional<std::vector<Sort>> ParseSort(const RecordMeta& record, std::string_view text);

// A result column of a grouped or aggregate read: a checked column, or an
// aggregate of one, optionally under an alias (letters, digits and "_").
class Selected {
 public:
  static Selected Of(const Column& c) { return Selected("", c, false); }
  static Selected CountAll() { return Selected("COUNT", std::nullopt, false); }
  static Selected Count(const Column& c, bool distinct = false) { return Selected("COUNT", c, distinct); }
  static Selected Sum(const Column& c) { return Selected("SUM", c, false); }
  static Selected Min(const Column& c) { return Selected("MIN", c, false); }
  static Selected Max(const Column& c) { return Selected("MAX", c, false); }
  static Selected Avg(const Column& c) { return Selected("AVG", c, false); }
  Selected As(std::string alias) && { alias_ = std::move(alias); return std::move(*this); }

  Error Render(const RecordMeta& record, std::string& sql) const;

 private:
  Selected(const char* fn, std::optional<Column> c, bool distinct) : fn_(fn), column_(std::move(c)), distinct_(distinct) {}
  const char* fn_;
  std::optional<Column> column_;
  bool distinct_;
  std::string alias_;
};

// An explicit IN list for a "?" of a text condition: Where("id IN (?)", In(ids)).
// A plain vector is never taken for one.
template <class T>
Value In(const std::vector<T>& items) {
  return Value::ListOf(Value::List(items.begin(), items.end()));
}

class Query {
 public:
  Query(Session& s, const RecordMeta& m) : s_(&s), m_(&m) {}

  // Reads from another table with the same columns (a record without a table of its own).
  Query& Table(std::string table) { table_ = std::move(table); return *this; }
  // A text condition with one value per "?" (an In value expands into a list).
  Query& Where(std::string condition, std::vector<Value> args = {});
  // A condition tree; its columns are checked against the record.
  Query& Where(const Cond& condition);
  // One equality per non-zero stored field of `record` (of this query's record type).
  Query& MatchRecord(const void* record);
  // A fixed ordering written in code ("order_weight desc, id desc").
  Query& Order(std::string order) { order_.push_back(std::move(order)); return *this; }
  // An ordering chosen by a caller: the column must be one of the record's columns
  // and the direction "asc" or "desc" in any case. Returns false (adding nothing) otherwise.
  bool OrderBy(std::string_view column, std::string_view direction);
  // A checked sort (CheckSort, ParseSort); an empty column adds nothing.
  Query& OrderBy(const Sort& sort);
  Query& OrderBy(const std::vector<Sort>& sorts);
  // Rows that differ in the selected columns only.
  Query& Distinct() { distinct_ = true; return *this; }
  // Groups the rows of an Aggregate read by a checked column.
  Query& GroupBy(const Column& column);
  Query& Limit(std::int64_t n) { limit_ = n; return *this; }
  Query& Offset(std::int64_t n) { offset_ = n; return *this; }
  // Reads, updates and deletes see the soft-deleted rows too.
  Query& Unscoped() { unscoped_ = true; return *this; }
  // Loads an association field (by field name) with each record read.
  Query& Preload(std::string_view field) { preload_.emplace_back(field); return *this; }
  // Selects only these columns (of the record); the others keep their zero values.
  Query& Select(std::vector<std::string> columns) { select_ = std::move(columns); return *this; }

  Error Count(std::int64_t& n, std::source_location w = std::source_location::current());
  // Reads the given result columns (columns, aggregates) under the query's
  // conditions, grouping, order and limit, one call of `on_row` per row.
  Error Aggregate(const std::vector<Selected>& items, const RowFn& on_row,
                  std::source_location w = std::source_location::current());
  // The first value of a one-column aggregate read (0 for no row or NULL):
  // Single(Selected::Max(Col<Widget>(&Widget::Weight)), max).
  template <class N>
  Error Single(const Selected& item, N& out, std::source_location w = std::source_location::current()) {
    out = N{};
    return Aggregate({item}, [&out](Row row) -> Error {
      if constexpr (std::is_floating_point_v<N>) out = static_cast<N>(row[0].Double());
      else if constexpr (std::is_signed_v<N>) out = static_cast<N>(row[0].Int());
      else out = static_cast<N>(row[0].UInt());
      return {};
    }, w);
  }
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
  // The one row of a query whose conditions name the whole primary key, with
  // neither ordering nor a row limit (there is at most one row): the
  // not-found error when there is none.
  Error ByKeyRaw(void* record, const std::source_location& w);

  const RecordMeta& meta() const { return *m_; }

 private:
  // The first row read into `record` with at most `max_rows` rows asked for
  // (0: no limit), and the not-found error when there is none and `not_found`.
  Error OneRaw(void* record, std::size_t max_rows, bool not_found, const std::source_location& w);
  void AppendWhere(std::string& sql, std::vector<Value>& args, bool& any) const;
  void AppendTail(std::string& sql, std::vector<Value>& args, std::size_t max_rows) const;
  Error LoadAssociations(std::vector<void*>& records, const std::source_location& w);
  std::string_view TableName() const { return table_.empty() ? m_->table : std::string_view(table_); }

  Session* s_;
  const RecordMeta* m_;
  std::string table_;
  Error invalid_;  // the first invalid condition, column or grouping: every statement fails with it
  std::vector<std::string> group_;
  bool distinct_ = false;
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
  template <class V> struct IsVector : std::false_type {};
  template <class V, class A> struct IsVector<std::vector<V, A>> : std::true_type {};

 public:
  explicit From(Session& s) : Query(s, T::Meta()) {}

  // One value per "?"; a list only through In(...): a vector passed here is
  // refused, as it would silently become one IN argument.
  template <class... A>
  From& Where(std::string condition, A&&... args) {
    static_assert((!IsVector<std::remove_cvref_t<A>>::value && ...),
                  "pass one value per placeholder; a list through orm::In(list)");
    Query::Where(std::move(condition), std::vector<orm::Value>{orm::Value(std::forward<A>(args))...});
    return *this;
  }
  From& Where(const Cond& condition) { Query::Where(condition); return *this; }
  From& OrderBy(const Sort& sort) { Query::OrderBy(sort); return *this; }
  From& OrderBy(const std::vector<Sort>& sorts) { Query::OrderBy(sorts); return *this; }
  bool OrderBy(std::string_view column, std::string_view direction) { return Query::OrderBy(column, direction); }
  From& Distinct() { Query::Distinct(); return *this; }
  From& GroupBy(const Column& c) { Query::GroupBy(c); return *this; }
  From& Match(const T& record) { MatchRecord(&record); return *this; }
  From& Order(std::string order) { Query::Order(std::move(order)); return *this; }
  From& Limit(std::int64_t n) { Query::Limit(n); return *this; }
  From& Offset(std::int64_t n) { Query::Offset(n); return *this; }
  From& Unscoped() { Query::Unscoped(); return *this; }
  From& Preload(std::string_view field) { Query::Preload(field); return *this; }
  From& Table(std::string t) { Query::Table(std::move(t)); return *this; }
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
