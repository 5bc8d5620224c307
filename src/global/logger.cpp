/*
 * Turns log entries into finished text lines and writes them to one file per local day, to
 * standard output, or to both. Log drops entries below the configured level, takes the time and
 * has FormatLine build the whole line; spdlog then just carries that line to the sinks.
 * GlobalLogger starts as a console logger until NewAppLogger replaces it, so GlobalConfig.AppLog
 * has to be filled in before that call. When the log folder or a day file cannot be opened,
 * entries go to standard output instead.
 */
#include "global/logger.hpp"

#define BOOST_STACKTRACE_LINK
#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "global/config.hpp"
#include "global/paths.hpp"
#include "orm/json.hpp"

namespace morvane {

std::shared_ptr<AppLogger> GlobalLogger = std::make_shared<AppLogger>(AppLog{}, std::string());

namespace {

// Indexed by the numeric value of LogLevel, so the order must match the enum; ParseLevel's bound
// of 7 must follow the number of names.
constexpr const char* kLevelNames[] = {"debug", "info", "warn", "error", "dpanic", "panic", "fatal"};

// An encoding other than the three tested here gives the plain lower-case word. With
// "capital_color", a warning becomes WARN between the escape for colour 33 and the reset.
std::string LevelText(LogLevel level, const std::string& encoding) {
  std::string word(LevelName(level));
  bool capital = encoding == "capital" || encoding == "capital_color";
  bool color = encoding == "lowercase_color" || encoding == "capital_color";
  if (capital)
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!color) return word;
  int code = 31;  // red for error and above
  switch (level) {
    case LogLevel::kDebug: code = 35; break;
    case LogLevel::kInfo: code = 34; break;
    case LogLevel::kWarn: code = 33; break;
    default: break;
  }
  return "\x1b[" + std::to_string(code) + "m" + word + "\x1b[0m";
}

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
  // localtime_r fills the caller's buffer; std::localtime shares one between threads.
  localtime_r(&t, &tm);
  return tm;
}

// prefix + "2006/01/02 - 15:04:05.000" in local time.
std::string TimeText(const std::string& prefix, std::chrono::system_clock::time_point when) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(when);
  // The cast rounds toward zero, so a time before 1970 lands too late. For -0.5 s it gives 0,
  // which is moved back to -1 s, leaving 500 ms instead of a negative remainder.
  if (secs > when) secs -= std::chrono::seconds(1);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when - secs).count();
  std::tm tm = LocalTm(std::chrono::system_clock::to_time_t(secs));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d - %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return prefix + buf;
}

std::string DayFileName(std::chrono::system_clock::time_point when) {
  std::tm tm = LocalTm(std::chrono::system_clock::to_time_t(when));
  char buf[24];
  std::strftime(buf, sizeof buf, "%Y-%m-%d.log", &tm);
  return buf;
}

spdlog::level::level_enum SpdLevel(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return spdlog::level::debug;
    case LogLevel::kInfo: return spdlog::level::info;
    case LogLevel::kWarn: return spdlog::level::warn;
    case LogLevel::kError: return spdlog::level::err;
    // The three levels above error share critical. The mapping filters nothing, because the spdlog
    // logger is set to trace, and the level word is already in the line.
    default: return spdlog::level::critical;
  }
}

// Lines arrive fully formatted; the formatter passes them through.
class PassThroughFormatter : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  }
  // spdlog clones the formatter so that each sink has its own.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<PassThroughFormatter>(); }
};

