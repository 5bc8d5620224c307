/*
 * Keeps the settings in memory as an immutable map that is replaced as a whole. Readers load a
 * shared pointer to the current map without taking the database, and a fetch builds a new map and
 * swaps it in. The single-row fetches go to the database directly and leave the shared map alone.
 */
#include "service/setting.hpp"

#include <atomic>
#include <mutex>

#include "dao/setting.hpp"
#include "global/logger.hpp"
#include "utils/runtime.hpp"

namespace morvane::service {
namespace {

// The pointer starts at an empty map and is only ever replaced by a new one, so readers need no
// null check. Being a function-local static, it is ready whenever it is first used.
std::atomic<std::shared_ptr<const SettingsMap>>& Current() {
  static std::atomic<std::shared_ptr<const SettingsMap>> map{std::make_shared<const SettingsMap>()};
  return map;
}

// The runtime helpers (translation, formatting) read the same map.
void ShareWithHelpers() {
  static std::once_flag once;
  std::call_once(once, [] {
    utils::SetSettingLookup([](std::string_view key) -> std::optional<std::string> {
      // The map is loaded at each lookup and not captured, so the helpers follow later
      // replacements although they are registered once.
      std::shared_ptr<const SettingsMap> map = Settings();
      auto it = map->find(key);
      if (it == map->end()) return std::nullopt;
      return it->second;
    });
  });
}

}  // namespace

// The returned pointer keeps its map alive after a swap; a caller that needs several settings to
// agree should read them from one such pointer.
std::shared_ptr<const SettingsMap> Settings() { return Current().load(std::memory_order_acquire); }

std::string Setting(std::string_view key) {
  std::shared_ptr<const SettingsMap> map = Settings();
  auto it = map->find(key);
  // A missing key and a stored empty text give the same answer here.
  return it == map->end() ? std::string() : it->second;
}

void SetSettings(SettingsMap map) {
  ShareWithHelpers();
  Current().store(std::make_shared<const SettingsMap>(std::move(map)), std::memory_order_release);
}

orm::Error FetchSettings(SettingsMap& out) {
  dao::SettingMap rows;
  orm::Error err = dao::GetMainSettingDao().Gets(rows);
  out.clear();
  if (!err) out.insert(rows.begin(), rows.end());
  SetSettings(out);
  return err;
}

orm::Error FetchSettings() {
  SettingsMap map;
  return FetchSettings(map);
}

orm::Error FetchSetting(std::string_view key, model::MainSetting& row) {
  orm::Error err = dao::GetMainSettingDao().Get(std::string(key), row);
  if (err) {
    // Clears whatever a failed read may have left in the caller's row.
    row = model::MainSetting{};
    if (auto logger = GlobalLogger) logger->Error("query main_setting failed:" + err.message());
  }
  return err;
}

orm::Error FetchSettingValue(std::string_view key, std::string& value) {
  model::MainSetting row;
  orm::Error err = FetchSetting(key, row);
  value = err ? std::string() : row.Value;
  if (auto logger = GlobalLogger) logger->Info("FetchSetting", {{"result", value}});
  return err;
}

}  // namespace morvane::service
