#pragma once

// The frame of every data-access object: a small value made by its Get...Dao
// constructor (no database or Redis call), holding the shared database handle,
// its table's name and the expiry of its cache entries, and offering the
// standard reads and writes and the three styles of cached reads.
//
// `tableName` names the cache module and appears in keys and log texts; it is
// derived from the record's type name and, for one record (AiText2Image),
// differs from the table. Statements always name the record's own table:
// through the mapper's queries (Q()), or SqlTable() in a raw statement.
//
// Conventions of the objects' operations: a read returns its error and fills
// an out-argument (`Get(id, out)`, `Gets(out)`); a write that counts rows takes
// an optional `rows` pointer; plain values (counts, id lists) are returned.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/cache.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "orm/fields.hpp"

namespace morvane::dao {

// The table name of a record type's name: lower snake case, with "_" around
// digit runs ("DictIssueUITab" → "dict_issue_ui_tab", "AiText2Image" →
// "ai_text_2_image"). Text before the last "." is dropped.
std::string TableNameOf(std::string_view type_name);

template <class T>
const std::string& GetTableNameByStruct(const T& = T{}) {
  static const std::string name = TableNameOf(T::Meta().name);
  return name;
}

// How a registered or unregistered read treats a hit.
enum class Renew { kNo, kYes };

// "query <table> failed" and "insert <table> failed", logged at the caller's line.
void LogQueryFailed(std::string_view table, const orm::Error& e, std::source_location l = std::source_location::current());
void LogInsertFailed(std::string_view table, const orm::Error& e,
                     std::source_location l = std::source_location::current());

// An issue or comment counter of the record's table changed by a relative
// amount; see CounterStatement.
orm::Error CounterUpdate(orm::Session& db, const orm::RecordMeta& meta, std::uint64_t id, std::string_view column,
                         std::int64_t amount);
// The statement of a relative counter update, which keeps the counter between
// 0 and the largest value of its column type; empty when `column` is not an
// integer column of the record.
std::string CounterStatement(const orm::RecordMeta& meta, std::string_view table, std::string_view column,
                             std::int64_t amount);


template <class T>
class BaseDao {
 public:
  using Record = T;

  BaseDao() : DB(GlobalDB.get()), tableName(GetTableNameByStruct<T>()) {}

  const std::string& TableName() const { return tableName; }

 protected:
  orm::From<T> Q() const { return orm::From<T>(*DB); }

  // ---- cached reads

  // Registered read: on a hit the cached value (stored again when renewed); on
  // a miss `query(out)` and, when it succeeded, SaveCache in the table's
  // module. `fail_text` is logged at error level when the query fails (none
  // when empty: the query logs for itself).
  template <class V, class Fn>
  orm::Error Registered(const std::string& key, V& out, Renew renew, Fn&& query, std::string_view fail_text) const {
    return Cached(key, out, renew, std::forward<Fn>(query), fail_text, true);
  }
  // Unregistered read: as Registered, but the key joins no module.
  template <class V, class Fn>
  orm::Error Unregistered(const std::string& key, V& out, Fn&& query, std::string_view fail_text) const {
    return Cached(key, out, Renew::kYes, std::forward<Fn>(query), fail_text, false);
  }
  // Direct read of the whole table under table + "/gets": a hit is logged at
  // info level; a miss reads the table and stores the list with `expiry`,
  // ignoring any failure to store. The object's writes drop the key.
  template <class Fn>
  orm::Error Direct(std::vector<T>& out, Fn&& query, std::int64_t expiry = kDirectExpiration) const {
    const std::string key = CacheKey(tableName, "gets");
    Lookup found = LookUp(tableName, key);
    if (found.hit) {
      std::vector<T> decoded;
      if (!orm::json::Decode(found.text, decoded)) {
        LogCacheHit(key, true);
        out = std::move(decoded);
        return {};
      }
    }
    orm::Error err = query(out);
    if (err) {
      LogQueryFailed(tableName, err);
    } else {
      Store(tableName, "", key, EncodeEntry(out), expiry, &found.generation, nullptr);
    }
    return err;
  }

