#include "global/database.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "global/sql_logger.hpp"
#include "orm/db.hpp"

namespace morvane {

// The statement logger is declared first so that it outlives the handle.
static std::unique_ptr<global::SqlLogger> sql_logger;
std::unique_ptr<orm::Db> GlobalDB;

namespace {

orm::Options ToOptions(const Mysql& m) {
  orm::Options o;
  o.host = m.Path;
  if (size_t colon = m.Path.rfind(':'); colon != std::string::npos) {
    o.host = m.Path.substr(0, colon);
    try {
      o.port = static_cast<unsigned>(std::stoul(m.Path.substr(colon + 1)));
    } catch (const std::exception&) {
      o.port = 0;  // refused by the connection, whose error names the address
    }
  }
  if (o.host.empty()) o.host = "127.0.0.1";
  o.user = m.Username;
  o.password = m.Password;
  o.database = m.DbName;
  o.options = m.Config;
  auto limit = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -1, 1 << 30)); };
  o.max_open = limit(m.MaxOpenConns);
  o.max_idle = limit(m.MaxIdleConns);
  return o;
}

// Entries of the statement logger reach the application logger as it is when
// they are written.
global::AppLog ToGlobalLogger() {
  return [](global::AppLevel level, std::string_view message, const std::vector<global::SqlField>& fields) {
    Fields out;
    for (const auto& [key, json] : fields) out.push_back(Field::Json(key, json));
    LogLevel l = level == global::AppLevel::kError ? LogLevel::kError
                 : level == global::AppLevel::kWarn ? LogLevel::kWarn
                                                     : LogLevel::kInfo;
    GlobalLogger->Log(l, message, out, std::source_location::current());
  };
}

// The database server does not answer yet (it is still starting, or not
// there): refused or lost connections, a server that shuts down or is full.
bool NotAnswering(const orm::Error& e) {
  switch (e.server_errno()) {
    case 1040:  // too many connections
    case 1053:  // the server is shutting down
    case 1927:  // the connection was killed
    case 2002:  // no server on the socket
    case 2003:  // no server on the host and port
    case 2005:  // the host's name is not known (yet)
    case 2006:  // the server has gone away
    case 2013:  // lost connection during the handshake
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsInstallMode(const std::vector<std::string>& args) {
  return args.size() > 1 && args[1].find("install") != std::string::npos;
}

void GetDB(const std::vector<std::string>& args, bool wait) {
  const Mysql& m = GlobalConfig.Mysql;
  bool install = IsInstallMode(args);
  std::string masked = m.MaskedDsn(!install);
  GlobalLogger->Info("mysql connection: " + masked);

  global::DatabaseRequest request;
  request.options = ToOptions(m);
  request.install_mode = install;
  request.logger = global::OrmConfig(m.LogMode, m.LogApp, static_cast<double>(m.SlowThreshold));
  request.app = ToGlobalLogger();
  request.route_to_app = !m.LogApp.empty();
  global::DatabaseHandle handle;
  using Clock = std::chrono::steady_clock;
  const auto wait_for = std::chrono::seconds(wait ? std::clamp<int64_t>(m.WaitSeconds, 0, 24 * 3600) : 0);
  const auto deadline = Clock::now() + wait_for;
  for (int attempt = 1;; ++attempt) {
    orm::Error err = global::OpenDatabase(request, handle);
    if (!err) break;
    const auto now = Clock::now();
    if (!NotAnswering(err) || now >= deadline) {
      // A process that cannot use its database has failed: status 1.
      GlobalLogger->Error(err.message(), {{"mysqlConfig", masked}});
      GlobalLogger->Sync();
      std::exit(1);
    }
    const auto pause = std::min<Clock::duration>(std::chrono::seconds(2), deadline - now);
    GlobalLogger->Warn("the database does not answer yet; waiting for it",
                       {{"err", err.message()},
                        {"attempt", std::to_string(attempt)},
                        {"next_try_in_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count())},
                        {"gives_up_after_s", std::to_string(wait_for.count())}});
    std::this_thread::sleep_for(pause);
  }
  GlobalConfig.Mysql.Version = handle.version.AsDecimal();
  GlobalLogger->Info("MySQL version: " + handle.version.Text());
  sql_logger = std::move(handle.logger);
  GlobalDB = std::move(handle.db);
}

std::optional<std::string> FirstSettingValue(const std::string& key) {
  if (!GlobalDB) return std::nullopt;
  std::string value;
  orm::Error err = GlobalDB->QueryValue("SELECT `value` FROM `main_setting` WHERE `key` = ? ORDER BY `id` LIMIT 1",
                                        {key}, value);
  if (err) return std::nullopt;
  return value;
}

}  // namespace morvane
