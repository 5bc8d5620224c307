/*
 * Reads settings in two shapes, key-to-value maps and row lists, by giving Registered a cache key
 * and a loader that queries the table. Single rows come straight from the table, and GetValue
 * turns to them only after the full map. UpdateByKey changes rows by key and passes its result
 * through Cleared.
 */
#include "dao/setting.hpp"

namespace morvane::dao {

using model::MainSetting;

namespace {

// emplace keeps the first value of a repeated key, so the order of the rows decides which one
// wins. In Gets, a key found in modules "a" and "b" takes its value from "a", and within one
// module from the row with the highest order weight.
void ToMap(const std::vector<MainSetting>& rows, SettingMap& out) {
  out.clear();
  for (const auto& r : rows) out.emplace(r.Key, r.Value);
}

}  // namespace

orm::Error MainSettingDao::Gets(SettingMap& out) const {
  return Registered(CacheKey(tableName, "gets"), out, Renew::kNo,
                    [&](SettingMap& m) {
                      std::vector<MainSetting> rows;
                      orm::Error e = Q().Order("module asc").Order("order_weight desc").Find(rows);
                      if (!e) ToMap(rows, m);
                      return e;
                    },
                    FailText());
}

orm::Error MainSettingDao::GetsByModule(const std::string& module, SettingMap& out) const {
  return Registered(CacheKey(tableName, "gets", module), out, Renew::kNo,
                    [&](SettingMap& m) {
                      std::vector<MainSetting> rows;
                      orm::Error e = Q().Where("module = ?", module).Order("order_weight desc").Find(rows);
                      if (!e) ToMap(rows, m);
                      return e;
                    },
                    FailText());
}

// `key` is the cache key here, not a setting's key; a null `module` means the rows of every
// module.
orm::Error MainSettingDao::Rows(const std::string& key, const std::string* module,
                                std::vector<MainSetting>& out) const {
  auto query = [&](std::vector<MainSetting>& rows) {
    auto q = Q();
    if (module) q.Where("module = ?", *module);
    return q.Order("order_weight desc").Find(rows);
  };
  return Registered(key, out, Renew::kNo, query, FailText());
}

orm::Error MainSettingDao::GetRows(std::vector<MainSetting>& out) const {
  return Rows(CacheKey(tableName, "gets", "rows", "all"), nullptr, out);
}

orm::Error MainSettingDao::GetRowsByModule(const std::string& module, std::vector<MainSetting>& out) const {
  if (module == "all") {
    // Its key would be the key of the whole list: a module named "all" is read
    // from the table every time.
    orm::Error e = Q().Where("module = ?", module).Order("order_weight desc").Find(out);
    if (e) LogQueryFailed(tableName, e);
    return e;
  }
  return Rows(CacheKey(tableName, "gets", "rows", module), &module, out);
}

// `out` is blanked before the read and again on an error, so a caller never sees a partly filled
// row.
orm::Error MainSettingDao::FirstByKey(const std::string& key, MainSetting& out) const {
  out = MainSetting{};
  orm::Error e = Q().Where("`key` = ?", key).First(out);
  if (e) {
    out = MainSetting{};
    GlobalLogger->Error("query main_setting failed:" + e.message());
  }
  return e;
}

orm::Error MainSettingDao::Get(const std::string& key, MainSetting& out) const { return FirstByKey(key, out); }

orm::Error MainSettingDao::GetValue(const std::string& key, std::string& value) const {
  SettingMap all;
  // A failed map read and a key missing from the map both fall through to the table. A key found
  // with an empty value counts as found and is returned as it is.
  if (!Gets(all)) {
    if (auto it = all.find(key); it != all.end()) {
      value = it->second;
      return {};
    }
  }
  MainSetting row;
  orm::Error e = FirstByKey(key, row);
  // On an error the value is emptied, so the caller's earlier content doesn't survive as a
  // default.
  value = e ? std::string() : row.Value;
  return e;
}

orm::Error MainSettingDao::UpdateByKey(const std::string& key, const orm::Map& values, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = Q().Where("`key` = ?", key).Update(values, &n);
  // Written before `e` is moved into Cleared, since it must not be tested after that.
  if (rows) *rows = e ? 0 : n;
  return Cleared(std::move(e), &n);
}

}  // namespace morvane::dao
