#pragma once

// The installation context: one per install run (or per schema migration at a
// development start), handed to the database checks, the schema creation and
// every seeding step.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "records/project.hpp"
#include "records/request/project.hpp"
#include "records/user.hpp"

namespace morvane::initialize {

// The 137 tables of the schema, in the order in which their records are handed
// to the schema migration.
std::span<const std::string_view> SchemaTableOrder();

// The descriptors of the listed tables' records, in the listed order. A listed
// table whose record is not compiled in is left out and named in `missing`.
std::vector<const orm::RecordMeta*> SchemaTables(std::vector<std::string_view>* missing = nullptr);

// Where the install steps' entries of the application log go. An empty member
// sends its entries to GlobalLogger; tests put their own here. `error` gets the
// message and the detail that the log line carries under its field ("err" as a
// rule).
struct InstallLog {
  std::function<void(std::string_view message)> info;
  std::function<void(std::string_view message, std::string_view error)> error;
  std::function<void(std::string_view message, std::string_view detail)> warn;
};

// What one seeding step reports: how many of its writes failed and the first
// failure's text. A step goes on with its next row after a failure; the seeding
// stops after a step that failed.
struct StepOutcome {
  int failures = 0;
  std::string first;

  void Fail(std::string_view error) {
    if (failures++ == 0) first = error.empty() ? "failed" : std::string(error);
  }
  void Merge(const StepOutcome& other) {
    if (other.failures == 0) return;
    if (failures == 0) first = other.first;
    failures += other.failures;
  }
  bool ok() const { return failures == 0; }
};

// The seeding step that stopped the seeding.
struct SeedFailure {
  int step = 0;         // 1 to 14
  std::string name;     // the step's operation, "initDataDefaultOrg"
  std::string error;    // the first failed write of the step
};

// Operations of the account and project services that the seeding calls:
// the default dashboard of a user, and the creation of a project from a
// template (which returns the refusal message, empty on success). The install
// command fills them from the service layer; while one is missing, the step
// that needs it logs a warning and writes nothing in its place.
struct SeedServices {
  std::function<void(std::uint64_t user_id)> InitUserDashboard;
  std::function<std::string(std::uint64_t user_id, const model::ProjectAddStruct& request, model::Project& created)>
      CreateAndInit;
};

struct _mysql {
  orm::Session* db = nullptr;  // the handle every step uses
  std::string err;             // error of the last schema migration, empty on success
  std::string input;           // the operator's last console answer
  std::string version;         // the server version text
  std::string character;       // the database character set
  std::string RandUsername;    // the administrator's generated account
  std::string RandPassword;

  std::ostream* out = nullptr;  // console lines; standard output when null
  std::istream* in = nullptr;   // the operator's answers; standard input when null
  std::string dbname;           // the configured database name (mysql.dbname)
  InstallLog log;
  SeedServices services;

  // Creates the missing tables of the schema and brings existing ones in line
  // with the records, table by table in SchemaTableOrder(); stops at the first
  // table that fails, keeping the tables before it. The outcome is in `err`.
  void AutoMigrateTables();

  // ---- database checks

  // Reads the character set and asks the operator what to do when it is not utf8mb4.
  void CheckUtf8mb4();
  // Reads the database character set into `character`.
  void Character();
  // Changes the database's character set to utf8mb4.
  void utf8mb4();
  // Reads the version and prints the information line.
  void Info();
  // Reads the server version into `version`.
  void Version();

  // ---- seeding

  // Seeds a new installation in the language `lang`, step after step in the
  // fixed order; the first step that fails ends the seeding and is returned.
  std::optional<SeedFailure> InitData(const std::string& lang);

  // The steps, in their order. Those that record a creator take the
  // administrator's account as the accounts step built it.
  StepOutcome initDataDefaultSystemSetting(const std::string& lang);
  StepOutcome initDataDefaultAdminer(const std::string& lang, std::vector<model::User>& accounts);
  StepOutcome InitAiData(const std::string& lang);
  StepOutcome initDataDefaultOrg(const std::string& lang, const model::User& admin);
  StepOutcome initDataProjectTemplateDisplayCategories(const std::string& lang, const model::User& admin);
  StepOutcome initDataDefaultProjectTemplate(const std::string& lang, const model::User& admin);
  StepOutcome initDataDefaultDict(const std::string& lang);
  StepOutcome initCommandDict(const std::string& lang);
  StepOutcome initDataDefaultGlobalRolePerm(const std::string& lang, const model::User& admin);
  StepOutcome initProjectPermission(const std::string& lang);
  StepOutcome initDataMainWidget(const std::string& lang);
  StepOutcome initDataMainOss(const std::string& lang);
  StepOutcome initDataDefaultProject(const std::string& lang, const model::User& admin);
  StepOutcome InitDataMainNotifyScheme(const std::string& lang);

  // The console stream of this context.
  std::ostream& console() const;
};

}  // namespace morvane::initialize