  // ---- invalidation

  void ClearModule() const { GetMainCacheKeyDao().ClearCache(tableName); }
  void DropCacheKey(const std::string& key) const { DropKey(tableName, key); }

  // ---- standard operations

  // First by primary key; the zero record and the not-found error when absent.
  orm::Error Get(std::uint64_t id, T& out) const {
    out = T{};
    orm::Error e = Q().Where("id = ?", id).First(out);
    if (e) out = T{};
    return e;
  }
  // Scan Get over the object's Gets: the record with the id, or the zero record
  // with the error of Gets (none when the list was read).
  template <class Self>
  static orm::Error ScanGet(const Self& self, std::uint64_t id, T& out) {
    std::vector<T> all;
    orm::Error e = self.Gets(all);
    for (auto& r : all)
      if (r.ID == id) {
        out = std::move(r);
        return {};
      }
    out = T{};
    return e;
  }
  // Every row in `order` (none when empty); a failure is logged.
  orm::Error FindAll(std::vector<T>& out, std::string order) const {
    auto q = Q();
    if (!order.empty()) q.Order(std::move(order));
    orm::Error e = q.Find(out);
    if (e) LogQueryFailed(tableName, e);
    return e;
  }
  // Standard cached Gets: registered read under table + "/gets".
  orm::Error CachedGets(std::vector<T>& out, std::string order, Renew renew = Renew::kNo) const {
    return Registered(CacheKey(tableName, "gets"), out, renew,
                      [&](std::vector<T>& o) {
                        auto q = Q();
                        if (!order.empty()) q.Order(order);
                        return q.Find(o);
                      },
                      FailText());
  }
  // No statement for an empty list; else "id IN (?)", no order.
  orm::Error GetsByIDArr(const std::vector<std::uint64_t>& ids, std::vector<T>& out) const {
    out.clear();
    if (ids.empty()) return {};
    orm::Error e = Q().Where("id IN (?)", orm::In(ids)).Find(out);
    if (e) GlobalLogger->Error(tableName + " GetsByIDArr 数据失败 err: " + e.message());
    return e;
  }
  // The rows matching the record condition of `filter` in `order`, a
  // registered read under `key` (the per-project lists: table +
  // "/GetsBySprintID/" + project id, renewed at every read).
  orm::Error CachedMatch(const std::string& key, const T& filter, std::vector<T>& out, std::string order,
                         Renew renew = Renew::kYes) const {
    return Registered(key, out, renew,
                      [&](std::vector<T>& o) {
                        auto q = Q();
                        q.Match(filter);
                        if (!order.empty()) q.Order(order);
                        return q.Find(o);
                      },
                      FailText());
  }
  // The number of rows matching the record condition of the filter; 0 when
  // the count fails.
  std::int64_t CountMatch(const T& filter) const {
    std::int64_t n = 0;
    if (Q().Match(filter).Count(n)) return 0;
    return n;
  }
  // The largest order weight; 0 for an empty table or any failure.
  std::uint64_t GetMaxOrderWeight() const { return MaxOrderWeight(Q()); }
  // The same over the rows of a prepared query.
  static std::uint64_t MaxOrderWeight(orm::From<T> q) {
    std::uint64_t max = 0;
    if (q.Single(orm::Selected::Max(orm::Column(T::Meta(), "order_weight")), max)) return 0;
    return max;
  }
  // Create; the record receives its id and stamps. A failure is logged; the
  // module is cleared on success.
  orm::Error Insert(T& r) const {
    orm::Error e = InsertNoCache(r);
    if (!e) ClearModule();
    return e;
  }
  orm::Error InsertNoCache(T& r) const {
    orm::Error e = DB->Insert(r);
    if (e) LogInsertFailed(tableName, e);
    return e;
  }
  // The map's columns on the row with the id (id 0: no condition, refused).
  orm::Error UpdateByMapNoCache(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
    std::int64_t n = 0;
    auto q = Q();
    if (id) q.Where("id = ?", id);
    orm::Error e = q.Update(values, &n);
    if (rows) *rows = e ? 0 : n;
    return e;
  }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    std::int64_t n = 0;
    orm::Error e = Cleared(UpdateByMapNoCache(id, values, &n), &n);
    if (rows) *rows = n;
    return e;
  }
  // The non-zero stored fields of `r` on the row with the id.
  orm::Error UpdateByObjNoCache(std::uint64_t id, T r, std::int64_t* rows) const {
    r.ID = id;
    std::int64_t n = 0;
    orm::Error e = DB->Update(r, &n);
    if (rows) *rows = e ? 0 : n;
    return e;
  }
  orm::Error UpdateByObj(std::uint64_t id, const T& r, std::int64_t* rows = nullptr) const {
    std::int64_t n = 0;
    orm::Error e = Cleared(UpdateByObjNoCache(id, r, &n), &n);
    if (rows) *rows = n;
    return e;
  }
  orm::Error DeleteNoCache(std::uint64_t id, std::int64_t* rows) const {
    std::int64_t n = 0;
    orm::Error e = Q().Where("id = ?", id).Delete(&n);
    if (rows) *rows = e ? 0 : n;
    return e;
  }
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const {
    std::int64_t n = 0;
    orm::Error e = Cleared(DeleteNoCache(id, &n), &n);
    if (rows) *rows = n;
    return e;
  }
  // Delete where the record condition of the filter (all zero: refused).
  orm::Error DeleteByWhereNoCache(const T& filter, std::int64_t* rows) const {
    std::int64_t n = 0;
    orm::Error e = Q().Match(filter).Delete(&n);
    if (rows) *rows = e ? 0 : n;
    return e;
  }
  orm::Error DeleteByWhere(const T& filter, std::int64_t* rows = nullptr) const {
    std::int64_t n = 0;
    orm::Error e = Cleared(DeleteByWhereNoCache(filter, &n), &n);
    if (rows) *rows = n;
    return e;
  }
  // The first row (by id) where the record condition of the filter; the zero
  // record and the mapper's error otherwise (GetByProjectAndName: {project_id, name}).
  orm::Error FirstMatch(const T& filter, T& out) const {
    out = T{};
    orm::Error e = Q().Match(filter).First(out);
    if (e) out = T{};
    return e;
  }