// One file per local day in a folder. When a new day's file is begun, the
// folder's day files older than seven days are removed. A file that cannot be
// opened is reported once on standard error; its lines then go to standard
// output unless a console copy is written anyway.
class DayFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  DayFileSink(std::string folder, bool console_copy) : folder_(std::move(folder)), console_copy_(console_copy) {}
  ~DayFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  // Runs under the mutex of base_sink, so day_, fd_ and reported_ need no lock of their own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string name = DayFileName(msg.time);
    // day_ starts empty, so the first entry opens a file. It is set before the open, so a failed
    // open is not tried again until the day name changes.
    if (name != day_) {
      day_ = name;
      if (fd_ >= 0) ::close(fd_);
      RemoveOldLogFiles(folder_, msg.time);
      std::string path = folder_ + "/" + name;
      fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ < 0 && !reported_) {
        reported_ = true;
        StderrLine("the log file " + path + " cannot be opened: " + std::strerror(errno) +
                   "; log entries go to standard output");
      }
    }
    if (fd_ >= 0) {
      const char* p = msg.payload.data();
      size_t left = msg.payload.size();
      // write may take only part of the line, so the loop goes on with the rest; an error or a
      // zero result ends it.
      while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
    } else if (!console_copy_) {
      // With a console copy, the stdout sink already prints this line, and writing it here would
      // show it twice.
      std::fwrite(msg.payload.data(), 1, msg.payload.size(), stdout);
    }
  }
  void flush_() override { std::fflush(stdout); }

 private:
  std::string folder_;
  bool console_copy_;
  std::string day_;
  int fd_ = -1;
  bool reported_ = false;
};

}  // namespace

std::string_view LevelName(LogLevel level) { return kLevelNames[static_cast<int>(level)]; }

std::optional<LogLevel> ParseLevel(std::string_view word) {
  for (int i = 0; i < 7; ++i)
    if (word == kLevelNames[i]) return static_cast<LogLevel>(i);
  return std::nullopt;
}

std::string JsonQuote(std::string_view text) {
  return orm::json::Serialize(boost::json::value(boost::json::string_view(text.data(), text.size())));
}

std::string JsonNumber(double value) { return orm::json::Serialize(boost::json::value(value)); }

int RemoveOldLogFiles(const std::string& folder, std::chrono::system_clock::time_point now) {
  static const std::regex kDayFile(R"(\d{4}-\d{2}-\d{2}\.log)");
  int removed = 0;
  std::error_code ec;
  // With the error code, a folder that cannot be opened yields no entries instead of throwing, and
  // the result is 0.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // The whole name must match, so "2006-01-02.log.gz" or another program's file in the folder is
    // left alone.
    if (!std::regex_match(name, kDayFile)) continue;
    struct stat st;
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto written = std::chrono::system_clock::from_time_t(st.st_mtime);
    // Age counts from the last write, not from the date in the name. A file exactly 604800 seconds
    // old is kept.
    if (now - written > kLogFileMaxAge) {
      std::error_code rm;
      if (std::filesystem::remove(entry.path(), rm)) ++removed;
    }
  }
  return removed;
}

AppLogger::AppLogger(const AppLog& cfg, const std::string& folder, Clock clock)
    : cfg_(std::make_unique<const AppLog>(cfg)), level_(ParseLevel(cfg.Level).value_or(LogLevel::kInfo)), clock_(std::move(clock)) {
  // Traces depend on the configured level: at debug every written entry carries one, at error
  // those from error upward, and at any other level none. An empty key turns them off.
  if (!cfg_->StacktraceKey.empty() && (level_ == LogLevel::kDebug || level_ == LogLevel::kError)) trace_from_ = level_;
  std::vector<spdlog::sink_ptr> sinks;
  // Without a folder the console is used even if LogInConsole is off, so there is at least one
  // sink.
  bool console = cfg_->LogInConsole || folder.empty();
  if (console) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (!folder.empty()) sinks.push_back(std::make_shared<DayFileSink>(folder, console));
  out_ = std::make_shared<spdlog::logger>("morvane", sinks.begin(), sinks.end());
  out_->set_formatter(std::make_unique<PassThroughFormatter>());
  // Enabled has already filtered the entries, so spdlog must let all of them through. Flushing
  // from trace upward means each entry is flushed as it is written.
  out_->set_level(spdlog::level::trace);
  out_->flush_on(spdlog::level::trace);
}

// Defined here because AppLog and spdlog::logger are incomplete types in the header, and deleting
// cfg_ needs the full type.
AppLogger::~AppLogger() = default;

