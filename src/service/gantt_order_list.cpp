/*
 * Changes one stored order list, a row's `issue_id_arr`, by reading the row under a lock, handing
 * its ids to the caller's edit and writing the result back in the same transaction. The key pairs
 * serve both as the condition of the read and as the columns of a first INSERT, so a list without
 * a row is created by its first change. A transaction that fails is run again a few times before
 * the last error is logged and returned.
 */
#include "service/gantt_order_list.hpp"

#include "dao/base.hpp"
#include "dao/cache.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "records/project.hpp"

namespace morvane::service {
namespace {

// Two first changes of one list meet on the unique index (or a deadlock of
// their gap locks): the loser runs again and then finds the row.
constexpr int kAttempts = 4;

std::string ListText(const IdList& list) { return "[" + dao::JoinNumbers(list) + "]"; }

}  // namespace

template <class T>
orm::Error EditOrderList(const OrderListKey& key, const std::string& cache_key, const OrderListEdit& edit) {
  const std::string table = orm::Quote(T::Meta().table);
  std::string where;
  std::vector<orm::Value> args;
  std::string columns;
  std::string marks;
  // The key needs at least one pair, since an empty one would leave WHERE without a condition.
  for (const auto& [column, value] : key) {
    where += (where.empty() ? "" : " AND ") + orm::Quote(column) + " = ?";
    columns += orm::Quote(column) + ", ";
    marks += "?, ";
    args.push_back(value);
  }
  orm::Error err;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool written = false;
    // The edit runs once per attempt on a freshly read list, so it must not build on what an
    // earlier run left behind.
    err = GlobalDB->Transaction([&](orm::Session& s) -> orm::Error {
      std::vector<T> rows;
      if (orm::Error e = s.Scan("SELECT * FROM " + table + " WHERE " + where + " ORDER BY `id` LIMIT 1 FOR UPDATE",
                                args, rows))
        return e;
      const bool exists = !rows.empty();
      IdList list = exists ? rows.front().IssueIdArr.items() : IdList{};
      // An edit that answers false ends the transaction without a write, and the cache key then
      // stays too.
      if (!edit(list, exists)) return {};
      written = true;
      if (exists)
        return s.Model<T>().Where("id = ?", rows.front().ID).Update(orm::Map{{"issue_id_arr", ListText(list)}});
      std::vector<orm::Value> values = args;
      // The list's mark comes last in VALUES, so its text must follow the key values.
      values.emplace_back(ListText(list));
      return s.Exec("INSERT INTO " + table + " (" + columns + "`issue_id_arr`) VALUES (" + marks + "?)", values);
    });
    // The key is dropped after the commit; dropped earlier, a reader could fill the cache again
    // from the old row.
    if (written && !err) dao::DropKey(dao::GetTableNameByStruct<T>(), cache_key);
    if (!err) return {};
  }
  GlobalLogger->Error("order list of " + std::string(T::Meta().table) + " not written: " + err.message());
  return err;
}

template orm::Error EditOrderList<model::ProjectBacklogWeight>(const OrderListKey&, const std::string&,
                                                               const OrderListEdit&);
template orm::Error EditOrderList<model::ProjectCloseWeight>(const OrderListKey&, const std::string&,
                                                             const OrderListEdit&);
template orm::Error EditOrderList<model::ProjectSprintWeight>(const OrderListKey&, const std::string&,
                                                              const OrderListEdit&);
template orm::Error EditOrderList<model::ProjectGanttWeight>(const OrderListKey&, const std::string&,
                                                             const OrderListEdit&);

}  // namespace morvane::service
