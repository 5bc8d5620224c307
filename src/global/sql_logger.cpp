/*
 * Logs the SQL statements of a database handle and opens that handle with the logging in place.
 * OpenDatabase connects through OpenWithLogger, which attaches a SqlLogger as the trace hook; from
 * then on the hook hands traced statements to Trace. Trace first passes slow ones to RecordSlow,
 * for a warning and a stored row, then builds at most one line, by level. Printf sends that line
 * to the writer, or its fields to the application logger.
 */
#include "global/sql_logger.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "orm/json.hpp"
#include "records/log_slow_query.hpp"

namespace morvane::global {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Field values must already be JSON text, so strings are quoted and escaped here, while numbers
// are passed as they are.
std::string JsonText(std::string_view s) { return orm::json::Serialize(boost::json::value(boost::json::string_view(s.data(), s.size()))); }

std::string Location(const std::source_location& w) {
  if (!w.file_name() || !*w.file_name()) return "";
  return std::string(w.file_name()) + ":" + std::to_string(w.line());
}

std::string Millis(std::chrono::nanoseconds d) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", static_cast<double>(d.count()) / 1e6);
  return b;
}

std::string RowsText(std::int64_t rows) { return rows < 0 ? "-" : std::to_string(rows); }

// Prints nine decimals, then cuts the trailing zeros and a point left bare: 1.5 gives
// "1.500000000", then "1.5". For 30 the cut stops at the point, so the result is "30" and not "3".
std::string Trim3(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9f", v);
  std::string s = b;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

void StdoutLine(const std::string& line) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string out = "\r\n" + std::string(stamp) + " " + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

SqlLoggerConfig OrmConfig(bool log_mode, std::string_view log_app, double slow_threshold_seconds) {
  SqlLoggerConfig c;
  c.level = log_mode ? SqlLogLevel::kInfo : SqlLogLevel::kSilent;
  if (log_app == "silent" || log_app == "Silent") c.level = SqlLogLevel::kSilent;
  else if (log_app == "error" || log_app == "Error") c.level = SqlLogLevel::kError;
  else if (log_app == "warn" || log_app == "Warn") c.level = SqlLogLevel::kWarn;
  else if (log_app == "info" || log_app == "Info" || log_app == "app" || log_app == "App") c.level = SqlLogLevel::kInfo;
  if (slow_threshold_seconds > 0)
    c.slow_threshold = std::chrono::nanoseconds(static_cast<std::int64_t>(slow_threshold_seconds * 1e9));
  return c;
}

std::string DurationText(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  if (ns < 0) ns = -ns;
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + Trim3(static_cast<double>(ns) / 1e3) + "µs";
  if (ns < 1000000000) return sign + Trim3(static_cast<double>(ns) / 1e6) + "ms";
  // Whole hours are taken out of the minutes, and what is below a minute becomes seconds: 3723.5 s
  // gives h = 1, m = 62 % 60 = 2 and s = 3.5, written as "1h2m3.5s".
  std::int64_t h = ns / 3600000000000LL;
  std::int64_t m = ns / 60000000000LL % 60;
  double s = static_cast<double>(ns % 60000000000LL) / 1e9;
  std::string out = sign;
  if (h) out += std::to_string(h) + "h";
  if (h || m) out += std::to_string(m) + "m";
  return out + Trim3(s) + "s";
}

// The returned function shares ownership of the logger. Field values are pasted in unescaped
// because they are JSON already: a field rows of 3 is written as {"rows":3}, after a tab.
AppLog SpdlogAppLog(std::shared_ptr<spdlog::logger> logger) {
  return [logger](AppLevel level, std::string_view message, const std::vector<SqlField>& fields) {
    std::string text(message);
    if (!fields.empty()) {
      text += "\t{";
      for (std::size_t i = 0; i < fields.size(); ++i)
        text += (i ? "," : "") + JsonText(fields[i].first) + ":" + fields[i].second;
      text += "}";
    }
    auto lvl = level == AppLevel::kError ? spdlog::level::err : level == AppLevel::kWarn ? spdlog::level::warn : spdlog::level::info;
    // The text is an argument and not the format string, where its braces would be read as
    // placeholders.
    logger->log(lvl, "{}", text);
  };
}

SqlLogger::SqlLogger(SqlLoggerConfig config, AppLog app, bool route_to_app, std::function<void(const std::string&)> writer)
    : config_(config), app_(std::move(app)), route_to_app_(route_to_app), writer_(std::move(writer)) {
  if (!writer_) writer_ = StdoutLine;
}

// The hook keeps this object's address, so the logger must not move after Attach; DatabaseHandle
// holds it through a pointer and can itself still be moved.
void SqlLogger::Attach(orm::Db& db) {
  db_ = &db;
  db.SetTrace([this](const orm::TraceEvent& e) { Trace(e); });
}

// The copy keeps the database for slow rows, but an installed hook still calls the logger that was
// attached.
SqlLogger SqlLogger::LogMode(SqlLogLevel level) const {
  SqlLogger copy = *this;
  copy.config_.level = level;
  return copy;
}

// Expects lower-case text, which RecordSlow prepares. The table statements are matched at the
// start, after white space, the insert anywhere. Without that last match a slow insert into
// log_slow_query, once traced, would cause another insert.
bool SqlLogger::ExcludedFromSlowLog(std::string_view sql) {
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) sql.remove_prefix(1);
  auto starts = [&](std::string_view p) { return sql.substr(0, p.size()) == p; };
  return starts("create table") || starts("create temporary table") || starts("drop table") ||
         sql.find("insert into `log_slow_query`") != std::string_view::npos;
}

