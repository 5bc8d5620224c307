#pragma once

// The steps that turn the distribution folder into a running installation: the
// database service with its configuration, data folder, database, account and
// password file; the cache service; the server's configuration; the server's
// own "install" command; the server's service. Each works through files, child
// processes and the service layer, and returns its error as one text, or a
// cancellation when the operator kept an existing service.

#include <istream>
#include <optional>
#include <string>

#include "install/install_log.hpp"
#include "install/settings.hpp"
#include "platform/service_manager.hpp"

namespace morvane::install {

inline constexpr const char* kMysqlService = "MorvaneMysql8";
inline constexpr const char* kRedisService = "MorvaneRedis";
inline constexpr const char* kServerService = "Morvane";
inline constexpr const char* kServerDisplayName = "Morvane Server Service";
inline constexpr const char* kDatabase = "morvane";
inline constexpr const char* kDatabaseUser = "morvane_user";
// The account of report statements: the installer creates it (the server's
// account may not create accounts); the server grants it its columns.
inline constexpr const char* kReportUser = "morvane_report";
inline constexpr const char* kPasswordFile = "mysql-password.log";
inline constexpr const char* kServerProgram = "morvane";

// What the steps share for one run.
struct InstallRun {
  std::string work_dir;  // the distribution folder, absolute
  InstallSettings settings;
  platform::ServiceManager* manager = nullptr;
  InstallLog* log = nullptr;
  std::istream* in = nullptr;  // the operator's answers
  std::string root_password;
  std::string user_password;
  std::string report_password;
};

struct StepResult {
  std::optional<std::string> error;
  bool cancelled = false;  // the operator kept an existing service
  explicit operator bool() const { return error.has_value(); }
};

// `length` characters drawn uniformly from a-z, A-Z and 0-9 by the system's
// cryptographic random source; empty when that fails.
std::string generateRandomPassword(int length);

// The text template of the database configuration: "{{.Name}}" stands for a
// field of `fields`; the error names what cannot be parsed or filled.
struct TemplateField {
  std::string name, value;
};
std::optional<std::string> FillTemplate(const std::string& text, const std::vector<TemplateField>& fields,
                                        std::string& out, bool& parse_error);

// The first file of the distribution folder that the installation needs and
// that is missing (relative to the folder), or nothing.
std::optional<std::string> MissingDistributionFile(const std::string& folder, const InstallSettings& settings);

StepResult installMySQL(InstallRun& run, const std::string& mysql_folder);
std::optional<std::string> createDatabaseAndUser(InstallRun& run, const std::string& mysql_folder);
std::optional<std::string> savePasswordsToFile(InstallRun& run, const std::string& folder);
StepResult installRedis(InstallRun& run, const std::string& redis_folder);
// A configuration that the operator keeps gets the top-level sections of the
// new one that it lacks (a section that a later server needs, as
// access_policy), appended whole; its own lines stay as they are.
std::string AddMissingSections(const std::string& kept, const std::string& generated);
StepResult updateMorvaneConfig(InstallRun& run, const std::string& server_folder);
StepResult installMorvane(InstallRun& run, const std::string& server_folder);
StepResult installMorvaneService(InstallRun& run, const std::string& server_folder);
std::optional<std::string> startService(InstallRun& run, const std::string& name);
// Stops a service (a failure is shown and passed over), then removes it.
std::optional<std::string> stopAndDeleteService(platform::ServiceManager& manager, const std::string& name,
                                                std::ostream& out);

// Sets `section.key` of a YAML text in block style to the quoted value, adding
// the key (and the section) when missing; the rest of the text stays as it is.
std::string SetYamlValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value);

}  // namespace morvane::install
