#pragma once

// The settings map: the in-memory copy of main_setting, key to value, filled by
// the start-up data load and read everywhere. A reader takes the current map as
// an immutable snapshot, so a reload never changes a map under a reader's
// feet; a reload swaps in a new snapshot under a lock held only for the swap. Code that needs the current value of one
// setting reads the table with FetchSetting or FetchSettingValue.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "orm/error.hpp"
#include "records/system.hpp"

namespace morvane::service {

using SettingsMap = std::map<std::string, std::string, std::less<>>;

// The current map (never null; empty before the first FetchSettings).
std::shared_ptr<const SettingsMap> Settings();

// The value of a key in the map; the empty text when the key is missing.
std::string Setting(std::string_view key);

// Reads every row (through the settings data-access object and its read
// cache) and makes the result the settings map, which the runtime helpers
// read as well. A failed read keeps the map as it was, gives it in `out` and
// returns the error.
orm::Error FetchSettings(SettingsMap& out);
orm::Error FetchSettings();

// Makes the map the settings map (the start-up load and tests).
void SetSettings(SettingsMap map);

// The current row of one key, read from the table; on failure (a missing row
// included) the failure is logged and the row is empty.
orm::Error FetchSetting(std::string_view key, model::MainSetting& row);

// The current value of one key; the empty text when the row cannot be read.
orm::Error FetchSettingValue(std::string_view key, std::string& value);

// The value of one key as the table holds it (through the read cache), not
// as the map took it at start; the empty text when there is none.
std::string StoredSetting(std::string_view key);
// The same with the read's failure (a missing key included), which is not
// logged; `value` is then left as the read left it.
orm::Error StoredSettingValue(std::string_view key, std::string& value);

// The keys and values of one module of the table (through the read cache).
orm::Error FetchModuleSettings(std::string_view module, SettingsMap& out);

}  // namespace morvane::service
