#pragma once

// Access to the settings table: cached maps and row lists, single values with
// a fallback to the table, and updates by key.

#include <map>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/system.hpp"

namespace morvane::dao {

using SettingMap = std::map<std::string, std::string>;

class MainSettingDao : public BaseDao<model::MainSetting> {
 public:
  // Every setting, key to value; cached under "main_setting/gets".
  orm::Error Gets(SettingMap& out) const;
  // The settings of one module; cached under "main_setting/gets/<module>".
  orm::Error GetsByModule(const std::string& module, SettingMap& out) const;
  // Every row, highest order weight first; cached under "main_setting/gets/rows/all".
  orm::Error GetRows(std::vector<model::MainSetting>& out) const;
  // The rows of one module; cached under "main_setting/gets/rows/<module>".
  orm::Error GetRowsByModule(const std::string& module, std::vector<model::MainSetting>& out) const;
  // The row with the key, read from the table.
  orm::Error Get(const std::string& key, model::MainSetting& out) const;
  // The value of the key from the cached map, else from the table.
  orm::Error GetValue(const std::string& key, std::string& value) const;
  // Sets the map's columns on the row with the key; clears the module on change.
  orm::Error UpdateByKey(const std::string& key, const orm::Map& values, std::int64_t* rows = nullptr) const;

  // The formatted settings; kept for callers, read by no operation.
  std::map<std::string, std::string> formatted;

 private:
  orm::Error FirstByKey(const std::string& key, model::MainSetting& out) const;
  orm::Error Rows(const std::string& key, const std::string* module, std::vector<model::MainSetting>& out) const;
};

inline MainSettingDao GetMainSettingDao() { return {}; }

}  // namespace morvane::dao
