#pragma once

// The near cache: copies of a few hot reads (the signed-in user, their rights,
// a project's options) held in this process for a short while, so that the
// requests of a signed-in user do not read the same rows again and again.
//
// Every entry names the tables it was read from. Each table has a generation
// counter in this process, raised by every write to the table made here:
// whatever the mapper writes (its records and raw statements, transactions
// again at their end) and every invalidation of the table's Redis entries,
// Redis configured or not. An entry counts only while the generations of its
// tables are those seen before its read, so such a write takes effect on the
// very next read in this process. A write made by another process (the
// command line, another server on the database) is seen once the entry's
// lifetime, kNearLifetime, has passed.
//
// An entry is stored only when its read succeeded or found nothing. The
// number of entries of one cache is bounded by kNearEntries; the entries are
// spread over shards with a reader-writer lock each, so concurrent hits take
// no lock in common. Values stay in this process's memory only (the user's
// row includes its secrets): nothing here logs or stores them elsewhere.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orm/error.hpp"
#include "orm/value.hpp"

namespace morvane::dao {

// How long an entry counts at most: the bound on seeing another process's writes.
inline constexpr std::chrono::milliseconds kNearLifetime{1000};
// The most entries one near cache holds.
inline constexpr std::size_t kNearEntries = 8192;

// The generation counter of a table (created at first use, never freed).
const std::atomic<std::uint64_t>& NearGeneration(std::string_view table);
// Raised by NearDropAll.
const std::atomic<std::uint64_t>& NearEpoch();

// Every near entry read from the table stops counting.
void NearDropTable(std::string_view table);
// Every near entry stops counting (a new database handle; tests after
// changing rows behind the process's back).
void NearDropAll();

// The key of a statement's result: its text, then its bound values, each
// tagged by its kind and delimited, so that two different statements or
// argument lists never give one key.
std::string NearStatementKey(std::string_view sql, std::span<const orm::Value> args);

// Told the table of every write of this process that is not inside an open
// transaction (a transaction's tables once it has ended), so that the other
// servers on the database can be told to drop their entries too. Set once,
// before the server serves.
using NearWriteHook = void (*)(std::string_view table);
void SetNearWriteHook(NearWriteHook hook);

// Makes the mapper report its writes to NearDropTable (done by the first near
// cache; repeated calls do nothing).
void WatchWrites();

template <class Key, class Value, class Hash = std::hash<Key>>
class NearCache {
 public:
  // The tables whose writes drop the entries.
  NearCache(std::initializer_list<std::string_view> tables) {
    WatchWrites();
    for (std::string_view t : tables) generations_.push_back(&NearGeneration(t));
  }
  NearCache(const NearCache&) = delete;
  NearCache& operator=(const NearCache&) = delete;

  // The value of the key: a counting entry's copy, else `read(out)`, whose
  // result is stored when it succeeded or found nothing. The error is the
  // read's (the not-found error again on a hit of a not-found read).
  template <class Read>
  orm::Error Get(const Key& key, Value& out, Read&& read) {
    const std::uint64_t stamp = Stamp();
    const auto now = std::chrono::steady_clock::now();
    Shard& shard = shards_[Hash{}(key) % kShards];
    if (auto not_found = Hit(shard, key, stamp, now, [&out](const Value& v) { out = v; })) {
      return *not_found ? orm::Error::NotFound() : orm::Error{};
    }
    orm::Error e = read(out);
    if (e && !e.IsNotFound()) return e;
    Store(shard, key, std::make_shared<const Value>(out), stamp, now, bool(e));
    return e;
  }

  // The same without a copy: the entry's value itself, which no one changes
  // (a newer read stores a value of its own). Null when the read failed.
  template <class Read>
  orm::Error GetShared(const Key& key, std::shared_ptr<const Value>& out, Read&& read) {
    const std::uint64_t stamp = Stamp();
    const auto now = std::chrono::steady_clock::now();
    Shard& shard = shards_[Hash{}(key) % kShards];
    if (auto not_found = Hit(shard, key, stamp, now, [&out](const std::shared_ptr<const Value>& v) { out = v; })) {
      return *not_found ? orm::Error::NotFound() : orm::Error{};
    }
    auto value = std::make_shared<Value>();
    orm::Error e = read(*value);
    if (e && !e.IsNotFound()) {
      out = nullptr;
      return e;
    }
    out = value;
    Store(shard, key, std::move(value), stamp, now, bool(e));
    return e;
  }

  // Entries held, counting or not (tests).
  std::size_t Size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mu);
      n += s.entries.size();
    }
    return n;
  }

 private:
  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kPerShard = kNearEntries / kShards;

  struct Entry {
    std::shared_ptr<const Value> value;
    std::uint64_t stamp = 0;
    std::chrono::steady_clock::time_point expires;
    bool not_found = false;
  };
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<Key, Entry, Hash> entries;
  };

  // Whether the key has a counting entry (nothing when not; else whether it
  // holds a not-found read), handing its value to `take` under the shard's
  // shared lock: as the value itself or as its shared pointer.
  template <class Take>
  static std::optional<bool> Hit(Shard& shard, const Key& key, std::uint64_t stamp,
                                 std::chrono::steady_clock::time_point now, Take&& take) {
    std::shared_lock lock(shard.mu);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end() || it->second.stamp != stamp || now >= it->second.expires) return std::nullopt;
    if constexpr (std::is_invocable_v<Take, const std::shared_ptr<const Value>&>) take(it->second.value);
    else take(*it->second.value);
    return it->second.not_found;
  }

  static void Store(Shard& shard, const Key& key, std::shared_ptr<const Value> value, std::uint64_t stamp,
                    std::chrono::steady_clock::time_point now, bool not_found) {
    Entry entry{std::move(value), stamp, now + kNearLifetime, not_found};
    std::unique_lock lock(shard.mu);
    if (shard.entries.size() >= kPerShard && !shard.entries.count(key)) Prune(shard, stamp, now);
    shard.entries.insert_or_assign(key, std::move(entry));
  }

  // The counters only grow, so their sum changes with any one of them.
  std::uint64_t Stamp() const {
    std::uint64_t sum = NearEpoch().load(std::memory_order_acquire);
    for (const auto* g : generations_) sum += g->load(std::memory_order_acquire);
    return sum;
  }

  // Drops the entries that no longer count; when all still do, half of them.
  static void Prune(Shard& shard, std::uint64_t stamp, std::chrono::steady_clock::time_point now) {
    std::erase_if(shard.entries, [&](const auto& kv) { return kv.second.stamp != stamp || now >= kv.second.expires; });
    if (shard.entries.size() < kPerShard) return;
    for (auto it = shard.entries.begin(); shard.entries.size() > kPerShard / 2;) it = shard.entries.erase(it);
  }

  std::vector<const std::atomic<std::uint64_t>*> generations_;
  std::array<Shard, kShards> shards_;
};

// The hash of a pair of ids (a user in a project).
struct IdPairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
    return std::hash<std::uint64_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};

}  // namespace morvane::dao
