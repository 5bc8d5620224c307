#include "dao/cache.hpp"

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

}  // namespace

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

void DropKey(std::string_view table, const std::string& key) {
  auto redis = GlobalRedis;
  if (!redis) return;
  redis->Command({"INCR", GenerationKey(table)});
  redis->Command({"DEL", key});
}

orm::Error GetCacheText(const std::string& key, std::string& text) {
  auto redis = GlobalRedis;
  if (!redis) return CacheError("redis not init");
  RedisReply r = redis->Command({"GET", key});
  if (r.type == RedisReply::Type::kNil) return CacheError("redis is nil");
  if (r.type != RedisReply::Type::kString) {
    text.clear();
    return {orm::Error::Code::kConnection, r.str};
  }
  text = std::move(r.str);
  return {};
}

void LogCacheHit(const std::string& key, bool info) {
  if (info) GlobalLogger->Info("从redis中读取数据:" + key);
  else GlobalLogger->Debug("从redis中读取数据:" + key);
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

orm::Error MainCacheKeyDao::ClearCache(std::string_view module) const {
  auto redis = GlobalRedis;
  if (!redis) return {};
  // First the generation, so that reads under way no longer store.
  redis->Command({"INCR", GenerationKey(module)});
  std::vector<std::string> keys;
  if (orm::Error e = GetKeysByModule(module, keys)) return e;
  if (!keys.empty()) {
    std::vector<std::string> del{"DEL"};
    del.insert(del.end(), keys.begin(), keys.end());
    redis->Command(del);
  }
  redis->Command({"DEL", std::string(module)});
  return {};
}

}  // namespace morvane::dao
