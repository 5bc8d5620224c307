/*
 * Changes a stored order of issue ids by locking its row, letting a callback edit the list and
 * writing the whole list back. EditOrderList does this in its own transaction and then drops the
 * cached entry. EditOrderListIn works in the caller's session and leaves the cache alone, so its
 * caller must use DropOrderListCache after committing.
 */
#include "service/planning/gantt_order_list.hpp"

#include <algorithm>

#include "dao/base.hpp"
#include "dao/cache.hpp"
#include "dao/list_order.hpp"
#include "global/logger.hpp"
#include "records/project.hpp"
#include "service/shared/issue_write.hpp"

namespace morvane::service {
namespace {

std::string ListText(const IdList& list) { return "[" + dao::JoinNumbers(list) + "]"; }

}  // namespace

void AppendOnce(IdList& list, std::uint64_t id) {
  // Removes every earlier occurrence first, so [4, 9, 4] with id 4 becomes [9, 4].
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  list.push_back(id);
}

template <class T>
orm::Error EditOrderListIn(orm::Session& s, const OrderListKey& key, const OrderListEdit& edit) {
  // The row is made (empty) when it is missing, or locked when it is there,
  // before it is read.
  std::vector<T> rows;
  if (orm::Error e = dao::LockOrderListRow(s, key, rows)) return e;
  if (rows.empty()) return orm::Error::NotFound();
  IdList list = rows.front().IssueIdArr.items();
  // The flag tells the callback whether the row held ids before the edit; returning false skips
  // the update and still counts as success.
  if (!edit(list, !list.empty())) return {};
  return s.Model<T>().Where("id = ?", rows.front().ID).Update(orm::Map{{"issue_id_arr", ListText(list)}});
}

template <class T>
void DropOrderListCache(const std::string& cache_key) {
  dao::DropKey(dao::GetTableNameByStruct<T>(), cache_key);
}

template <class T>
orm::Error EditOrderList(const OrderListKey& key, const std::string& cache_key, const OrderListEdit& edit) {
  orm::Error err = IssueWriteTransaction({dao::GetTableNameByStruct<T>()}, [&](orm::Session& s) {
    return EditOrderListIn<T>(s, key, edit);
  });
  if (err) {
    GlobalLogger->Error("order list of " + std::string(T::Meta().table) + " not written: " + err.message());
    return err;
  }
  // Dropped only after the transaction succeeds; earlier, a concurrent reader could cache the old
  // list again.
  DropOrderListCache<T>(cache_key);
  return {};
}

#define MORVANE_ORDER_LIST(T)                                                                 \
  template orm::Error EditOrderListIn<T>(orm::Session&, const OrderListKey&, const OrderListEdit&); \
  template orm::Error EditOrderList<T>(const OrderListKey&, const std::string&, const OrderListEdit&); \
  template void DropOrderListCache<T>(const std::string&);
// The template bodies live in this source file, so another row type needs its own line here to
// link.
MORVANE_ORDER_LIST(model::ProjectBacklogWeight)
MORVANE_ORDER_LIST(model::ProjectCloseWeight)
MORVANE_ORDER_LIST(model::ProjectSprintWeight)
MORVANE_ORDER_LIST(model::ProjectGanttWeight)
#undef MORVANE_ORDER_LIST

}  // namespace morvane::service
