/*
 * Reads rows by a bound key with FOR UPDATE, so the session must already be in a transaction, or
 * the locks end with the statement.
 */
#include "dao/row_lock.hpp"

namespace morvane::dao {

orm::Error LockUsersByName(orm::Session& s, const std::string& username, std::vector<model::User>& out) {
  return s.Scan("SELECT * FROM `user` WHERE username = ? FOR UPDATE", {username}, out);
}

orm::Error LockSettingsByKey(orm::Session& s, const std::string& key, std::vector<model::MainSetting>& out) {
  return s.Scan("SELECT * FROM main_setting WHERE `key` = ? FOR UPDATE", {key}, out);
}

}  // namespace morvane::dao
