#pragma once

// The application logger: levelled entries with named fields, written as
// console or JSON lines to one file per day and optionally to standard output.

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace morvane {

// The app_log section of the configuration (global/config.hpp).
struct AppLog;

enum class LogLevel { kDebug, kInfo, kWarn, kError, kDPanic, kPanic, kFatal };

// "debug", "info", "warn", "error", "dpanic", "panic", "fatal".
std::string_view LevelName(LogLevel level);
// One of the seven words, lower case and spelled exactly; otherwise none.
std::optional<LogLevel> ParseLevel(std::string_view word);

// The text as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);
// A decimal number as JSON writes it (shortest form that reads back the same).
std::string JsonNumber(double value);

// A named field of an entry; the value is kept as JSON text.
struct Field {
  std::string key;
  std::string json;

  Field(std::string_view k, std::string_view v) : key(k), json(JsonQuote(v)) {}
  Field(std::string_view k, const char* v) : key(k), json(JsonQuote(v)) {}
  Field(std::string_view k, const std::string& v) : key(k), json(JsonQuote(v)) {}
  Field(std::string_view k, bool v) : key(k), json(v ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Field(std::string_view k, T v) : key(k), json(std::to_string(v)) {}
  Field(std::string_view k, double v) : key(k), json(JsonNumber(v)) {}
  // A value that is JSON text already.
  static Field Json(std::string_view k, std::string json_text) {
    Field f(k, false);
    f.json = std::move(json_text);
    return f;
  }
  // Durations are written as seconds.
  template <class Rep, class Period>
  Field(std::string_view k, std::chrono::duration<Rep, Period> d)
      : key(k), json(JsonNumber(std::chrono::duration<double>(d).count())) {}
};
using Fields = std::vector<Field>;

class AppLogger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // A logger configured by the app_log section. folder is where the day files
  // go; empty for console output only. clock gives the entries' time (tests fix
  // it); the system clock when empty.
  AppLogger(const AppLog& cfg, const std::string& folder, Clock clock = {});
  ~AppLogger();
  AppLogger(const AppLogger&) = delete;
  AppLogger& operator=(const AppLogger&) = delete;

  void Debug(std::string_view msg, const Fields& f = {}, std::source_location l = std::source_location::current()) {
    Log(LogLevel::kDebug, msg, f, l);
  }
  void Info(std::string_view msg, const Fields& f = {}, std::source_location l = std::source_location::current()) {
    Log(LogLevel::kInfo, msg, f, l);
  }
  void Warn(std::string_view msg, const Fields& f = {}, std::source_location l = std::source_location::current()) {
    Log(LogLevel::kWarn, msg, f, l);
  }
  void Error(std::string_view msg, const Fields& f = {}, std::source_location l = std::source_location::current()) {
    Log(LogLevel::kError, msg, f, l);
  }
  void DPanic(std::string_view msg, const Fields& f = {}, std::source_location l = std::source_location::current()) {
    Log(LogLevel::kDPanic, msg, f, l);
  }
  // Writes the entry, then throws std::runtime_error with the message.
  void Panic(std::string_view msg, const Fields& f = {}, std::source_location l = std::source_location::current());
  // Writes the entry, flushes, then ends the process with status 1.
  [[noreturn]] void Fatal(std::string_view msg, const Fields& f = {},
                          std::source_location l = std::source_location::current());

  void Log(LogLevel level, std::string_view msg, const Fields& fields, std::source_location loc);
  bool Enabled(LogLevel level) const { return level >= level_; }
  // Flushes buffered output.
  void Sync();

  // The line that an entry becomes, "\n" included; trace is the stack trace
  // text, empty for none.
  std::string FormatLine(LogLevel level, std::chrono::system_clock::time_point when, std::string_view msg,
                         const Fields& fields, const std::source_location& loc, const std::string& trace) const;

 private:
  std::unique_ptr<const AppLog> cfg_;
  LogLevel level_;
  std::optional<LogLevel> trace_from_;
  Clock clock_;
  std::shared_ptr<spdlog::logger> out_;
};

// The process-wide logger; a console logger at level info until NewAppLogger.
extern std::shared_ptr<AppLogger> GlobalLogger;

// Builds GlobalLogger from GlobalConfig.AppLog: makes the log folder absolute
// below the program folder, creates it, and writes day files into it. A folder
// that cannot be created is reported once on standard error and the logger
// writes to standard output instead.
void NewAppLogger();

// How many days' files the logger keeps, in seconds since their last write.
inline constexpr std::chrono::seconds kLogFileMaxAge{604800};

// Deletes the files of the folder named like "2006-01-02.log" that were last
// written more than kLogFileMaxAge before now. Returns how many it deleted.
int RemoveOldLogFiles(const std::string& folder, std::chrono::system_clock::time_point now);

}  // namespace morvane
