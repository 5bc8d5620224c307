#pragma once

// Drag-and-drop ordering of dictionary rows by their "order_weight" column,
// lower weights first, and the closing of the gap a deleted row leaves. One
// variant orders a whole table, the other the rows of one project template
// ("project_tpl_id").
//
// Each operation runs in one transaction that first locks the rows taking
// part, so drags and deletes reaching one table at the same moment follow one
// another; given a session inside a transaction, it joins that one. Under the
// lock the two rows' weights are read again (the callers' values may be
// stale), and rows that share a weight (left by older data or by additions
// that gave every row one weight) are renumbered first, in their current order
// and upwards from the lowest weight; so no two rows ever share a weight. Gaps
// between weights are kept: a list numbered from 1 stays numbered from 1.
// After a change the table's read cache is cleared.

#include <cstdint>
#include <optional>
#include <string>

#include "dao/base.hpp"
#include "orm/db.hpp"

namespace morvane::service {

namespace order_weight_detail {
// The rows taking part: the whole table, or one template's rows.
struct Scope {
  const orm::RecordMeta* meta;
  std::string cache_table;
  std::optional<std::uint64_t> project_tpl_id;
};
bool Drag(orm::Session& db, const Scope& scope, std::uint64_t id, std::uint64_t target_id);
orm::Error CloseGap(orm::Session& db, const Scope& scope, std::uint64_t deleted_weight);
template <class T>
Scope WholeTable() {
  return {&T::Meta(), dao::GetTableNameByStruct<T>(), std::nullopt};
}
template <class T>
Scope OfTemplate(std::uint64_t project_tpl_id) {
  return {&T::Meta(), dao::GetTableNameByStruct<T>(), project_tpl_id};
}
}  // namespace order_weight_detail

// Moves row `id` to follow the target row, or to the front without a target
// (target id 0). True when the order changed; false when nothing was done (the
// two rows have one weight, the row is itself the target, or a row is missing).
// The weights passed are those the caller read; the rows' stored weights decide.
template <class T>
bool DoDrag(orm::Session& db, const T& /*table*/, std::uint64_t id, std::uint64_t /*weight*/, std::uint64_t target_id,
            std::uint64_t /*target_weight*/) {
  return order_weight_detail::Drag(db, order_weight_detail::WholeTable<T>(), id, target_id);
}
// The same among the rows of one project template; rows of other templates
// keep their weights, and a row of another template is not moved.
template <class T>
bool DoDragForProjectTpl(orm::Session& db, const T& /*table*/, std::uint64_t id, std::uint64_t /*weight*/,
                         std::uint64_t target_id, std::uint64_t /*target_weight*/, std::uint64_t project_tpl_id) {
  return order_weight_detail::Drag(db, order_weight_detail::OfTemplate<T>(project_tpl_id), id, target_id);
}

// After a row with weight `weight` was deleted: every later row moves one place
// forward. The deleted row's id is not used. The failure is logged and
// returned (inside a caller's transaction, to roll the deletion back with it).
template <class T>
orm::Error DeleteDataForUpdateOrderWeight(orm::Session& db, const T& /*table*/, std::uint64_t /*id*/,
                                          std::uint64_t weight) {
  return order_weight_detail::CloseGap(db, order_weight_detail::WholeTable<T>(), weight);
}
template <class T>
orm::Error DeleteDataForUpdateOrderWeightForProjectTpl(orm::Session& db, const T& /*table*/, std::uint64_t /*id*/,
                                                       std::uint64_t weight, std::uint64_t project_tpl_id) {
  return order_weight_detail::CloseGap(db, order_weight_detail::OfTemplate<T>(project_tpl_id), weight);
}

}  // namespace morvane::service