void SqlLogger::Printf(std::string_view line, const std::vector<SqlField>& fields) {
  if (route_to_app_) {
    // With fields the message is just "sql", because they already carry the parts of the line.
    // Routed lines enter at info level.
    if (app_) app_(AppLevel::kInfo, fields.empty() ? line : std::string_view("sql"), fields);
    return;
  }
  writer_(std::string(line));
}

void SqlLogger::RecordSlow(const orm::TraceEvent& e) {
  std::string lower = Lower(e.sql);
  if (ExcludedFromSlowLog(lower)) return;
  if (app_)
    app_(AppLevel::kWarn, "Slow sql :" + lower,
         {{"SlowThreshold", JsonText(DurationText(config_.slow_threshold))}, {"rows", std::to_string(e.rows)}});
  // Before Attach there is no database to store the row in, so the warning is all.
  if (!db_) return;
  model::LogSlowQuery row;
  row.File = e.where.file_name() ? e.where.file_name() : "";
  row.Line = e.where.line();
  // A negative count would turn into a huge number when made unsigned, so it is stored as 0.
  row.Rows = e.rows > 0 ? static_cast<std::uint64_t>(e.rows) : 0;
  row.Time = static_cast<std::uint64_t>(std::time(nullptr));
  row.Sql = lower;
  row.Elapsed = static_cast<double>(e.elapsed.count()) / 1e9;
  row.Err = e.error ? e.error->message() : "";
  orm::Session store = db_->Unlimited();
  if (orm::Error err = store.Insert(row); err && app_)
    app_(AppLevel::kError, "slog_slow_query insert error", {{"error", JsonText(err.message())}});
}

// Slow statements are recorded before the level is looked at, so a silent logger still gives the
// warning and the row. Slow means above the threshold: with 200 ms, a statement of exactly 200 ms
// is not. One that both failed and was slow gets the error line alone.
void SqlLogger::Trace(const orm::TraceEvent& e) {
  const bool slow = config_.slow_threshold.count() > 0 && e.elapsed > config_.slow_threshold;
  if (slow) RecordSlow(e);
  if (config_.level == SqlLogLevel::kSilent) return;
  const std::string src = Location(e.where);
  const std::string ms = Millis(e.elapsed);
  const std::string rows = RowsText(e.rows);
  // Lines routed to the application logger name their values; failed and slow
  // statements carry the error or the slow label as a field of its own.
  if (e.error && config_.level >= SqlLogLevel::kError) {
    Printf(src + " " + e.error->message() + "\n[" + ms + "ms] [rows:" + rows + "] " + std::string(e.sql),
           {{"src", JsonText(src)}, {"error", JsonText(e.error->message())}, {"duration", ms}, {"rows", JsonText(rows)},
            {"sql", JsonText(e.sql)}});
  } else if (slow && config_.level >= SqlLogLevel::kWarn) {
    std::string label = "SLOW SQL >= " + DurationText(config_.slow_threshold);
    Printf(src + " " + label + "\n[" + ms + "ms] [rows:" + rows + "] " + std::string(e.sql),
           {{"src", JsonText(src)}, {"slow", JsonText(label)}, {"duration", ms}, {"rows", JsonText(rows)},
            {"sql", JsonText(e.sql)}});
  } else if (config_.level >= SqlLogLevel::kInfo) {
    Printf(src + "\n[" + ms + "ms] [rows:" + rows + "] " + std::string(e.sql),
           {{"src", JsonText(src)}, {"duration", ms}, {"rows", JsonText(rows)}, {"sql", JsonText(e.sql)}});
  }
}

