#include "service/project/order_weight.hpp"

#include <string>
#include <utility>
#include <vector>

#include "dao/cache.hpp"
#include "dao/list_order.hpp"
#include "global/logger.hpp"

namespace morvane::service::order_weight_detail {
namespace {

// Rolls the transaction back when there is nothing to change.
const orm::Error kUnchanged = orm::Error::Refused("order unchanged");

dao::OrderWeightRows StatementsOf(const Scope& scope) { return dao::OrderWeightRows(*scope.meta, scope.project_tpl_id); }

using Weighted = dao::OrderWeightRows::Weighted;

// When two rows share a weight, gives the rows (in their order) the weights
// from the lowest one upwards, one apart, where they differ; without touching
// their update stamps. Rows of distinct weights keep them, gaps included.
orm::Error Renumber(orm::Session& s, const dao::OrderWeightRows& st, std::vector<Weighted>& rows) {
  bool repeated = false;
  for (std::size_t i = 1; i < rows.size() && !repeated; ++i) repeated = rows[i].weight == rows[i - 1].weight;
  if (!repeated) return {};
  const std::uint64_t base = rows.front().weight;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].weight == base + i) continue;
    if (orm::Error e = st.SetWeight(s, rows[i].id, base + i)) return e;
    rows[i].weight = base + i;
  }
  return {};
}

orm::Error SetWeight(orm::Session& s, const Scope& scope, std::uint64_t id, std::uint64_t weight) {
  return orm::Query(s, *scope.meta).Where("id = ?", {orm::Value(id)}).Update({{"order_weight", weight}});
}

void ClearCache(const Scope& scope) {
  dao::GetMainCacheKeyDao().ClearCache(scope.cache_table);
  dao::DropKey(scope.cache_table, dao::CacheKey(scope.cache_table, "gets"));
}

const Weighted* Find(const std::vector<Weighted>& rows, std::uint64_t id) {
  for (const auto& r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

bool Drag(orm::Session& db, const Scope& scope, std::uint64_t id, std::uint64_t target_id) {
  if (id == 0) return false;
  const dao::OrderWeightRows st = StatementsOf(scope);
  orm::Error err = db.Transaction([&](orm::Session& s) -> orm::Error {
    std::vector<Weighted> rows;
    if (orm::Error e = st.Lock(s, rows)) return e;
    if (orm::Error e = Renumber(s, st, rows)) return e;
    const Weighted* moved = Find(rows, id);
    const Weighted* target = target_id ? Find(rows, target_id) : nullptr;
    if (!moved || (target_id && !target)) return kUnchanged;
    const std::uint64_t a = moved->weight;
    if (!target) {
      // To the front.
      if (orm::Error e = st.ShiftFrom(s, 0, a)) return e;
      return SetWeight(s, scope, id, 0);
    }
    const std::uint64_t b = target->weight;
    if (b < a) {
      // Towards the front: the row follows the target.
      if (orm::Error e = st.ShiftBetween(s, b, a)) return e;
      return SetWeight(s, scope, id, b + 1);
    }
    if (a < b) {
      // Towards the end: the target moves one place forward and the row follows it.
      if (orm::Error e = st.PullUpTo(s, a, b)) return e;
      return SetWeight(s, scope, id, b);
    }
    return kUnchanged;
  });
  if (err) {
    if (err.code() != kUnchanged.code() || err.message() != kUnchanged.message())
      GlobalLogger->Error("order weight drag failed", {{"table", scope.meta->table}, {"err", err.message()}});
    return false;
  }
  ClearCache(scope);
  return true;
}

orm::Error CloseGap(orm::Session& db, const Scope& scope, std::uint64_t deleted_weight) {
  const dao::OrderWeightRows st = StatementsOf(scope);
  orm::Error err = db.Transaction([&](orm::Session& s) -> orm::Error {
    std::vector<Weighted> rows;
    if (orm::Error e = st.Lock(s, rows)) return e;
    if (orm::Error e = st.PullAfter(s, deleted_weight)) return e;
    for (auto& r : rows)
      if (r.weight > deleted_weight) --r.weight;
    return Renumber(s, st, rows);
  });
  if (err) {
    GlobalLogger->Error("order weight gap failed", {{"table", scope.meta->table}, {"err", err.message()}});
    return err;
  }
  ClearCache(scope);
  return {};
}

}  // namespace morvane::service::order_weight_detail
