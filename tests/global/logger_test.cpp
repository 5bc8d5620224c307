/*
 * Checks the text of log lines, the level filter, the daily files with their clean-up, and the
 * set-up of the global logger. Exact text is compared through FormatLine with a fixed time, while
 * the file tests hand AppLogger a clock of their own, so a change of day needs no waiting. An
 * empty folder means no files, as the formatting tests use it. NewAppLogger works on GlobalConfig
 * and GlobalLogger, so its test saves and restores both.
 */
#include "global/logger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "global/config.hpp"
#include "global/paths.hpp"
#include "test_util.hpp"

using namespace morvane;
using morvane::testing_util::ScopedEnv;
using morvane::testing_util::ScratchDir;
using namespace std::chrono;

namespace {

// Log lines are in local time; the tests fix the zone.
class LoggerTest : public ::testing::Test {
 protected:
  // The member tz_ has set TZ before SetUp runs, and tzset makes the C library take it up. Without
  // a fixed zone the expected 14:07:09 would depend on the machine.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  ScopedEnv tz_{"TZ", "UTC"};
};

// 2024-03-05 14:07:09.042 UTC
const system_clock::time_point kFixed = sys_days{year{2024} / 3 / 5} + hours(14) + minutes(7) + seconds(9) + milliseconds(42);

AppLog Config(std::string format, std::string level = "debug") {
  AppLog cfg;
  cfg.Format = std::move(format);
  cfg.Level = std::move(level);
  cfg.Prefix = "[morvane]";
  return cfg;
}

// A file that cannot be opened reads as an empty string, so callers must check for content
// themselves.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Clean-up goes by modification time, so tests age a file by setting it. utime stores whole
// seconds, which drops the 42 ms of kFixed.
void SetMtime(const std::string& path, system_clock::time_point when) {
  struct utimbuf times;
  times.actime = times.modtime = system_clock::to_time_t(when);
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

}  // namespace

TEST_F(LoggerTest, ConsoleAndJsonLines) {
  // Taken once and passed to each FormatLine call, so the expected caller text comes from the same
  // file and line as the logged one.
  std::source_location here = std::source_location::current();
  std::string caller = std::string(here.file_name()) + ":" + std::to_string(here.line());
  // One value of each awkward kind: quotes that need escaping, a number, a duration written in
  // seconds (1500 ms becomes 1.5) and a boolean.
  Fields fields = {{"err", "bad \"x\""}, {"rows", 3}, {"took", milliseconds(1500)}, {"ok", true}};

  AppLog console = Config("console");
  AppLogger plain(console, "");
  EXPECT_EQ(plain.FormatLine(LogLevel::kInfo, kFixed, "hello", fields, here, ""),
            "[morvane]2024/03/05 - 14:07:09.042\tinfo\thello\t{\"err\":\"bad \\\"x\\\"\",\"rows\":3,\"took\":1.5,\"ok\":true}\n");
  console.ShowLine = true;
  console.EncodeLevel = "capital";
  AppLogger with_caller(console, "");
  // With no fields the JSON object is left out together with its tab, and a stack trace, when
  // given, follows on lines of its own.
  EXPECT_EQ(with_caller.FormatLine(LogLevel::kWarn, kFixed, "no fields", {}, here, ""),
            "[morvane]2024/03/05 - 14:07:09.042\tWARN\t" + caller + "\tno fields\n");
  EXPECT_EQ(with_caller.FormatLine(LogLevel::kError, kFixed, "m", {}, here, "frame 0\nframe 1"),
            "[morvane]2024/03/05 - 14:07:09.042\tERROR\t" + caller + "\tm\nframe 0\nframe 1\n");

  AppLog json = Config("json");
  json.ShowLine = true;
  json.StacktraceKey = "stacktrace";
  AppLogger structured(json, "");
  // In JSON the fields stand beside the message at the top level, and the trace comes last under
  // the configured key.
  EXPECT_EQ(structured.FormatLine(LogLevel::kError, kFixed, "boom", {{"err", "e"}}, here, "trace"),
            "{\"level\":\"error\",\"time\":\"[morvane]2024/03/05 - 14:07:09.042\",\"caller\":" + JsonQuote(caller) +
                ",\"message\":\"boom\",\"err\":\"e\",\"stacktrace\":\"trace\"}\n");

  AppLog colour = Config("console");
  colour.EncodeLevel = "lowercase_color";
  // Only the level name is wrapped in colour codes, and the reset follows it at once so that the
  // rest of the line stays plain.
  EXPECT_EQ(AppLogger(colour, "").FormatLine(LogLevel::kInfo, kFixed, "c", {}, here, ""),
            "[morvane]2024/03/05 - 14:07:09.042\t\x1b[34minfo\x1b[0m\tc\n");
}

TEST_F(LoggerTest, LevelsAndStackTraces) {
  struct Case {
    const char* configured;
    // Names must match exactly in lower case and anything else means info. WARN shows this: it
    // lets info entries through, which warn would not.
    LogLevel lowest_written;
  } cases[] = {{"debug", LogLevel::kDebug}, {"info", LogLevel::kInfo}, {"warn", LogLevel::kWarn},
               {"error", LogLevel::kError}, {"fatal", LogLevel::kFatal}, {"Info", LogLevel::kInfo},
               {"WARN", LogLevel::kInfo},   {"", LogLevel::kInfo}};
  for (const Case& c : cases) {
    AppLogger logger(Config("console", c.configured), "");
    for (int l = 0; l < 7; ++l)
      EXPECT_EQ(logger.Enabled(static_cast<LogLevel>(l)), l >= static_cast<int>(c.lowest_written)) << c.configured << " " << l;
  }

  ScratchDir dir;
  // Writes one entry to a real file and tells whether it carries a trace. Level, key and entry
  // level make up the folder name, for example errorst plus the level's number, so no call reads
  // another's file.
  auto traced = [&](const char* level, LogLevel entry, const char* key) {
    AppLog cfg = Config("json", level);
    cfg.StacktraceKey = key;
    std::string folder = dir.path() + "/" + level + key + std::to_string(static_cast<int>(entry));
    ::mkdir(folder.c_str(), 0755);
    AppLogger logger(cfg, folder, [] { return kFixed; });
    logger.Log(entry, "entry", {}, std::source_location::current());
    logger.Sync();
    std::string line = ReadFile(folder + "/2024-03-05.log");
    // Guards the result below: a missing file would otherwise look like an entry without a trace.
    EXPECT_FALSE(line.empty());
    return line.find("\"st\":") != std::string::npos;
  };
  EXPECT_TRUE(traced("error", LogLevel::kError, "st"));
  // Even an error entry has no trace when the configured level is warn, while debug and error do
  // add one. An empty key switches traces off.
  EXPECT_FALSE(traced("warn", LogLevel::kError, "st"));
  EXPECT_TRUE(traced("debug", LogLevel::kInfo, "st"));
  EXPECT_FALSE(traced("error", LogLevel::kError, ""));
}

TEST_F(LoggerTest, OneFilePerDayAndOldFilesRemovedWhenADayBegins) {
  ScratchDir dir;
  system_clock::time_point now = kFixed;
  auto old_file = dir.Write("2024-02-20.log", "old\n");
  auto recent_file = dir.Write("2024-02-28.log", "recent\n");
  auto other_file = dir.Write("notes.log", "not a day file\n");
  auto future_day = dir.Write("2024-03-06.log", "");
  // The limit is seven days before the logger's clock. One hour past it is removed and six days is
  // kept, while notes.log stays at thirty days because its name is not a date.
  SetMtime(old_file, kFixed - hours(24 * 7) - hours(1));
  SetMtime(recent_file, kFixed - hours(24 * 6));
  SetMtime(other_file, kFixed - hours(24 * 30));
  SetMtime(future_day, kFixed - hours(24 * 6));

  // The clock reads now by reference, so assigning to now below moves the logger to another day.
  AppLogger logger(Config("console"), dir.path(), [&] { return now; });
  logger.Info("first day");
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_TRUE(std::filesystem::exists(recent_file));
  EXPECT_TRUE(std::filesystem::exists(other_file));
  EXPECT_TRUE(std::filesystem::exists(future_day));

  now = kFixed + hours(12);  // 02:07 on the next day
  // One second past seven days, counted from the new time, so the file has become old enough by
  // the moment its own day begins.
  SetMtime(future_day, now - hours(24 * 7) - seconds(1));
  logger.Info("second day");
  EXPECT_EQ(ReadFile(dir.path() + "/2024-03-05.log"), "[morvane]2024/03/05 - 14:07:09.042\tinfo\tfirst day\n");
  EXPECT_EQ(ReadFile(dir.path() + "/2024-03-06.log"), "[morvane]2024/03/06 - 02:07:09.042\tinfo\tsecond day\n")
      << "the old file of the new day's name was removed before the day began";
  struct stat st;
  ASSERT_EQ(::stat((dir.path() + "/2024-03-05.log").c_str(), &st), 0);
  // The mask 0022 picks out the write bits of group and others.
  EXPECT_EQ(st.st_mode & 0022, 0u) << "log files are not writable by others";
  // Three day files are left: 2024-02-28, 2024-03-05 and 2024-03-06. Looking from thirty days
  // ahead makes all of them old, and notes.log is again not counted.
  EXPECT_EQ(RemoveOldLogFiles(dir.path(), system_clock::now() + hours(24 * 30)), 3);
}

TEST_F(LoggerTest, NewAppLoggerMakesTheFolderAbsoluteAndFallsBackToTheConsole) {
  ScratchDir dir;
  Server saved = GlobalConfig;
  auto saved_logger = GlobalLogger;

  GlobalConfig.AppLog = Config("console", "info");
  // A relative folder with the process id in its name, so runs side by side do not meet in one
  // folder.
  GlobalConfig.AppLog.Director = "logs-" + std::to_string(::getpid());
  std::string expected = GetProjectDir() + GlobalConfig.AppLog.Director;
  ::testing::internal::CaptureStdout();
  // With the mask cleared, the mode checked below is the one the logger asked for, not one
  // narrowed by the environment.
  mode_t old_mask = ::umask(0);
  NewAppLogger();
  ::umask(old_mask);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The absolute path is written back into the configuration, not only used for the files.
  EXPECT_EQ(GlobalConfig.AppLog.Director, expected);
  EXPECT_NE(out.find("create log directory:" + expected), std::string::npos) << out;
  struct stat st;
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::filesystem::remove_all(expected);

  // An absolute folder whose parent is missing cannot be made: reported once,
  // and the entries reach standard output instead of being lost.
  GlobalConfig.AppLog.Director = dir.path() + "/missing/log";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  NewAppLogger();
  GlobalLogger->Info("still visible");
  GlobalLogger->Info("and again");
  GlobalLogger->Sync();
  out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("\tinfo\tstill visible"), std::string::npos) << out;
  EXPECT_NE(out.find("\tinfo\tand again"), std::string::npos) << out;
  EXPECT_NE(err.find("the log folder " + dir.path() + "/missing/log cannot be created"), std::string::npos) << err;
  // Equal first and last positions mean one occurrence, since the check above has already ruled
  // out none. Two entries were logged, so the report is not made for each entry.
  EXPECT_EQ(err.find("cannot be created"), err.rfind("cannot be created")) << "reported once";

  GlobalConfig = saved;
  GlobalLogger = saved_logger;
}

TEST_F(LoggerTest, FatalEndsWithStatusOne) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Fatal must end the process itself: if it returned, the death test would fail. The empty
  // pattern accepts whatever is printed, so only the status counts.
  EXPECT_EXIT(GlobalLogger->Fatal("cannot go on"), ::testing::ExitedWithCode(1), "");
}