// Builds both forms, a line for the writer and fields for the application logger, and Printf uses
// one of them; Warn and Error do the same at their levels.
void SqlLogger::Info(std::string_view message, std::source_location w) {
  if (config_.level >= SqlLogLevel::kInfo) Printf(Location(w) + "\n[info] " + std::string(message), {{"src", JsonText(Location(w))}, {"message", JsonText(message)}});
}
void SqlLogger::Warn(std::string_view message, std::source_location w) {
  if (config_.level >= SqlLogLevel::kWarn) Printf(Location(w) + "\n[warn] " + std::string(message), {{"src", JsonText(Location(w))}, {"message", JsonText(message)}});
}
void SqlLogger::Error(std::string_view message, std::source_location w) {
  if (config_.level >= SqlLogLevel::kError) Printf(Location(w) + "\n[error] " + std::string(message), {{"src", JsonText(Location(w))}, {"message", JsonText(message)}});
}

namespace {

// Console lines of the database creation, coloured when standard output is a terminal.
void CreationLines(bool ok, const std::string& name, const std::string& error) {
  // In a file or pipe the colour codes would be stray characters, so they are left out there.
  const bool tty = isatty(STDOUT_FILENO) != 0;
  auto paint = [tty](const char* code, const std::string& s) { return tty ? std::string("\033[") + code + "m" + s + "\033[0m" : s; };
  std::string out;
  if (!ok) {
    out = paint("37;41", "\n[Mysql] --> CREATE DATABASE err:" + error);
  } else {
    out = paint("36", "\n[Mysql] --> We are creating a database named for you:") + paint("92", " {" + name + "} ") +
          paint("36", "Create database success!\n");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Fills the handle only once the connection is open, so a failure leaves the caller's handle as it
// was.
orm::Error OpenWithLogger(const DatabaseRequest& r, const orm::Options& o, DatabaseHandle& out) {
  orm::Error err;
  auto db = orm::Db::Open(o, err);
  if (!db) return err;
  auto logger = std::make_unique<SqlLogger>(r.logger, r.app, r.route_to_app);
  logger->Attach(*db);
  out.db = std::move(db);
  out.logger = std::move(logger);
  return {};
}

}  // namespace

orm::Error OpenDatabase(const DatabaseRequest& r, DatabaseHandle& out) {
  orm::Options first = r.options;
  // The server refuses a connection that names a missing database, so the first one names none.
  if (r.install_mode) first.database.clear();
  if (orm::Error e = OpenWithLogger(r, first, out)) return e;
  if (orm::Error e = orm::GetServerVersion(*out.db, out.version))
    return {e.code(), "GetMySQLVersion err: " + e.message(), e.server_errno()};
  if (!r.install_mode) return {};
  orm::Error created = orm::CreateDatabase(*out.db, r.options.database);
  CreationLines(!created, r.options.database, created.message());
  // An orm::Error that tests true is a failure, so this is the branch where the creation did not
  // work.
  if (created) return {};  // the handle without a database is the result
  // Opening into a second handle keeps the first connection in place if the connection by name
  // fails.
  DatabaseHandle second;
  if (orm::Error e = OpenWithLogger(r, r.options, second)) return e;
  second.version = out.version;
  out = std::move(second);
  return {};
}

}  // namespace morvane::global
