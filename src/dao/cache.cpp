#include "dao/cache.hpp"

#include <chrono>
#include <mutex>
#include <set>
#include <unordered_map>

#include "dao/near_cache.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"

namespace morvane::dao {
namespace {

// Stores an entry only while the table's generation is still the one the
// reader saw. KEYS: generation, entry, module; ARGV: expected generation,
// text, expiry, "1" to check the generation, "1" to register the key.
constexpr const char* kStoreScript = R"(
if ARGV[4] == '1' then
  local g = redis.call('GET', KEYS[1])
  if (g or '') ~= ARGV[1] then return 0 end
end
redis.call('SET', KEYS[2], ARGV[2], 'EX', ARGV[3])
if ARGV[5] == '1' then redis.call('SADD', KEYS[3], KEYS[2]) end
return 1
)";

std::string Text(const RedisReply& r) {
  return r.type == RedisReply::Type::kString || r.type == RedisReply::Type::kStatus ? r.str : std::string();
}

// How often a read of a stale table tries the missed invalidation again.
constexpr std::chrono::seconds kRetryInvalidation{1};

// Tables whose last invalidation did not reach Redis. Their entries may hold
// rows that changed since, so their reads neither use nor fill the cache until
// an invalidation of the table succeeds: a later write's, or the retry that a
// read makes at most once per kRetryInvalidation. Keys whose own deletion
// failed are deleted by that invalidation too.
struct StaleTable {
  std::set<std::string> keys;
  std::chrono::steady_clock::time_point next_try;
};

std::mutex stale_mu;
std::unordered_map<std::string, StaleTable> stale_tables;

void MarkStale(std::string_view table, const std::string* key) {
  std::lock_guard lock(stale_mu);
  StaleTable& t = stale_tables[std::string(table)];
  if (key) t.keys.insert(*key);
  t.next_try = std::chrono::steady_clock::now() + kRetryInvalidation;
}

std::vector<std::string> PendingKeys(std::string_view table) {
  std::lock_guard lock(stale_mu);
  auto it = stale_tables.find(std::string(table));
  if (it == stale_tables.end()) return {};
  return {it->second.keys.begin(), it->second.keys.end()};
}

bool IsStale(std::string_view table) {
  std::lock_guard lock(stale_mu);
  return stale_tables.count(std::string(table)) != 0;
}

// The table of a key: the text before its first "/".
std::string_view TableOfKey(std::string_view key) { return key.substr(0, key.find('/')); }

// Drops every registered entry of the table, the given keys and the module,
// the generation raised first so that reads under way no longer store. The
// first failing command's error; the table is stale after a failure and no
// longer stale after a success.
std::string InvalidateTable(RedisClient& redis, std::string_view table, std::vector<std::string> keys) {
  std::string failure;
  auto run = [&](const std::vector<std::string>& cmd) {
    RedisReply r = redis.Command(cmd);
    if (!r.ok() && failure.empty()) failure = r.str.empty() ? "no answer" : r.str;
    return r;
  };
  const std::string module(table);
  run({"INCR", GenerationKey(table)});
  if (failure.empty()) {
    RedisReply members = run({"SMEMBERS", module});
    for (const auto& e : members.elements) keys.push_back(e.str);
  }
  if (failure.empty() && !keys.empty()) {
    std::vector<std::string> del{"DEL"};
    del.insert(del.end(), keys.begin(), keys.end());
    run(del);
  }
  if (failure.empty()) run({"DEL", module});
  if (failure.empty()) {
    std::lock_guard lock(stale_mu);
    stale_tables.erase(module);
  } else {
    MarkStale(table, nullptr);
  }
  return failure;
}

void LogInvalidationFailed(std::string_view table, const std::string& error, std::source_location l = std::source_location::current()) {
  LogError("cache invalidation of " + std::string(table) + " failed; its reads skip the cache until an invalidation succeeds",
           {{"err", error}}, l);
}

}  // namespace

bool CacheBypassed(std::string_view table) {
  {
    std::lock_guard lock(stale_mu);
    auto it = stale_tables.find(std::string(table));
    if (it == stale_tables.end()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < it->second.next_try) return true;
    it->second.next_try = now + kRetryInvalidation;  // one retry at a time
  }
  auto redis = GlobalRedis;
  if (!redis) return true;
  return !InvalidateTable(*redis, table, PendingKeys(table)).empty();
}

std::string JoinTexts(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += sep;
    out += list[i];
  }
  return out;
}

std::string GenerationKey(std::string_view table) { return std::string(table) + "/_generation"; }

