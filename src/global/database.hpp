#pragma once

// Opening of the process-wide database handle during the first start-up stage.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::orm {
class Db;
}

namespace morvane {

// The process-wide database handle, with the statement logger installed.
extern std::unique_ptr<orm::Db> GlobalDB;

// True when the first argument after the program path contains "install": the
// database is then created first when it is missing.
bool IsInstallMode(const std::vector<std::string>& args);

// Opens the database named by GlobalConfig.Mysql, logs the connection text with
// the password masked, and stores the server's version in mysql.version. Ends
// the process with status 1 when the database cannot be opened or its version
// read. With `wait` a server that does not answer yet (refused, lost, shutting
// down, full) is tried again every 2 s, each wait logged as a warning, until
// mysql.wait_seconds have passed since the first try.
void GetDB(const std::vector<std::string>& args, bool wait = false);

// The value of the first settings row (lowest id) with this key; empty when
// there is no database handle, no such row or the settings table cannot be read.
std::optional<std::string> FirstSettingValue(const std::string& key);

}  // namespace morvane
