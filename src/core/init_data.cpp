/*
 * Fills what requests later read from memory, in one pass run by InitServerData. The settings map
 * is fetched early because its time zone entry is needed again as the last step. Rule dispatch
 * gets its rows through CachedRuleRows, a reader hooked up after the project dictionaries it draws
 * on are loaded. The table step is a callback that must be set beforehand through
 * SetTablesFieldsLoader, which shares one mutex-guarded slot with the load.
 */
#include "core/init_data.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "event/event.hpp"
#include "global/logger.hpp"
#include "global/paths.hpp"
#include "global/redis.hpp"
#include "global/startup.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"

namespace morvane::core {
namespace {

std::mutex& LoaderMutex() {
  static std::mutex mu;
  return mu;
}
// A function-local static is built on first use, so a loader may be installed even during static
// initialisation. Hold LoaderMutex while touching the reference returned here.
std::function<void()>& TablesFieldsLoader() {
  static std::function<void()> loader;
  return loader;
}

// The rule rows of a project from its cached rules and triggers.
std::vector<event::RuleRow> CachedRuleRows(std::uint64_t project_id) {
  // A rule without triggers still yields a row, and a trigger whose rule is absent is dropped:
  // rules 1 and 2 with triggers for 1, 1 and 3 give two rows, holding two triggers and none.
  std::vector<event::RuleRow> rows;
  std::shared_ptr<const service::ProjectDictSet> set = service::GetProjectDictSet(project_id);
  if (!set) return rows;
  const auto& rules = set->Get<&response::ProjectDictArr::Rules>().list;
  const auto& triggers = set->Get<&response::ProjectDictArr::Triggers>().list;
  if (!rules) return rows;
  for (const auto& rule : *rules) {
    event::RuleRow row;
    row.Rule = rule;
    if (triggers)
      for (const auto& t : *triggers)
        if (t.RuleID == rule.ID) row.Triggers.push_back(t);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool KeepsReadCache() {
  const char* debug = std::getenv("Morvane-Debug");
  return IsTestMode() && debug != nullptr && std::string(debug) == "true";
}

}  // namespace

void SetTablesFieldsLoader(std::function<void()> loader) {
  std::lock_guard<std::mutex> lock(LoaderMutex());
  TablesFieldsLoader() = std::move(loader);
}

void InitDefaultI18n() {
  namespace fs = std::filesystem;
  const std::string folder = utils::ProgramDir() + "resource/lang";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (GlobalLogger) GlobalLogger->Error(folder + " not found!");
    return;
  }
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) continue;
    std::string name = entry.path().filename().string();
    std::string upper = name;
    // The cast matters for file names with non-ASCII bytes, since toupper is undefined for
    // negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() >= 5 && upper.compare(upper.size() - 5, 5, ".TOML") == 0 && GlobalLogger)
      GlobalLogger->Info("loading language file " + entry.path().string());
  }
  // The loop above only logs names; the files are read here, and each problem comes back as a
  // text.
  for (const std::string& error : utils::LoadLanguageFolder(folder))
    if (GlobalLogger) GlobalLogger->Error(error);
  std::string language;
  if (service::StoredSettingValue("language", language) && GlobalLogger)
    GlobalLogger->Error("setting language " + language + " not exist");
}

void InitServerData() {
  if (!KeepsReadCache()) {
    if (std::shared_ptr<RedisClient> redis = GlobalRedis) (void)redis->Command({"FLUSHDB"});
  }

  service::SettingsMap settings;
  orm::Error settings_err = service::FetchSettings(settings);
  if (settings_err && GlobalLogger) GlobalLogger->Error("FetchSettings failed:" + settings_err.message());

  service::LoadAllDictData();
  service::InitProjectDictData();
  service::InstallActivityDictCache();
  event::SetRuleRowsReader(CachedRuleRows);

  // The loader is copied under the lock and called after its release, so a slow load does not
  // block SetTablesFieldsLoader and a loader may call it without deadlock.
  std::function<void()> tables;
  {
    std::lock_guard<std::mutex> lock(LoaderMutex());
    tables = TablesFieldsLoader();
  }
  if (tables) tables();

  InitDefaultI18n();

  auto zone = settings.find("date_timezone");
  utils::InitTimeZone(zone == settings.end() ? std::string() : zone->second);
}

}  // namespace morvane::core
