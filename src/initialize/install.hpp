#pragma once

// The "install" command: turns an empty database into a new installation.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "initialize/install_context.hpp"

namespace morvane {
class RedisClient;
}

namespace morvane::initialize {

struct InstallRun {
  std::string language;  // the command's positional argument, "en" or "zh_cn"
  bool yes = false;      // "-y": no confirmation question
  orm::Session* db = nullptr;
  RedisClient* redis = nullptr;  // the read cache's client, when there is one
  std::string dbname;            // mysql.dbname
  // The folder that holds "install.lock" and "log/account.log"; the working
  // directory when empty.
  std::string work_dir;
  // The configuration file that receives the generated keys when they are
  // empty; none when empty.
  std::string config_path;
  std::istream* in = nullptr;   // standard input when null
  std::ostream* out = nullptr;  // standard output when null
  InstallLog log;
  SeedServices services;
  // Sets up the database account of report statements once the schema
  // exists; gives the failure's text, empty on success. Not run when empty.
  std::function<std::string()> report_account;
  // Runs after the schema is created and before the seeding (tests).
  std::function<void()> before_seeding;
};

// Runs the command and returns the process's exit status: 0 after an
// installation and when the operator declines; 1 when the command refuses
// (missing language file, existing installation or tables, unreadable answer)
// and when a step of the installation fails, which then leaves no lock file;
// also 1 when only the report account could not be set up, after the lock
// file of the otherwise complete installation is written.
int RunInstall(const InstallRun& run);

// Creates and seeds the schema through a fresh installation context: the
// character-set check, the information line, the tables and the seeding.
// Returns the failure that stopped it (the step's name and the error), and on
// success fills the administrator's account text.
struct MigrateOutcome {
  std::optional<SeedFailure> failure;
  std::string account;  // the administrator's account text, shown once
};
MigrateOutcome MigrateDatabase(const InstallRun& run);

// The texts of a configuration file with `section.key` set to `value` for each
// given key that is missing or empty in it; other keys and, for YAML, the
// layout and comments are kept. The format follows the extension (yaml, yml,
// json, toml). An error text when the file cannot be changed safely.
struct ConfigKey {
  std::string section;
  std::string key;
  std::string value;
};
std::optional<std::string> SetEmptyConfigKeys(std::string& text, const std::string& ext,
                                              const std::vector<ConfigKey>& keys);

}  // namespace morvane::initialize
