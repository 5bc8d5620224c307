/*
 * Keeps the counters that decide whether near cache entries still count, one per table and an
 * epoch for all of them, and builds statement keys. Once WatchWrites has registered OnWrite, a
 * reported write raises a counter here first and is then passed to the write hook, unless a
 * transaction is open.
 */
#include "dao/near_cache.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "orm/write_observer.hpp"

namespace morvane::dao {
namespace {

// The mutex guards the map, not the counters, which caches read without it. Each counter is
// allocated on its own, so its address survives a rehash and the pointers held by caches stay
// valid.
struct Generations {
  std::mutex mu;
  std::unordered_map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>> tables;
  std::atomic<std::uint64_t> epoch{0};
};

Generations& TheGenerations() {
  static Generations g;
  return g;
}

// Appends a bound value to a key, tagged by its kind and delimited.
struct KeyWriter {
  std::string& key;
  void operator()(std::monostate) const { key += 'n'; }
  void operator()(std::int64_t i) const { Number('i', std::to_string(i)); }
  void operator()(std::uint64_t u) const { Number('u', std::to_string(u)); }
  void operator()(double d) const {
    // The raw bytes keep doubles apart that std::to_string would round to the same six decimals;
    // their fixed size needs no delimiter.
    char bytes[sizeof d];
    std::memcpy(bytes, &d, sizeof d);
    key += 'd';
    key.append(bytes, sizeof d);
  }
  void operator()(std::string_view s) const {
    // The length comes first, so "ab", "c" gives s2;abs1;c while "a", "bc" gives s1;as2;bc.
    Number('s', std::to_string(s.size()));
    key += s;
  }
  void operator()(const std::string& s) const { (*this)(std::string_view(s)); }
  void operator()(const orm::DateTime& t) const { Number('t', std::to_string(t.unix)); }
  void operator()(const orm::Value::List& list) const {
    Number('l', std::to_string(list.size()));
    for (const orm::Value& v : list) std::visit(*this, v.v);
  }
  void Number(char tag, const std::string& digits) const {
    key += tag;
    key += digits;
    key += ';';
  }
};

std::atomic<NearWriteHook> write_hook{nullptr};

void OnWrite(std::string_view table) {
  if (table.empty()) NearDropAll();
  else NearDropTable(table);
  if (NearWriteHook hook = write_hook.load(std::memory_order_acquire); hook && !orm::WriteInTransaction()) hook(table);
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
  // A table without a counter has no cache reading it, so there is nothing to drop and none is
  // created.
  auto it = g.tables.find(std::string(table));
  if (it != g.tables.end()) it->second->fetch_add(1, std::memory_order_acq_rel);
}

void SetNearWriteHook(NearWriteHook hook) {
  // Stored before the observer is registered, so the first write it reports finds the hook.
  write_hook.store(hook, std::memory_order_release);
  WatchWrites();
}

void NearDropAll() { TheGenerations().epoch.fetch_add(1, std::memory_order_acq_rel); }

std::string NearStatementKey(std::string_view sql, std::span<const orm::Value> args) {
  std::string key(sql);
  key += '\0';
  for (const orm::Value& v : args) std::visit(KeyWriter{key}, v.v);
  return key;
}

void WatchWrites() {
  static std::once_flag once;
  std::call_once(once, [] { orm::SetWriteObserver(&OnWrite); });
}

}  // namespace morvane::dao