orm::Error CacheError(std::string text) { return {orm::Error::Code::kInvalid, std::move(text)}; }

Lookup LookUp(std::string_view table, const std::string& key) {
  Lookup out;
  auto redis = GlobalRedis;
  if (!redis) return out;
  if (CacheBypassed(table)) return out;
  RedisReply r = redis->Command({"MGET", GenerationKey(table), key});
  if (r.type != RedisReply::Type::kArray || r.elements.size() != 2) return out;
  out.generation = Text(r.elements[0]);
  if (r.elements[1].type == RedisReply::Type::kString) {
    out.hit = true;
    out.text = r.elements[1].str;
  }
  return out;
}

bool Store(std::string_view table, std::string_view module, const std::string& key, const std::string& text,
           std::int64_t expiry, const std::string* generation, std::string* error) {
  auto redis = GlobalRedis;
  if (!redis) return false;
  if (IsStale(table.empty() ? TableOfKey(key) : table)) return false;
  RedisReply r;
  if (!generation && module.empty()) {
    r = redis->Command({"SET", key, text, "EX", std::to_string(expiry)});
  } else {
    r = redis->Command({"EVAL", kStoreScript, "3", GenerationKey(table), key, std::string(module),
                        generation ? *generation : std::string(), text, std::to_string(expiry),
                        generation ? "1" : "0", module.empty() ? "0" : "1"});
  }
  if (!r.ok()) {
    if (error) *error = r.str;
    return false;
  }
  return r.type != RedisReply::Type::kInteger || r.integer == 1;
}

// The near entries of the table go too, Redis configured or not.
void DropKey(std::string_view table, const std::string& key) {
  NearDropTable(table);
  auto redis = GlobalRedis;
  if (!redis) return;
  if (IsStale(table)) {
    // An earlier invalidation is still missing: the whole table is cleared.
    MarkStale(table, &key);
    if (std::string e = InvalidateTable(*redis, table, PendingKeys(table)); !e.empty()) LogInvalidationFailed(table, e);
    return;
  }
  RedisReply gen = redis->Command({"INCR", GenerationKey(table)});
  RedisReply del = gen.ok() ? redis->Command({"DEL", key}) : gen;
  if (!del.ok()) {
    MarkStale(table, &key);
    LogInvalidationFailed(table, del.str);
  }
}

orm::Error GetCacheText(const std::string& key, std::string& text) {
  auto redis = GlobalRedis;
  if (!redis) return CacheError("redis not init");
  if (CacheBypassed(TableOfKey(key))) return CacheError("redis is nil");
  RedisReply r = redis->Command({"GET", key});
  if (r.type == RedisReply::Type::kNil) return CacheError("redis is nil");
  if (r.type != RedisReply::Type::kString) {
    text.clear();
    return {orm::Error::Code::kConnection, r.str};
  }
  text = std::move(r.str);
  return {};
}

void LogCacheHit(const std::string& key, bool info, std::source_location l) {
  if (info) LogInfo("从redis中读取数据:" + key, {}, l);
  else LogDebug("从redis中读取数据:" + key, {}, l);
}

orm::Error MainCacheKeyDao::GetKeysByModule(std::string_view module, std::vector<std::string>& keys) const {
  keys.clear();
  auto redis = GlobalRedis;
  if (!redis) return {};
  RedisReply r = redis->Command({"SMEMBERS", std::string(module)});
  if (!r.ok()) return CacheError(r.str);
  for (const auto& e : r.elements) keys.push_back(e.str);
  return {};
}

orm::Error MainCacheKeyDao::SaveText(std::string_view module, const std::string& key, const std::string& text,
                                     std::int64_t expiry, const std::string* generation) const {
  if (!GlobalRedis) return {};
  std::string error;
  // The module is the table: the generation checked is the module's.
  Store(module, module, key, text, expiry, generation, &error);
  if (!error.empty()) {
    GlobalLogger->Error("global.RedisClient.Set " + key + " failed:" + error);
    return CacheError(error);
  }
  return {};
}

// The near entries of the table go too, Redis configured or not.
orm::Error MainCacheKeyDao::ClearCache(std::string_view module) const {
  NearDropTable(module);
  auto redis = GlobalRedis;
  if (!redis) return {};
  if (std::string e = InvalidateTable(*redis, module, PendingKeys(module)); !e.empty()) {
    LogInvalidationFailed(module, e);
    return CacheError(e);
  }
  return {};
}

}  // namespace morvane::dao
