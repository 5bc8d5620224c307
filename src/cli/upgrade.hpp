#pragma once

// The version upgrade run before the server starts.

namespace morvane::cli {

// Brings the database and the configuration file up to the running version:
// adds the settings rows that later versions need, then records the version.
// Returns false on failure, after logging the reason; true when everything is
// already up to date.
bool RunVersionUpgrade();

}  // namespace morvane::cli
