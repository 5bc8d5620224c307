#include "dao/near_cache.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "orm/write_observer.hpp"

namespace morvane::dao {
namespace {

struct Generations {
  std::mutex mu;
  std::unordered_map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>> tables;
  std::atomic<std::uint64_t> epoch{0};
};

Generations& TheGenerations() {
  static Generations g;
  return g;
}

void OnWrite(std::string_view table) {
  if (table.empty()) NearDropAll();
  else NearDropTable(table);
}

}  // namespace

const std::atomic<std::uint64_t>& NearGeneration(std::string_view table) {
  Generations& g = TheGenerations();
  std::lock_guard lock(g.mu);
  auto& slot = g.tables[std::string(table)];
  if (!slot) slot = std::make_unique<std::atomic<std::uint64_t>>(0);
  return *slot;
}

const std::atomic<std::uint64_t>& NearEpoch() { return TheGenerations().epoch; }

void NearDropTable(std::string_view table) {
  Generations& g = TheGenerations();
  std::lock_guard lock(g.mu);
  auto it = g.tables.find(std::string(table));
  if (it != g.tables.end()) it->second->fetch_add(1, std::memory_order_acq_rel);
}

void NearDropAll() { TheGenerations().epoch.fetch_add(1, std::memory_order_acq_rel); }

void WatchWrites() {
  static std::once_flag once;
  std::call_once(once, [] { orm::SetWriteObserver(&OnWrite); });
}

}  // namespace morvane::dao
