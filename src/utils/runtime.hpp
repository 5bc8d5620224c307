#pragma once

// The few process-wide services that the helpers of this folder need from the
// layers above them (the application logger, the settings map, the program
// folder, the request context). Each is a small replaceable hook, installed once
// by the start-up code, so that the helpers stay testable on their own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::utils {

enum class LogLevel { Debug, Info, Warn, Error };

struct LogField {
  std::string key;
  std::string value;
  bool json = false;  // value is JSON text already
};

using LogSink = std::function<void(LogLevel, std::string_view message, const std::vector<LogField>& fields)>;

// Replaces the sink that receives the log lines of these helpers (tests
// capture them this way); without one, lines go to the application logger.
void SetLogSink(LogSink sink);
// A log line at the caller's source line.
void Log(LogLevel level, std::string_view message, const std::vector<LogField>& fields = {},
         std::source_location l = std::source_location::current());

// Lookup of one key of the settings map: the value when the key is present
// (also when the value is empty), nothing when it is absent.
using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;
void SetSettingLookup(SettingLookup lookup);
std::optional<std::string> SettingValue(std::string_view key);

// The program folder, ending with a path separator; the language files lie in
// its "resource/lang/". Without a provider it is GetProjectDir().
using ProgramDirProvider = std::function<std::string()>;
void SetProgramDirProvider(ProgramDirProvider provider);
std::string ProgramDir();

// The values that a request carries in its context ("user_id",
// "i18n-language", ...), as the web engine's request context offers them.
class ContextValues {
 public:
  virtual ~ContextValues() = default;
  // The value stored under the key when it is a text; nothing otherwise.
  virtual std::optional<std::string> Text(std::string_view key) const = 0;
};

}  // namespace morvane::utils
