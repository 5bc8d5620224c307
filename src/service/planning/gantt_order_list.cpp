#include "service/planning/gantt_order_list.hpp"

#include "dao/base.hpp"
#include "dao/cache.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "records/project.hpp"

namespace morvane::service {
namespace {

// A change that meets another's first creation of the row runs again and
// then finds the row.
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
  for (const auto& [column, value] : key) {
    where += (where.empty() ? "" : " AND ") + orm::Quote(column) + " = ?";
    columns += orm::Quote(column) + ", ";
    marks += "?, ";
    args.push_back(value);
  }
  const std::string select = "SELECT * FROM " + table + " WHERE " + where + " ORDER BY `id` LIMIT 1";
  orm::Error err;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A missing row is created with its first list by one plain insert, so
    // that no lock is taken on a row that does not exist; when another
    // request created it meanwhile, the insert fails and the change runs on
    // the row under its lock.
    std::vector<T> rows;
    if ((err = GlobalDB->Scan(select, args, rows))) continue;
    if (rows.empty()) {
      IdList list;
      if (!edit(list, false)) return {};
      std::vector<orm::Value> values = args;
      values.emplace_back(ListText(list));
      err = GlobalDB->Exec("INSERT INTO " + table + " (" + columns + "`issue_id_arr`) VALUES (" + marks + "?)", values);
      if (!err) {
        dao::DropKey(dao::GetTableNameByStruct<T>(), cache_key);
        return {};
      }
      continue;
    }
    bool written = false;
    err = GlobalDB->Transaction([&](orm::Session& s) -> orm::Error {
      std::vector<T> locked;
      if (orm::Error e = s.Scan(select + " FOR UPDATE", args, locked)) return e;
      if (locked.empty()) return orm::Error::NotFound();
      IdList list = locked.front().IssueIdArr.items();
      if (!edit(list, true)) return {};
      written = true;
      return s.Model<T>().Where("id = ?", locked.front().ID).Update(orm::Map{{"issue_id_arr", ListText(list)}});
    });
    if (!err) {
      if (written) dao::DropKey(dao::GetTableNameByStruct<T>(), cache_key);
      return {};
    }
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
