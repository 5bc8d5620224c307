/*
 * Creates user accounts with their starting rows, changes passwords, and builds the user lists and
 * the sign-in answer. RegisterAccount writes the user, the default settings and the first
 * dashboard in one transaction; Register stores the user row alone, and a caller adds the rest
 * through InitUserSetting and InitUserDashboard. Both ways draw on DefaultUserSettings and
 * FirstUserDashboard, so they start a user off alike. Setting rows are cached for reading, so the
 * cached entry is dropped after they are written. The list functions look users and projects up by
 * id in the dictionary set.
 */
#include "service/account/user_account.hpp"

#include <set>
#include <unordered_set>

#include "dao/cache.hpp"
#include "dao/member_dao.hpp"
#include "dao/user.hpp"
#include "dao/transaction.hpp"
#include "dao/user_pref_dao.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/account/password.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/setting.hpp"
#include "service/shared/user_format.hpp"
#include "service/account/user_session.hpp"
#include "utils/datetime.hpp"
#include "utils/digest.hpp"

namespace morvane::service {

namespace {

// The read cache's key of a user's settings, dropped after every write of them.
void DropUserSettingCache(std::uint64_t user_id) {
  if (!GlobalRedis) return;
  dao::DropKey("user_setting", dao::CacheKey("user_setting", "GetByUserID", user_id));
}

// The settings written over the user's rows of their keys, all or none.
Error WriteSettings(const std::vector<model::UserSetting>& rows, std::uint64_t user_id) {
  orm::Error e = dao::WriteTransaction({dao::GetTableNameByStruct<model::UserSetting>()}, [&](orm::Session& s) -> orm::Error {
    for (const auto& row : rows) {
      if (orm::Error err = dao::GetUserSettingDao().Replace(s, row)) return err;
    }
    return {};
  });
  // Dropped only after the transaction has ended: dropped earlier, a reader could fill the cache
  // again with the old rows and keep them there. It is dropped on failure too, which costs no more
  // than an extra read.
  DropUserSettingCache(user_id);
  return e;
}

model::UserSetting SettingRow(std::uint64_t user_id, const DefaultUserSetting& d) {
  model::UserSetting row;
  row.UserID = static_cast<decltype(row.UserID)>(user_id);
  row.Key = d.key;
  row.Value = d.value;
  return row;
}

}  // namespace

// Key order inside each widget is part of the stored text, which clients compare.
const char* const kFirstDashboardData =
    R"([{"i":"Profile-1-1746694928193","x":0,"y":0,"w":7,"h":2,"lib":"chartjs","shape":"Profile",)"
    R"("data":{"width":6,"height":2,"id":"Profile-1-1746694928193"}},)"
    R"({"i":"projects_joined-2-1746694948003","x":0,"y":2,"w":10,"h":7,"lib":"chartjs","shape":"projects_joined",)"
    R"("data":{"width":8,"height":6,"id":"projects_joined-2-1746694948003"}},)"
    R"({"i":"assigned_to_me_un_done-4-1746694995870","x":10,"y":2,"w":9,"h":10,"lib":"chartjs",)"
    R"("shape":"assigned_to_me_un_done","data":{"width":10,"height":10,"id":"assigned_to_me_un_done-4-1746694995870"}},)"
    R"({"i":"project_issues-5-1746695004492","x":10,"y":0,"w":5,"h":2,"lib":"chartjs","shape":"project_issues",)"
    R"("data":{"width":5,"height":2,"id":"project_issues-5-1746695004492"}},)"
    R"({"i":"divider-6-1746696110405","x":0,"y":9,"w":10,"h":1,"lib":"chartjs","shape":"divider",)"
    R"("data":{"id":"divider-6-1746696110405","time":"1746697175274","x":0,"y":20,"fontStyle":"normal",)"
    R"("font":"Arial","color":"#e6f4ff","borderColor":"#e6f4ff","variant":"dashed"}},)"
    R"({"i":"my_filters-7-1746696167144","x":0,"y":10,"w":10,"h":9,"lib":"chartjs","shape":"my_filters",)"
    R"("data":{"width":10,"height":10,"id":"my_filters-7-1746696167144","project_id":1}},)"
    R"({"i":"notebook-8-1746697044542","x":10,"y":12,"w":10,"h":8,"lib":"chartjs","shape":"notebook",)"
    R"("data":{"width":8,"height":8,"id":"notebook-8-1746697044542"}}])";

// Built anew on each call because "language" is read from the settings map at that moment, so a
// changed value reaches users set up afterwards. An entry added here goes to new accounts at once,
// and to an existing user when InitUserSetting or ResetUserSetting next runs for that user.
std::vector<DefaultUserSetting> DefaultUserSettings() {
  return {{"index_layout", "aa"},
          {"initialized_widget", "1"},
          {"scheme_style", "light"},
          {"nav_layout", "left"},
          {"language", Setting("language")},
          {"project_view", "issues"},
          {"issue_view", "list"},
          {"display_fields", "[]"},
          {"display_fields_attr", "[]"},
          {"detail_display_style", "float"},
          {"is_table_border_side", "1"},
          {"default_issue_type", "[]"},
          {"user_avatar_style", "1"},
          {"is_remember_recent_data", "0"},
          {"remember_fields", "[]"}};
}

model::UserDashboard FirstUserDashboard(std::uint64_t user_id) {
  model::UserDashboard d;
  d.UserID = static_cast<decltype(d.UserID)>(user_id);
  d.Name = "Index";
  d.Layout = "free";
  d.IsSystem = 1;
  d.IsIndex = 1;
  d.Data = kFirstDashboardData;
  return d;
}

// Stores the user row with a single insert. `user` is changed in place: its password is replaced
// by the hash before the insert, so after a failed insert it no longer holds what the caller
// passed in. RegisterAccount works on a copy instead.
Error Register(model::User& user) {
  model::User found;
  orm::Error lookup = dao::GetUserMainDao().GetByUsername(user.Username, found);
  // A name counts as free when the lookup ends in "not found" or gives a row without an id or a
  // name. Any other lookup error refuses the registration as well, because the name has not been
  // shown to be free.
  if ((lookup && !lookup.IsNotFound()) || (found.ID != 0 && !found.Username.empty())) {
    user = found;
    return Error::Key("UserExist");
  }
  std::string hash;
  if (Error e = GeneratePassword(user.Password, hash)) return e;
  user.Password = hash;
  user.Openid = utils::MD5V(user.Email + std::to_string(utils::GetUnixNanoTime()));
  orm::Error e = GlobalDB->Insert(user);
  if (e) dao::LogInsertFailed("user", e);
  return e;
}

// Nothing reaches `user` until the transaction has succeeded: the hash and the openid go into the
// copy `row`, and the caller keeps its own values on any failure. `also` runs last, when the
// user's id is known and the settings and dashboard are already inserted.
Error RegisterAccount(model::User& user, const RegistrationStep& also) {
  model::User found;
  orm::Error lookup = dao::GetUserMainDao().GetByUsername(user.Username, found);
  if ((lookup && !lookup.IsNotFound()) || (found.ID != 0 && !found.Username.empty())) return Error::Key("UserExist");
  std::string hash;
  if (Error e = GeneratePassword(user.Password, hash)) return e;
  model::User row = user;
  row.Password = hash;
  row.Openid = utils::MD5V(row.Email + std::to_string(utils::GetUnixNanoTime()));
  Error failed;
  orm::Error e = dao::WriteTransaction(
      {dao::GetTableNameByStruct<model::User>(), dao::GetTableNameByStruct<model::UserSetting>(),
       dao::GetTableNameByStruct<model::UserDashboard>()},
      [&](orm::Session& s) -> orm::Error {
        model::User stored = row;
        // The user has to go in first, since the setting and dashboard rows below carry the id
        // that this insert gives `stored`.
        if (orm::Error ins = s.Insert(stored)) return ins;
        std::vector<model::UserSetting> settings;
        for (const auto& d : DefaultUserSettings()) settings.push_back(SettingRow(stored.ID, d));
        if (orm::Error ins = s.Insert(settings)) return ins;
        model::UserDashboard dashboard = FirstUserDashboard(stored.ID);
        if (orm::Error ins = s.Insert(dashboard)) return ins;
        if (also) {
          if (Error err = also(s, stored)) {
            // The lambda can only return an orm::Error, so the step's own error is kept in
            // `failed` and an Invalid error is returned to make the transaction fail. Afterwards
            // `failed` is tested before `e`, so the caller gets the step's error itself and not
            // the wrapped text.
            failed = err;
            return orm::Error::Invalid("registration step failed: " + err.message());
          }
        }
        row = stored;
        return {};
      });
  if (failed) return failed;
  if (e) {
    dao::LogInsertFailed("user", e);
    return e;
  }
  DropUserSettingCache(row.ID);
  user = row;
  return {};
}

Error ChangePassword(model::User& user, std::string_view old_password, std::string_view new_password) {
  std::string hash;
  // The new password is hashed before the old one is checked, so one that GeneratePassword refuses
  // is reported first, even when the old password is wrong too.
  if (Error e = GeneratePassword(new_password, hash)) return e;
  // Stored hashes are salted, so the old password is checked against the
  // stored hash rather than compared with a new hash of it.
  if (!CheckPassword(old_password, user.Password).match) return Error::Key("PasswordError");
  orm::Error e = dao::GetUserMainDao().UpdateByMap(user.ID, {{"password", hash}});
  // The hash in memory follows the row only after a successful write; otherwise a later check
  // against `user` would use a hash that was not stored.
  if (!e) user.Password = hash;
  return e;
}

Error ChangePasswordByDirect(model::User& user, std::string_view new_password) {
  std::string hash;
  if (Error e = GeneratePassword(new_password, hash)) return e;
  // A reset by someone else ends the user's sessions, as the user's own change does.
  Error e = UpdateUserColumns(user.ID, {{"password", hash}});
  if (!e) user.Password = hash;
  return e;
}

Error InitUserSetting(std::uint64_t user_id) {
  std::vector<model::UserSetting> rows;
  orm::Error read = dao::GetUserSettingDao().GetByUserID(user_id, rows);
  // A user without rows is the normal first case, so "not found" goes on with an empty set. A real
  // read failure stops here: taken as empty, it would write the defaults over the user's own
  // values.
  if (read && !read.IsNotFound()) return read;
  std::set<std::string> present;
  for (const auto& r : rows) present.insert(r.Key);
  std::vector<model::UserSetting> missing;
  for (const auto& d : DefaultUserSettings()) {
    // With rows for "language" and "nav_layout" present, 13 of the 15 defaults are written and
    // those two keep their values. A key whose stored value is empty still counts as present.
    if (!present.count(d.key)) missing.push_back(SettingRow(user_id, d));
  }
  if (missing.empty()) return {};
  return WriteSettings(missing, user_id);
}

Error ResetUserSetting(std::uint64_t user_id) {
  std::vector<model::UserSetting> rows;
  for (const auto& d : DefaultUserSettings()) rows.push_back(SettingRow(user_id, d));
  return WriteSettings(rows, user_id);
}

Error InitUserProjectSetting(std::uint64_t user_id, std::uint64_t project_id) {
  model::UserProjectOption opt;
  opt.UserID = static_cast<decltype(opt.UserID)>(user_id);
  opt.ProjectID = static_cast<decltype(opt.ProjectID)>(project_id);
  opt.DisplayFields.items();
  // One row per user and project: a second call fails instead of adding a
  // row that the lookups would never see.
  model::UserProjectOption found;
  orm::Error exists = dao::GetUserProjectOptionDao().GetByUserIDProjectID(user_id, project_id, found);
  // No error means that a row was found, which is the failing case here. Only "not found" goes on
  // to the insert.
  if (!exists) return Error("user_project_option exists for user " + std::to_string(user_id) + " and project " +
                            std::to_string(project_id));
  if (!exists.IsNotFound()) return exists;
  orm::Error e = GlobalDB->Insert(opt);
  if (e) dao::LogInsertFailed("user_project_option", e);
  return e;
}

void InitUserDashboard(std::uint64_t user_id) {
  model::UserDashboard found;
  // The lookup has three outcomes: a real error is logged and ends the call, a dashboard that is
  // found is kept, and only "not found" leads to the insert. Without the first case a failed read
  // could give the user a second home dashboard.
  orm::Error e = dao::GetUserDashboardDao().GetByIndex(user_id, found);
  if (e && !e.IsNotFound()) {
    GlobalLogger->Error("dao.GetUserDashboardDao().GetByIndex err:" + e.message());
    return;
  }
  if (!e) {
    GlobalLogger->Warn("UserDashboard already exists");
    return;
  }
  InsertUserDashboard(user_id);
}

void InsertUserDashboard(std::uint64_t user_id) {
  model::UserDashboard d = FirstUserDashboard(user_id);
  orm::Error e = GlobalDB->Insert(d);
  if (e) dao::LogInsertFailed("user_dashboard", e);
}

Error GetAdminUsers(const std::string& order, const std::string& sort, const std::string& status,
                    const std::string& keyword, AdminUsers& out) {
  out = {};
  // A new query is built for each use, once for the rows and once for the count, so both apply the
  // same conditions.
  auto condition = [&] {
    orm::From<model::User> q(*GlobalDB);
    if (!status.empty()) {
      long long value = 0;
      try {
        std::size_t used = 0;
        value = std::stoll(status, &used);
        // stoll stops at the first character that does not belong to the number: "2x" gives 2 with
        // one of two characters used, so it becomes 0, which means no filter. Text without a
        // number and numbers out of range throw and end as 0 too.
        if (used != status.size()) value = 0;
      } catch (...) {
        value = 0;
      }
      if (value != 0) q.Where("status = ?", static_cast<std::int64_t>(value));
    }
    if (!keyword.empty()) {
      // The keyword is matched as typed: "%", "_" and the escape character stand for themselves.
      std::string like = "%";
      for (char ch : keyword) {
        if (ch == '%' || ch == '_' || ch == '\\') like += '\\';
        like += ch;
      }
      like += '%';
      q.Where("(username LIKE ? OR email LIKE ? OR display_name LIKE ?)", like, like, like);
    }
    return q;
  };
  std::vector<model::User> users;
  orm::Error read = dao::GetUserMainDao().GetsByFilter(condition(), sort, order, users);
  std::vector<model::ProjectUserRole> members;
  dao::GetProjectUserRoleDao().Gets(members);
  const auto dict = GetDictSet();
  const auto& projects = dict->Get<&response::DictMap::Projects>().map;
  for (const auto& u : users) {
    response::UserForAdmin row;
    static_cast<response::UserFormatted&>(row) = FormatUser(u);
    // The account's own columns as stored (encoding leaves its secrets out).
    static_cast<model::User&>(row) = u;
    row.JoinedProjectArr = GetUserJoinedProjects(u.ID, members, projects);
    out.list.push_back(std::move(row));
  }
  std::int64_t n = 0;
  if (!condition().Count(n)) out.total = n;
  return read;
}

std::vector<response::ProjectMainBasicResponse> GetUserJoinedProjects(
    std::uint64_t user_id, const std::vector<model::ProjectUserRole>& rows,
    const std::map<std::uint64_t, response::ProjectMainBasicResponse>& projects) {
  std::vector<response::ProjectMainBasicResponse> out;
  std::unordered_set<std::uint64_t> seen;
  for (const auto& r : rows) {
    // The user is tested before the project is marked as seen; the other way round, another user's
    // row would hide the project. For user 7 and the (user, project) rows (7, 3), (9, 5), (7, 5),
    // (7, 3), the result is projects 3 and 5.
    if (r.UserID != user_id || !seen.insert(r.ProjectID).second) continue;
    auto it = projects.find(r.ProjectID);
    if (it != projects.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<response::UserFormatted> GetBatchUser(const std::vector<std::uint64_t>& ids) {
  std::vector<response::UserFormatted> out;
  if (ids.empty()) return out;
  const auto dict = GetDictSet();
  const auto& users = dict->Get<&response::DictMap::Users>().map;
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t id : ids) {
    // The ids 4, 9, 4, 2 with 9 unknown give the users 4 and 2.
    if (!seen.insert(id).second) continue;
    auto it = users.find(id);
    if (it != users.end()) out.push_back(it->second);
  }
  return out;
}

response::LoginResponse FormatUserInfo(const model::User& user) {
  response::LoginResponse out;
  out.User = FormatUser(user);
  // Has to follow the FormatUser assignment, which replaces the whole User and leaves the
  // permissions unset.
  out.User.GlobalPerms = GetUserGlobalPerms(user.ID);
  out.CreateTimeText = out.User.CreateTimeText;
  return out;
}

}  // namespace morvane::service