std::string AppLogger::FormatLine(LogLevel level, std::chrono::system_clock::time_point when, std::string_view msg,
                                  const Fields& fields, const std::source_location& loc,
                                  const std::string& trace) const {
  std::string caller;
  if (cfg_->ShowLine) caller = std::string(loc.file_name()) + ":" + std::to_string(loc.line());
  std::string level_text = LevelText(level, cfg_->EncodeLevel);
  std::string time_text = TimeText(cfg_->Prefix, when);
  std::string line;
  if (cfg_->Format == "json") {
    line = "{\"level\":" + JsonQuote(level_text) + ",\"time\":" + JsonQuote(time_text);
    if (!caller.empty()) line += ",\"caller\":" + JsonQuote(caller);
    line += ",\"message\":" + JsonQuote(msg);
    // The field value goes in unquoted because it is JSON text already; Field::Json therefore has
    // to be given valid JSON, or the whole line becomes unreadable to a parser.
    for (const Field& f : fields) line += "," + JsonQuote(f.key) + ":" + f.json;
    if (!trace.empty()) line += "," + JsonQuote(cfg_->StacktraceKey) + ":" + JsonQuote(trace);
    line += "}\n";
    return line;
  }
  // Any format other than "json" gives tab-separated text. With no prefix and no caller, an info
  // entry "started" with field port 8080 reads: time, info, started, {"port":8080}. A trace
  // follows on lines of its own.
  line = time_text + "\t" + level_text;
  if (!caller.empty()) line += "\t" + caller;
  line += "\t";
  line += msg;
  if (!fields.empty()) {
    line += "\t{";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) line += ",";
      line += JsonQuote(fields[i].key) + ":" + fields[i].json;
    }
    line += "}";
  }
  line += "\n";
  if (!trace.empty()) {
    line += trace;
    if (line.back() != '\n') line += "\n";
  }
  return line;
}

void AppLogger::Log(LogLevel level, std::string_view msg, const Fields& fields, std::source_location loc) {
  if (!Enabled(level)) return;
  // Taken once and used for both the text and the spdlog entry, so the time in a line and the day
  // file it lands in agree.
  auto when = clock_ ? clock_() : std::chrono::system_clock::now();
  std::string trace;
  // Skips the innermost frame and keeps at most 64.
  if (trace_from_ && level >= *trace_from_) trace = boost::stacktrace::to_string(boost::stacktrace::stacktrace(1, 64));
  std::string line = FormatLine(level, when, msg, fields, loc, trace);
  // The line is passed as a finished string, not as a format pattern, so braces in the fields are
  // not read as placeholders.
  out_->log(when, spdlog::source_loc{}, SpdLevel(level), spdlog::string_view_t(line.data(), line.size()));
}

// The exception is thrown even when the level is "fatal" and the entry itself is dropped.
void AppLogger::Panic(std::string_view msg, const Fields& f, std::source_location l) {
  Log(LogLevel::kPanic, msg, f, l);
  throw std::runtime_error(std::string(msg));
}

void AppLogger::Fatal(std::string_view msg, const Fields& f, std::source_location l) {
  Log(LogLevel::kFatal, msg, f, l);
  Sync();
  std::exit(1);
}

void AppLogger::Sync() {
  out_->flush();
  std::fflush(stdout);
}

void NewAppLogger() {
  // A reference, so the folder worked out below is also stored in the configuration.
  AppLog& cfg = GlobalConfig.AppLog;
  std::string project_dir = GetProjectDir();
  std::cout << "GetProjectDir(): " << project_dir << '\n';
  std::string folder = cfg.Director;
  bool create = false;
  if (!folder.empty() && folder.front() == '/') {
    create = !PathExists(folder);
  } else {
    // Joined without adding a separator, so one has to come from either part.
    folder = project_dir + folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    cfg.Director = folder;
    create = true;
  }
  if (create) {
    std::cout << "create log directory:" << folder << '\n';
    // Only the last path element is made; 0755 keeps it from being world-writable.
    ::mkdir(folder.c_str(), 0755);
  }
  std::cout << std::flush;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    StderrLine("the log folder " + folder + " cannot be created: " + std::strerror(errno) +
               "; log entries go to standard output");
    GlobalLogger = std::make_shared<AppLogger>(cfg, std::string());
    return;
  }
  try {
    GlobalLogger = std::make_shared<AppLogger>(cfg, folder);
  } catch (const std::exception& e) {
    std::cout << "get log writer failed: " << e.what() << std::endl;
    AppLog silent = cfg;
    // Keeps the process running with a console logger that writes only fatal entries.
    silent.Level = "fatal";
    GlobalLogger = std::make_shared<AppLogger>(silent, std::string());
  }
}

}  // namespace morvane