  // Clears the module when a write changed at least one row.
  orm::Error Cleared(orm::Error e, std::int64_t* rows) const {
    if (!e && rows && *rows > 0) ClearModule();
    return e;
  }

  std::string FailText() const { return "query " + tableName + " failed"; }
  // The record's table, for the few raw statements.
  static std::string SqlTable() { return orm::Quote(T::Meta().table); }

  orm::Db* DB;
  std::string tableName;
  std::int64_t expiration = kExpiration;

 private:
  template <class V, class Fn>
  orm::Error Cached(const std::string& key, V& out, Renew renew, Fn&& query, std::string_view fail_text,
                    bool registered) const {
    Lookup found = LookUp(tableName, key);
    bool hit = false;
    if (found.hit) {
      V decoded{};
      if (!orm::json::Decode(found.text, decoded)) {
        out = std::move(decoded);
        LogCacheHit(key, false);
        hit = true;
        if (renew == Renew::kNo) return {};
      }
    }
    if (!hit) {
      out = V{};
      if (orm::Error e = query(out)) {
        if (!fail_text.empty()) GlobalLogger->Error(fail_text, {{"err", e.message()}});
        return e;
      }
    }
    const std::string text = EncodeEntry(out);
    if (registered) {
      GetMainCacheKeyDao().SaveText(tableName, key, text, expiration, &found.generation);
    } else {
      std::string error;
      Store(tableName, "", key, text, expiration, &found.generation, &error);
    }
    return {};
  }
};

}  // namespace morvane::dao
