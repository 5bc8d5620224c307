#pragma once

// The SQL statement logger: trace lines for the statements the mapper runs (all,
// slow ones or failed ones, by level), and the record of slow statements as a
// warning on the application logger and a row of log_slow_query. Statements
// are logged and stored with their placeholders, never with the bound values.
//
// Also the open step of the database with this logger installed (OpenDatabase),
// which the start-up glue calls with plain connection options.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orm/db.hpp"

namespace spdlog {
class logger;
}

namespace morvane::global {

// Levels as the mapper numbers them.
enum class SqlLogLevel { kSilent = 1, kError = 2, kWarn = 3, kInfo = 4 };

struct SqlLoggerConfig {
  std::chrono::nanoseconds slow_threshold{0};  // 0: no statement is slow
  SqlLogLevel level = SqlLogLevel::kSilent;
  bool colorful = false;
  bool ignore_record_not_found = true;  // carried, not consulted
  bool parameterized_queries = true;    // carried: statements always carry placeholders
};

// The logger's settings from the configuration: the level is info when
// `log_mode` is set, else silent; `log_app` then replaces it ("silent"/"Silent",
// "error"/"Error", "warn"/"Warn", "info"/"Info"/"app"/"App"; other texts leave
// it); a threshold of 0 seconds or less means no slow statements.
SqlLoggerConfig OrmConfig(bool log_mode, std::string_view log_app, double slow_threshold_seconds);

// A duration as the statement log writes it: whole hours and minutes, then
// seconds with up to three decimals (1h0m0s, 1m0s, 30s, 1.5s); below a second
// one unit of ms, µs or ns (500ms); "0s" for none.
std::string DurationText(std::chrono::nanoseconds d);

// One named value of an application-logger entry, its value as JSON text.
using SqlField = std::pair<std::string, std::string>;
enum class AppLevel { kInfo, kWarn, kError };
// An entry of the application logger (GlobalLogger): level, message, fields.
using AppLog = std::function<void(AppLevel, std::string_view message, const std::vector<SqlField>& fields)>;
// Adapts an spdlog logger: the fields follow the message as one JSON object.
AppLog SpdlogAppLog(std::shared_ptr<spdlog::logger> logger);

class SqlLogger {
 public:
  // `app` receives the warnings and errors and, when `route_to_app` is set
  // (mysql.log_app is not empty), the trace lines too; otherwise the lines go
  // to `writer` (by default standard output, each line prefixed with "\r\n",
  // the local date and time and a blank).
  SqlLogger(SqlLoggerConfig config, AppLog app, bool route_to_app, std::function<void(const std::string&)> writer = {});

  // Installs the logger as the trace hook of `db`; slow statements are stored
  // through `db` too. The logger must outlive the handle's use.
  void Attach(orm::Db& db);
  // A copy with another level; this logger keeps its own.
  SqlLogger LogMode(SqlLogLevel level) const;

  void Trace(const orm::TraceEvent& event);
  // Messages of the mapper itself, by level.
  void Info(std::string_view message, std::source_location where = std::source_location::current());
  void Warn(std::string_view message, std::source_location where = std::source_location::current());
  void Error(std::string_view message, std::source_location where = std::source_location::current());

  const SqlLoggerConfig& config() const { return config_; }

  // Statements that never become slow-query rows: creating or dropping a table,
  // and the slow-query insert itself.
  static bool ExcludedFromSlowLog(std::string_view lower_sql);

 private:
  void Printf(std::string_view line, const std::vector<SqlField>& fields);
  void RecordSlow(const orm::TraceEvent& e);

  SqlLoggerConfig config_;
  AppLog app_;
  bool route_to_app_;
  std::function<void(const std::string&)> writer_;
  orm::Db* db_ = nullptr;
};

// What the open step needs: plain connection options (with the database name
// and pool limits), install mode, and the statement logger's settings.
struct DatabaseRequest {
  orm::Options options;
  bool install_mode = false;
  SqlLoggerConfig logger;
  AppLog app;
  bool route_to_app = false;  // mysql.log_app is not empty
};

struct DatabaseHandle {
  std::unique_ptr<SqlLogger> logger;  // installed on db (declared first: it outlives db)
  std::unique_ptr<orm::Db> db;
  orm::ServerVersion version;         // mysql.version is version.AsDecimal()
};

// Opens the database with the statement logger installed and reads the server's
// version. In install mode the first connection has no database selected; the
// database is created when missing (the console lines say so) and opened again
// by name, and when the creation fails the handle without a database is the
// result. Any error means the process must end with a non-zero status; its
// message is the text to log ("GetMySQLVersion err: ..." for the version step).
orm::Error OpenDatabase(const DatabaseRequest& request, DatabaseHandle& out);

}  // namespace morvane::global
