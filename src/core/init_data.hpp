#pragma once

// The start-up data load: fills the process-wide caches that requests read,
// once per serving process, before the listener opens.

#include <functional>

namespace morvane::core {

// In this order: empties the read cache's Redis database (not in test mode
// with Morvane-Debug "true"), loads the settings map, the process-wide and the
// per-project dictionary caches and the data sources' table catalogue, reads
// the language files, and sets the zone of the shared date parser. Installs
// the caches as the sources of the activity texts and of the rule dispatch
// check. Failures are logged and passed over.
void InitServerData();

// Reads every "*.toml" file (any letter case) of the program folder's
// "resource/lang" into the translation cache.
void InitDefaultI18n();

// The table catalogue's builder, installed by the data sources; without one
// the step does nothing.
void SetTablesFieldsLoader(std::function<void()> loader);

}  // namespace morvane::core
