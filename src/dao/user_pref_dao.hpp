#pragma once

// Access to what belongs to one user: the calendar, Gantt and timeline view
// settings per project, dashboards and their widgets, key-value settings, the
// per-project options of the issue form and table, and the user's messages.
// Rows are deleted for good; the deleted_at columns are never set or read here.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/user.hpp"

namespace morvane::dao {

// The calendar and Gantt settings: one row per user and project.
template <class T>
class UserViewSettingDao : public BaseDao<T> {
 public:
  using BaseDao<T>::Insert;

  // The user's row in the project (a zero id adds no condition); an absent
  // row gives the zero record and no error, and is cached like a found one.
  orm::Error GetByUserID(std::uint64_t user_id, std::uint64_t project_id, T& out) const {
    return this->Registered(CacheKey(this->tableName, "GetByUserID", user_id, project_id), out, Renew::kYes,
                            [&](T& o) {
                              T f;
                              f.UserID = user_id;
                              f.ProjectID = project_id;
                              return this->Q().Match(f).FindOne(o);
                            },
                            this->FailText());
  }
  // The non-zero fields of `setting` on the row with the id.
  orm::Error Update(std::uint64_t id, const T& setting, std::int64_t* rows = nullptr) const {
    return this->UpdateByObj(id, setting, rows);
  }
};

class UserCalendarSettingDao : public UserViewSettingDao<model::UserCalendarSetting> {};

class UserGanttSettingDao : public UserViewSettingDao<model::UserGanttSetting> {
 public:
  using BaseDao::UpdateByMap;
  // As the standard insert, with the error text in the logged line.
  orm::Error Insert(model::UserGanttSetting& r) const;
};

class UserTimelineSettingDao : public BaseDao<model::UserTimelineSetting> {
 public:
  using BaseDao::Insert;

  // The first row of the user in any project, in database order; cached
  // (also when there is none).
  orm::Error GetByUserID(std::uint64_t user_id, model::UserTimelineSetting& out) const;
  // The user's row in the project; the zero record and no error when there is
  // none; cached (also when there is none).
  orm::Error GetByUserIDProjectID(std::uint64_t user_id, std::uint64_t project_id,
                                  model::UserTimelineSetting& out) const;
  // The map's columns on the row with the id; the cached reads are cleared
  // when it changed.
  using BaseDao::UpdateByMap;
};

class UserDashboardDao : public BaseDao<model::UserDashboard> {
 public:
  using BaseDao::Delete;
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;

  // The user's home dashboard (is_index 1); not-found when there is none.
  orm::Error GetByIndex(std::uint64_t user_id, model::UserDashboard& out) const;
  // The user's dashboards, highest weight first, without their data,
  // description and background; cached.
  orm::Error GetListByUserID(std::uint64_t user_id, std::vector<model::UserDashboard>& out) const;
  orm::Error UpdateByUserId(std::uint64_t user_id, const orm::Map& values, std::int64_t* rows = nullptr) const;
};

class UserWidgetDao : public BaseDao<model::UserWidget> {
 public:
  using BaseDao::Delete;
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;

  // The user's widgets, highest weight first; cached.
  orm::Error GetsByUserID(std::uint64_t user_id, std::vector<model::UserWidget>& out) const;
  orm::Error Update(std::uint64_t id, const model::UserWidget& widget, std::int64_t* rows = nullptr) const {
    return UpdateByObj(id, widget, rows);
  }
};

class UserSettingDao : public BaseDao<model::UserSetting> {
 public:
  // All rows of the user, in database order; cached.
  orm::Error GetByUserID(std::uint64_t user_id, std::vector<model::UserSetting>& out) const;
  // Inserts the setting or overwrites the user's row with its key. Touches no
  // cache: callers drop the user's key after their last replace.
  orm::Error Replace(const model::UserSetting& setting) const { return Replace(*DB, setting); }
  // The same within a transaction's session.
  orm::Error Replace(orm::Session& s, const model::UserSetting& setting) const;
  // One statement per key (not grouped: earlier keys stay updated when a later
  // one fails); a key without a row creates nothing. The error of the last
  // statement; the cache module is cleared afterwards in every case.
  orm::Error UpdateByUserIdKey(std::uint64_t user_id, const std::map<std::string, std::string>& values) const;
  orm::Error UpdateByKeyValue(std::uint64_t user_id, const std::string& key, const std::string& value) const;

 private:
  orm::Error UpdateKey(std::uint64_t user_id, const std::string& key, const std::string& value) const;
};

class UserProjectOptionDao : public BaseDao<model::UserProjectOption> {
 public:
  using BaseDao::UpdateByMap;

  // Held in the near cache (near_cache.hpp); not-found when there is no row.
  // A zero id adds no condition.
  orm::Error GetByUserIDProjectID(std::uint64_t user_id, std::uint64_t project_id,
                                  model::UserProjectOption& out) const;
};

// Messages: no cache, nothing logged but a failed insert.
class UserMessageDao : public BaseDao<model::UserMessage> {
 public:
  using BaseDao::Get;
  using Rows = std::vector<model::UserMessage>;

  orm::Error Insert(model::UserMessage& r) const { return InsertNoCache(r); }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, values, rows);
  }
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const { return DeleteNoCache(id, rows); }

  // A page of the messages equal to the non-zero fields of the filter,
  // ordered by `column` (a column of the record, else id) and `direction`
  // (asc/desc in any case, else desc).
  orm::Error GetsByFilter(std::int64_t limit, std::int64_t offset, const std::string& direction,
                          const std::string& column, const model::UserMessage& filter, Rows& out) const;
  // The number of messages equal to the non-zero fields; 0 on failure.
  std::int64_t GetCountByFilter(const model::UserMessage& filter) const { return CountMatch(filter); }
  std::int64_t GetUnreadCountByFilter(const model::UserMessage& filter) const { return CountMatch(filter); }
  // Updates the messages among `ids` that equal the filter; the changed rows
  // (0 for an empty list or a failure).
  std::int64_t BatchUpdate(const std::vector<std::uint64_t>& ids, const orm::Map& values,
                           const model::UserMessage& filter) const;
  orm::Error UpdatesByMap(const orm::Map& values, const model::UserMessage& filter,
                          std::int64_t* rows = nullptr) const;
  // Deletes the messages that the system sent under `sender_name` (sender 0,
  // direction 0, no prefix, no link) whose title the regular expression
  // matches, letter case counting.
  orm::Error DeleteSystemMessagesByTitle(const std::string& sender_name, const std::string& title_pattern,
                                         std::int64_t* rows = nullptr) const;
};

inline UserCalendarSettingDao GetUserCalendarSettingDao() { return {}; }
inline UserGanttSettingDao GetUserGanttSettingDao() { return {}; }
inline UserTimelineSettingDao GetUserTimelineSettingDao() { return {}; }
inline UserDashboardDao GetUserDashboardDao() { return {}; }
inline UserWidgetDao GetUserWidgetDao() { return {}; }
inline UserSettingDao GetUserSettingDao() { return {}; }
inline UserProjectOptionDao GetUserProjectOptionDao() { return {}; }
inline UserMessageDao GetUserMessageDao() { return {}; }

}  // namespace morvane::dao
