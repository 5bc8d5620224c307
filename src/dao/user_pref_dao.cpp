/*
 * Stores what belongs to a single user: gantt and timeline settings, dashboards, widgets,
 * key/value settings, project options and messages. Most per-user reads go through Registered
 * under a key built from the table, a method name and the ids, and writes to those tables have to
 * clear the module afterwards. Project options are held in an in-process near cache instead, and
 * messages are read straight from the database. Filters passed to Match test only non-zero fields,
 * which decides how the zero ids and flags below behave.
 */
#include "dao/user_pref_dao.hpp"

#include "dao/like.hpp"
#include "dao/near_cache.hpp"

namespace morvane::dao {

using namespace model;

orm::Error UserGanttSettingDao::Insert(UserGanttSetting& r) const {
  orm::Error e = DB->Insert(r);
  if (e) {
    GlobalLogger->Error("insert " + tableName + " failed err:" + e.message());
    return e;
  }
  // Reached only after a successful insert; a failed one changed no row, so the cached settings
  // still hold.
  ClearModule();
  return e;
}

orm::Error UserTimelineSettingDao::GetByUserID(std::uint64_t user_id, UserTimelineSetting& out) const {
  return Registered(CacheKey(tableName, "GetByUserID", user_id), out, Renew::kYes,
                    [&](UserTimelineSetting& o) {
                      UserTimelineSetting f;
                      f.UserID = user_id;
                      return Q().Match(f).FindOne(o);
                    },
                    FailText());
}

orm::Error UserTimelineSettingDao::GetByUserIDProjectID(std::uint64_t user_id, std::uint64_t project_id,
                                                     UserTimelineSetting& out) const {
  // The key reuses the method name of the lookup by user alone; the added project id is what keeps
  // the two entries apart.
  return Registered(CacheKey(tableName, "GetByUserID", user_id, project_id), out, Renew::kYes,
                    [&](UserTimelineSetting& o) {
                      UserTimelineSetting f;
                      f.UserID = user_id;
                      // Project 0 adds no condition, so any timeline row of the user can then be
                      // the result.
                      f.ProjectID = project_id;
                      return Q().Match(f).FindOne(o);
                    },
                    FailText());
}

// ---------------------------------------------------------------- dashboards

orm::Error UserDashboardDao::GetByIndex(std::uint64_t user_id, UserDashboard& out) const {
  UserDashboard f;
  f.UserID = user_id;
  // The flag can be matched through the filter because it is 1; a search for dashboards with the
  // flag at 0 would need a written condition.
  f.IsIndex = 1;
  return FirstMatch(f, out);
}

orm::Error UserDashboardDao::GetListByUserID(std::uint64_t user_id, std::vector<UserDashboard>& out) const {
  return Registered(CacheKey(tableName, "GetListByUserID", user_id), out, Renew::kYes,
                    [&](std::vector<UserDashboard>& o) {
                      // Only these columns are read. The other fields, the user id among them, are
                      // not loaded, so a row from this list must not be written back as a whole
                      // record.
                      return Q()
                          .Select({"id", "name", "layout", "is_index", "is_system", "order_weight", "created_at"})
                          .Where("user_id = ?", user_id)
                          .Order("order_weight desc")
                          .Find(o);
                    },
                    FailText());
}

orm::Error UserDashboardDao::UpdateByUserId(std::uint64_t user_id, const orm::Map& values,
                                            std::int64_t* rows) const {
  // Counted locally so that Cleared has a count even when the caller passes no rows. The update
  // covers all dashboards of the user, not a single one.
  std::int64_t n = 0;
  orm::Error e = Q().Where("user_id = ?", user_id).Update(values, &n);
  if (e) n = 0;
  Cleared(e, &n);
  if (rows) *rows = n;
  return e;
}

// ---------------------------------------------------------------- widgets

orm::Error UserWidgetDao::GetsByUserID(std::uint64_t user_id, std::vector<UserWidget>& out) const {
  return Registered(CacheKey(tableName, "GetsByUserID", user_id), out, Renew::kYes,
                    [&](std::vector<UserWidget>& o) {
                      // The condition is written out rather than matched, so user 0 finds only
                      // rows stored with user id 0 and not everybody's widgets. The largest order
                      // weight comes first.
                      return Q().Where("user_id = ?", user_id).Order("order_weight desc").Find(o);
                    },
                    FailText());
}

// ---------------------------------------------------------------- settings

orm::Error UserSettingDao::GetByUserID(std::uint64_t user_id, std::vector<UserSetting>& out) const {
  return Registered(CacheKey(tableName, "GetByUserID", user_id), out, Renew::kYes,
                    [&](std::vector<UserSetting>& o) { return Q().Where("user_id = ?", user_id).Find(o); },
                    FailText());
}

orm::Error UserSettingDao::Replace(orm::Session& s, const UserSetting& setting) const {
  const std::string t = SqlTable();
  // Insert or overwrite in one statement, which relies on a unique key over user_id and key:
  // storing "a" and then "b" under the same key leaves one row holding "b". Without that key each
  // call would add a row.
  const std::string sql = "INSERT INTO " + t +
                          " (`user_id`, `key`, `value`) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE "
                          "`user_id` = VALUES(`user_id`), `key` = VALUES(`key`), `value` = VALUES(`value`)";
  // This runs in the caller's session and clears no cache, so the caller must invalidate the table
  // once its transaction has committed.
  return s.Exec(sql, {setting.UserID, setting.Key, setting.Value});
}

orm::Error UserSettingDao::UpdateKey(std::uint64_t user_id, const std::string& key, const std::string& value) const {
  // Changes existing rows only; a key the user does not have yet is not created, unlike in
  // Replace. Clearing the module is left to the callers, so that a batch does it once.
  return Q().Where("user_id = ?", user_id).Where("`key` = ?", key).Update({{"value", value}});
}

orm::Error UserSettingDao::UpdateByUserIdKey(std::uint64_t user_id,
                                             const std::map<std::string, std::string>& values) const {
  orm::Error last;
  for (const auto& [key, value] : values) last = UpdateKey(user_id, key, value);
  // Cleared whatever the result, because the keys are written one by one and some may have changed
  // even when another failed.
  ClearModule();
  return last;
}

orm::Error UserSettingDao::UpdateByKeyValue(std::uint64_t user_id, const std::string& key,
                                            const std::string& value) const {
  orm::Error e = UpdateKey(user_id, key, value);
  ClearModule();
  return e;
}

// ---------------------------------------------------------------- project options

orm::Error UserProjectOptionDao::GetByUserIDProjectID(std::uint64_t user_id, std::uint64_t project_id,
                                                      UserProjectOption& out) const {
  // One cache for the whole process, keyed by the user id and then the project id; swapping them
  // would name another entry, as (3, 8) is not (8, 3).
  static NearCache<std::pair<std::uint64_t, std::uint64_t>, UserProjectOption, IdPairHash> options(
      {UserProjectOption::Meta().table});
  return options.Get({user_id, project_id}, out, [&](UserProjectOption& o) {
    UserProjectOption f;
    f.UserID = user_id;
    f.ProjectID = project_id;
    return FirstMatch(f, o);
  });
}

// ---------------------------------------------------------------- messages

orm::Error UserMessageDao::GetsByFilter(std::int64_t limit, std::int64_t offset, const std::string& direction,
                                        const std::string& column, const UserMessage& filter, Rows& out) const {
  auto q = Q();
  q.Match(filter).OrderBy(orm::CheckSort(UserMessage::Meta(), column, direction));
  // A limit or offset of zero or below is left out of the query. Limit 20 with offset 40 gives
  // rows 41 to 60 of the checked order.
  if (limit > 0) q.Limit(limit);
  if (offset > 0) q.Offset(offset);
  orm::Error e = q.Find(out);
  // Drops rows that were read before the failure, so a partial page is not taken for a full one.
  if (e) out.clear();
  return e;
}

std::int64_t UserMessageDao::BatchUpdate(const std::vector<std::uint64_t>& ids, const orm::Map& values,
                                         const UserMessage& filter) const {
  if (ids.empty()) return 0;
  std::int64_t n = 0;
  // The list and the filter must both hold, so an id whose message does not match the filter is
  // left alone. A failure returns 0, which callers cannot tell from no match.
  if (Q().Where("id IN (?)", orm::In(ids)).Match(filter).Update(values, &n)) return 0;
  return n;
}

orm::Error UserMessageDao::UpdatesByMap(const orm::Map& values, const UserMessage& filter,
                                        std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = Q().Match(filter).Update(values, &n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

orm::Error UserMessageDao::DeleteSystemMessagesByTitle(const std::string& sender_name, const std::string& title_pattern,
                                                       std::int64_t* rows) const {
  std::int64_t n = 0;
  // Written as SQL because Match would skip the zero and empty values this has to test. BINARY and
  // the utf8mb4_bin collation make name and title case-sensitive. The title is a regular
  // expression that may match anywhere in the text, so callers must anchor it and escape special
  // characters: "v1.2" also matches "v1x2".
  orm::Error e = Q().Where("sender_user_id = 0 AND sender_name = BINARY ? AND direction = 0 AND prefix = '' AND "
                           "detail_url = '' AND title COLLATE utf8mb4_bin REGEXP ?",
                           sender_name, title_pattern)
                     .Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

}  // namespace morvane::dao
