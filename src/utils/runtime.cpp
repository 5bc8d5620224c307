/*
 * Keeps the replaceable hooks for logging, settings and the program folder in globals under one
 * mutex. A setter swaps its hook under the exclusive lock; a caller copies the hook under the
 * shared lock and runs the copy after releasing it, with a fallback when none is set.
 */
#include "utils/runtime.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "global/logger.hpp"
#include "global/paths.hpp"

namespace morvane::utils {
namespace {

// Hooks are written at start-up and read from every thread afterwards.
std::shared_mutex g_mu;
LogSink g_sink;
SettingLookup g_settings;
ProgramDirProvider g_program_dir;

}  // namespace

void SetLogSink(LogSink sink) {
  std::unique_lock lock(g_mu);
  g_sink = std::move(sink);
}

void Log(LogLevel level, std::string_view message, const std::vector<LogField>& fields, std::source_location l) {
  // Running a copy outside the lock lets a sink call Log or SetLogSink itself without deadlocking
  // on g_mu.
  LogSink sink;
  {
    std::shared_lock lock(g_mu);
    sink = g_sink;
  }
  if (sink) {
    sink(level, message, fields);
    return;
  }
  std::shared_ptr<AppLogger> logger = GlobalLogger;
  if (!logger) return;
  Fields out;
  for (const LogField& f : fields) out.push_back(f.json ? Field::Json(f.key, f.value) : Field(f.key, f.value));
  static constexpr morvane::LogLevel kLevels[] = {morvane::LogLevel::kDebug, morvane::LogLevel::kInfo,
                                                  morvane::LogLevel::kWarn, morvane::LogLevel::kError};
  // The level's number is the index, so kLevels must keep the order of LogLevel: Warn is 2 and
  // gives kWarn.
  logger->Log(kLevels[static_cast<int>(level)], message, out, l);
}

void SetSettingLookup(SettingLookup lookup) {
  std::unique_lock lock(g_mu);
  g_settings = std::move(lookup);
}

std::optional<std::string> SettingValue(std::string_view key) {
  SettingLookup lookup;
  {
    std::shared_lock lock(g_mu);
    lookup = g_settings;
  }
  if (!lookup) return std::nullopt;
  return lookup(key);
}

void SetProgramDirProvider(ProgramDirProvider provider) {
  std::unique_lock lock(g_mu);
  g_program_dir = std::move(provider);
}

std::string ProgramDir() {
  ProgramDirProvider provider;
  {
    std::shared_lock lock(g_mu);
    provider = g_program_dir;
  }
  if (provider) return provider();
  return GetProjectDir();
}

}  // namespace morvane::utils
