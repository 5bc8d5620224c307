/*
 * Gives the rows of one owner's list new weights that follow a requested order. RenumberList locks
 * the owner, loads the rows, works out the complete new order in memory and only then writes, so a
 * bad id is found before the first update. ListWeight turns each position into the stored number.
 */
#include "service/project/list_order.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "dao/base.hpp"
#include "dao/list_order.hpp"
#include "records/project.hpp"
#include "service/shared/issue_write.hpp"

namespace morvane::service {

// Three rows get 10000, 9999 and 9998; a list of 12000 starts at 12000 and ends at 1. The position
// must be below the count, which keeps the unsigned result above zero.
std::uint64_t ListWeight(std::size_t count, std::size_t position) {
  const std::uint64_t top = std::max<std::uint64_t>(10000, count);
  return top - position;
}

orm::Error LockListOwner(orm::Session& s, std::string_view owner_table, std::uint64_t owner) {
  return dao::LockListOwner(s, owner_table, owner);
}

template <class T>
orm::Error RenumberList(std::string_view owner_table, std::string_view owner_column, std::uint64_t owner,
                        const std::vector<std::uint64_t>& ids) {
  return IssueWriteTransaction({dao::GetTableNameByStruct<T>()}, [&](orm::Session& s) -> orm::Error {
    // The lock comes before the read, so that a second reorder of the list works from the order
    // the first one left.
    if (orm::Error e = LockListOwner(s, owner_table, owner)) return e;
    std::vector<T> rows;
    if (orm::Error e = dao::ListRowsByOwner(s, owner_column, owner, rows)) return e;
    std::unordered_map<std::uint64_t, std::size_t> at;
    for (std::size_t i = 0; i < rows.size(); ++i) at.emplace(rows[i].ID, i);
    // The listed rows first, then the others in their current order.
    std::vector<std::size_t> order;
    std::vector<bool> taken(rows.size(), false);
    for (std::uint64_t id : ids) {
      auto it = at.find(id);
      if (it == at.end()) return orm::Error::NotFound();
      // A repeated id keeps its first place: for rows 1, 2, 3 the request 3, 3 gives 3, 1, 2.
      if (taken[it->second]) continue;
      taken[it->second] = true;
      order.push_back(it->second);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!taken[i]) order.push_back(i);
    for (std::size_t position = 0; position < order.size(); ++position) {
      const T& row = rows[order[position]];
      const std::uint64_t weight = ListWeight(order.size(), position);
      // Rows already at their weight are not written.
      if (static_cast<std::uint64_t>(row.OrderWeight) == weight) continue;
      if (orm::Error e = s.Model<T>().Where("id = ?", row.ID).Update(orm::Map{{"order_weight", weight}})) return e;
    }
    return {};
  });
}

// The template's body is in this source file, so each record type used elsewhere needs an
// instantiation here to link.
template orm::Error RenumberList<model::ProjectSprint>(std::string_view, std::string_view, std::uint64_t,
                                                       const std::vector<std::uint64_t>&);
template orm::Error RenumberList<model::ProjectBoardColumn>(std::string_view, std::string_view, std::uint64_t,
                                                            const std::vector<std::uint64_t>&);

}  // namespace morvane::service
