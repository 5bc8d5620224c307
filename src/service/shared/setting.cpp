#include "service/shared/setting.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "dao/setting.hpp"
#include "global/logger.hpp"
#include "utils/runtime.hpp"
#include "utils/snapshot.hpp"

namespace morvane::service {
namespace {

// The current map, an immutable snapshot.
utils::Snapshot<SettingsMap>& Current() {
  static utils::Snapshot<SettingsMap> current;
  return current;
}

// Bumped by every SetSettings after the new map is stored.
std::atomic<std::uint64_t> g_generation{0};

// This thread's copy of the current map, read again when the generation moved:
// a SetSettings made before a request began is seen by that request, and a
// reader of the map (called many times per request) touches no shared count.
const SettingsMap& ThreadMap() {
  struct Held {
    std::uint64_t generation = ~std::uint64_t{0};
    std::shared_ptr<const SettingsMap> map;
  };
  thread_local Held held;
  const std::uint64_t now = g_generation.load(std::memory_order_acquire);
  if (held.generation != now) {
    held.map = Current().load();
    held.generation = now;
  }
  return *held.map;
}

// The runtime helpers (translation, formatting) read the same map.
void ShareWithHelpers() {
  static std::once_flag once;
  std::call_once(once, [] {
    utils::SetSettingLookup([](std::string_view key) -> std::optional<std::string> {
      const SettingsMap& map = ThreadMap();
      auto it = map.find(key);
      if (it == map.end()) return std::nullopt;
      return it->second;
    });
  });
}

}  // namespace

std::shared_ptr<const SettingsMap> Settings() { return Current().load(); }

std::string Setting(std::string_view key) {
  const SettingsMap& map = ThreadMap();
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

void SetSettings(SettingsMap map) {
  ShareWithHelpers();
  Current().store(std::make_shared<const SettingsMap>(std::move(map)));
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

orm::Error FetchSettings(SettingsMap& out) {
  dao::SettingMap rows;
  orm::Error err = dao::GetMainSettingDao().Gets(rows);
  if (err) {
    // The last good map stays: a reload that fails changes nothing.
    out = *Settings();
    return err;
  }
  out.clear();
  out.insert(rows.begin(), rows.end());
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
    row = model::MainSetting{};
    if (auto logger = GlobalLogger) logger->Error("query main_setting failed:" + err.message());
  }
  return err;
}

orm::Error FetchSettingValue(std::string_view key, std::string& value) {
  model::MainSetting row;
  orm::Error err = FetchSetting(key, row);
  // The value is not logged: some settings are secrets.
  value = err ? std::string() : row.Value;
  return err;
}

std::string StoredSetting(std::string_view key) {
  std::string value;
  StoredSettingValue(key, value);
  return value;
}

orm::Error StoredSettingValue(std::string_view key, std::string& value) {
  return dao::GetMainSettingDao().GetValue(std::string(key), value);
}

orm::Error FetchModuleSettings(std::string_view module, SettingsMap& out) {
  out.clear();
  dao::SettingMap rows;
  if (orm::Error err = dao::GetMainSettingDao().GetsByModule(std::string(module), rows)) return err;
  out.insert(rows.begin(), rows.end());
  return {};
}

}  // namespace morvane::service
