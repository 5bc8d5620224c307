/*
 * Builds and runs the SQL that locks and renumbers weighted rows. The constructor of
 * OrderWeightRows fixes the table and the optional template condition; Lock and the shifts append
 * that condition with its bound value, while SetWeight goes by id alone. The public shifts differ
 * only in sign and range and all end in Shift.
 */
#include "dao/list_order.hpp"

namespace morvane::dao {

orm::Error LockListOwner(orm::Session& s, std::string_view owner_table, std::uint64_t owner) {
  std::string found;
  return s.QueryValue("SELECT `id` FROM " + orm::Quote(owner_table) + " WHERE `id` = ? FOR UPDATE", {owner}, found);
}

OrderWeightRows::OrderWeightRows(const orm::RecordMeta& meta, std::optional<std::uint64_t> project_tpl_id)
    : table_(orm::Quote(meta.table)) {
  if (project_tpl_id) {
    scope_ = " AND `project_tpl_id` = ?";
    scope_args_.emplace_back(*project_tpl_id);
  }
}

std::vector<orm::Value> OrderWeightRows::Args(std::vector<orm::Value> args) const {
  args.insert(args.end(), scope_args_.begin(), scope_args_.end());
  return args;
}

orm::Error OrderWeightRows::Lock(orm::Session& s, std::vector<Weighted>& out) const {
  out.clear();
  // The constant condition gives scope_, which begins with AND, something to follow.
  return s.Query("SELECT `id`, `order_weight` FROM " + table_ + " WHERE 1 = 1" + scope_ +
                     " ORDER BY `order_weight` ASC, `id` ASC FOR UPDATE",
                 Args({}), [&out](orm::Row row) -> orm::Error {
                   // A NULL weight is reported as 0, yet the range shifts leave such a row alone,
                   // since a NULL comparison matches nothing in SQL.
                   out.push_back({row[0].UInt(), row[1].IsNull() ? 0 : row[1].UInt()});
                   return {};
                 });
}

orm::Error OrderWeightRows::SetWeight(orm::Session& s, std::uint64_t id, std::uint64_t weight) const {
  return s.Exec("UPDATE " + table_ + " SET `order_weight` = ? WHERE `id` = ?", {weight, id});
}

orm::Error OrderWeightRows::Shift(orm::Session& s, const char* op, const char* range,
                                  std::vector<orm::Value> bounds) const {
  // Placeholders bind by position: the step of 1, then the bounds, then the template id added by
  // Args. ShiftFrom with 3 and 6 on template 9 binds 1, 3, 6, 9.
  bounds.insert(bounds.begin(), orm::Value(std::uint64_t{1}));
  return s.Exec("UPDATE " + table_ + " SET `order_weight` = `order_weight` " + op + " ? WHERE " + range + scope_,
                Args(std::move(bounds)));
}

orm::Error OrderWeightRows::ShiftFrom(orm::Session& s, std::uint64_t from, std::uint64_t to) const {
  return Shift(s, "+", "`order_weight` >= ? AND `order_weight` < ?", {from, to});
}

orm::Error OrderWeightRows::ShiftBetween(orm::Session& s, std::uint64_t after, std::uint64_t to) const {
  return Shift(s, "+", "`order_weight` > ? AND `order_weight` < ?", {after, to});
}

orm::Error OrderWeightRows::PullUpTo(orm::Session& s, std::uint64_t after, std::uint64_t to) const {
  // With after 2 and to 5, weights 3, 4, 5 become 2, 3, 4, which leaves 5 free.
  return Shift(s, "-", "`order_weight` > ? AND `order_weight` <= ?", {after, to});
}

orm::Error OrderWeightRows::PullAfter(orm::Session& s, std::uint64_t after) const {
  return Shift(s, "-", "`order_weight` > ?", {after});
}

}  // namespace morvane::dao
