#pragma once

// The Redis read cache of the data-access objects. An entry is a Redis string
// holding JSON; a table's registered keys are the members of a set named like
// the table (its cache module). Everything here does nothing, and reports no
// failure, while GlobalRedis is absent.
//
// An invalidation that fails (Redis down or slow during a write) is logged,
// and the table's reads skip the cache until an invalidation of it succeeds,
// so that no old rows are served for the entries' long expiry.
//
// Every table also has a generation counter ("<table>/_generation"). Each
// invalidation of the table raises it before it deletes anything, and a read
// stores what it read only while the counter still has the value seen before
// the read. So a read that ran its statement before a concurrent write and
// stores afterwards drops its result instead of bringing the old rows back.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orm/error.hpp"
#include "orm/json.hpp"

namespace morvane::dao {

// 100 days: the expiry of the objects' entries.
inline constexpr std::int64_t kExpiration = 8640000;
// 30 days: the expiry of the direct whole-table reads.
inline constexpr std::int64_t kDirectExpiration = 2592000;

// ---------------------------------------------------------------- keys

namespace detail {
inline void AppendPart(std::string& out, std::string_view s) { out += s; }
inline void AppendPart(std::string& out, const std::string& s) { out += s; }
inline void AppendPart(std::string& out, const char* s) { out += s; }
template <class N>
  requires std::is_integral_v<N>
void AppendPart(std::string& out, N n) { out += std::to_string(n); }
}  // namespace detail

// The one key builder: table + "/" + label, then "/" + each argument
// (numbers in decimal, texts as they are). Key("t", "gets") is "t/gets".
template <class... A>
std::string CacheKey(std::string_view table, std::string_view label, const A&... args) {
  std::string key(table);
  key += '/';
  key += label;
  ((key += '/', detail::AppendPart(key, args)), ...);
  return key;
}

// Numbers in decimal joined by `sep`, in the order given ("" for none).
template <class N>
std::string JoinNumbers(const std::vector<N>& list, std::string_view sep = ",") {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += sep;
    out += std::to_string(list[i]);
  }
  return out;
}
std::string JoinTexts(const std::vector<std::string>& list, std::string_view sep = ",");

// The name of a table's generation counter.
std::string GenerationKey(std::string_view table);

// ---------------------------------------------------------------- raw entries

// What a cached read finds: the entry's text on a hit, and the table's
// generation as it was when the entry was looked up.
struct Lookup {
  bool hit = false;
  std::string text;
  std::string generation;  // "" while the table was never invalidated
};

// True while a failed invalidation of the table has not been made good (see
// cache.cpp): its reads go to the database and store nothing. May retry the
// invalidation.
bool CacheBypassed(std::string_view table);

// One round trip: the table's generation and the entry (MGET). A Redis failure
// is a miss; so is every read of a table whose cache is bypassed.
Lookup LookUp(std::string_view table, const std::string& key);

// SET key text EX expiry, and SADD key to `module` unless it is empty; with a
// generation, only while the table's counter still holds it (otherwise nothing
// is stored and the result is false with no error). Without GlobalRedis: false.
bool Store(std::string_view table, std::string_view module, const std::string& key, const std::string& text,
           std::int64_t expiry, const std::string* generation, std::string* error);

// Raises the table's generation and deletes one key. A failure is logged and
// bypasses the table's cache until an invalidation of it succeeds.
void DropKey(std::string_view table, const std::string& key);

// Encoding of cached values: records with their JSON keys, secrets kept (the
// cache is the server's own store).
template <class V>
std::string EncodeEntry(const V& value) {
  orm::json::Options o;
  o.secrets = true;
  return orm::json::Serialize(orm::json::Put(value, o));
}

orm::Error CacheError(std::string text);

// ---------------------------------------------------------------- GetCache / SetCache

// Reads one entry into `out`: no error on a hit; "redis not init" without
// Redis, "redis is nil" for a missing key, the decoding error otherwise.
orm::Error GetCacheText(const std::string& key, std::string& text);
// The cache hit of the key, as an info entry or a debug one, at the caller's line.
void LogCacheHit(const std::string& key, bool info, std::source_location l = std::source_location::current());

template <class V>
orm::Error GetCache(const std::string& key, V& out) {
  std::string text;
  if (orm::Error e = GetCacheText(key, text)) {
    // Any other failure of the GET leaves an empty text, which does not decode.
    if (e.code() == orm::Error::Code::kConnection) {
      V tmp{};
      return orm::json::Decode("", tmp);
    }
    return e;
  }
  V decoded{};
  if (orm::Error e = orm::json::Decode(text, decoded)) return e;
  out = std::move(decoded);
  LogCacheHit(key, false);
  return {};
}

// Stores the value under the key with the expiry (seconds); joins no module.
template <class V>
orm::Error SetCache(const std::string& key, const V& value, std::int64_t expiry) {
  std::string error;
  Store("", "", key, EncodeEntry(value), expiry, nullptr, &error);
  return error.empty() ? orm::Error{} : CacheError(error);
}

// ---------------------------------------------------------------- key registry

// The registry of cached keys per table, kept in Redis only.
class MainCacheKeyDao {
 public:
  // The members of the module (SMEMBERS); empty without Redis.
  orm::Error GetKeysByModule(std::string_view module, std::vector<std::string>& keys) const;

  // Stores the value under the key and registers the key in the module.
  // Scalars are stored in their plain text form, everything else as JSON.
  template <class V>
  orm::Error SaveCache(std::string_view module, const std::string& key, const V& value, std::int64_t expiry) const {
    return SaveText(module, key, ScalarOrJson(value), expiry, nullptr);
  }

  // Drops every registered entry of the table and the module itself. A failure
  // is logged, returned, and bypasses the table's cache until an invalidation
  // of it succeeds.
  orm::Error ClearCache(std::string_view module) const;

  // SaveCache of JSON text already encoded; with a generation, only while the
  // table's counter still holds it. A SET failure is logged
  // "global.RedisClient.Set <key> failed:<error>" and returned.
  orm::Error SaveText(std::string_view module, const std::string& key, const std::string& text, std::int64_t expiry,
                      const std::string* generation) const;

 private:
  template <class V>
  static std::string ScalarOrJson(const V& value) {
    if constexpr (std::is_same_v<V, bool>) return value ? "true" : "false";
    else if constexpr (std::is_arithmetic_v<V>) return std::to_string(value);
    else if constexpr (std::is_convertible_v<const V&, std::string_view>) return std::string(std::string_view(value));
    else if constexpr (std::is_same_v<V, std::nullptr_t>) return "";
    else return EncodeEntry(value);
  }
};

inline MainCacheKeyDao GetMainCacheKeyDao() { return {}; }

}  // namespace morvane::dao
