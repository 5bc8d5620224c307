#pragma once

// Statements of the ordered lists, run in the services' write transactions on
// the session of the transaction: the lock of a list's owner row, the rows of
// a list by their weight, the one row per key that holds an ordered id list
// (made empty when missing), and the rows ordered by "order_weight" of a
// whole table or of one project template (OrderWeightRows).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orm/db.hpp"
#include "orm/query.hpp"

namespace morvane::dao {

// Locks the owner row (a board, a project) of a list; the not-found error
// when there is none.
orm::Error LockListOwner(orm::Session& s, std::string_view owner_table, std::uint64_t owner);

// The rows of T's table whose `owner_column` is `owner`, the highest weight
// first, then by id.
template <class T>
orm::Error ListRowsByOwner(orm::Session& s, std::string_view owner_column, std::uint64_t owner, std::vector<T>& out) {
  return s.Scan("SELECT * FROM " + orm::Quote(T::Meta().table) + " WHERE " + orm::Quote(owner_column) +
                    " = ? ORDER BY `order_weight` DESC, `id` ASC",
                {owner}, out);
}

// The highest order weight of the template's rows in T's table (0 for none).
template <class T>
orm::Error MaxTemplateWeight(orm::Session& s, std::uint64_t project_tpl_id, std::uint64_t& out) {
  return s.QueryNumber("SELECT MAX(`order_weight`) FROM " + orm::Quote(T::Meta().table) + " WHERE `project_tpl_id` = ?",
                       {project_tpl_id}, out);
}

// The key columns and values of a row that holds an ordered id list.
using OrderListRowKey = std::vector<std::pair<std::string, orm::Value>>;

// The row of T's table with the key, made (with an empty list) when it is
// missing, locked when it is there, then read locked: two requests that find
// no row at the same moment would otherwise both hold the gap and each wait
// for the other's insert. `out` holds the row (none when it cannot be read).
template <class T>
orm::Error LockOrderListRow(orm::Session& s, const OrderListRowKey& key, std::vector<T>& out) {
  const std::string table = orm::Quote(T::Meta().table);
  std::string where;
  std::string columns;
  std::string marks;
  std::vector<orm::Value> args;
  for (const auto& [column, value] : key) {
    where += (where.empty() ? "" : " AND ") + orm::Quote(column) + " = ?";
    columns += orm::Quote(column) + ", ";
    marks += "?, ";
    args.push_back(value);
  }
  if (orm::Error e = s.Exec("INSERT INTO " + table + " (" + columns + "`issue_id_arr`) VALUES (" + marks +
                                "'[]') ON DUPLICATE KEY UPDATE `id` = `id`",
                            args))
    return e;
  const std::string select = "SELECT * FROM " + table + " WHERE " + where + " ORDER BY `id` LIMIT 1 FOR UPDATE";
  return s.Scan(select, args, out);
}

// The statements on the rows ordered by "order_weight" of a whole table, or of
// one project template (the "project_tpl_id" column).
class OrderWeightRows {
 public:
  OrderWeightRows(const orm::RecordMeta& meta, std::optional<std::uint64_t> project_tpl_id);

  struct Weighted {
    std::uint64_t id = 0;
    std::uint64_t weight = 0;
  };
  // Locks the rows and reads them, lowest weight first, then by id.
  orm::Error Lock(orm::Session& s, std::vector<Weighted>& out) const;
  // Sets the weight of one row, its update stamp left as it is.
  orm::Error SetWeight(orm::Session& s, std::uint64_t id, std::uint64_t weight) const;
  // One place later for the rows of weight from `from` up to before `to`.
  orm::Error ShiftFrom(orm::Session& s, std::uint64_t from, std::uint64_t to) const;
  // One place later for the rows of weight beyond `after` and before `to`.
  orm::Error ShiftBetween(orm::Session& s, std::uint64_t after, std::uint64_t to) const;
  // One place earlier for the rows of weight beyond `after` up to `to`.
  orm::Error PullUpTo(orm::Session& s, std::uint64_t after, std::uint64_t to) const;
  // One place earlier for every row of weight beyond `after`.
  orm::Error PullAfter(orm::Session& s, std::uint64_t after) const;

 private:
  orm::Error Shift(orm::Session& s, const char* op, const char* range, std::vector<orm::Value> bounds) const;
  std::vector<orm::Value> Args(std::vector<orm::Value> args) const;

  std::string table_;
  std::string scope_;  // " AND `project_tpl_id` = ?" for one template
  std::vector<orm::Value> scope_args_;
};

}  // namespace morvane::dao
