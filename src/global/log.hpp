#pragma once

// The logging call of the code: one entry through the process-wide logger
// (nothing while there is none), carrying the source line of its caller.
// A helper that composes its own message takes a std::source_location as its
// last parameter, defaulted to the call, and hands it on.

#include <source_location>
#include <string_view>

#include "global/logger.hpp"

namespace morvane {

inline void LogAt(LogLevel level, std::string_view msg, const Fields& fields = {},
                  std::source_location l = std::source_location::current()) {
  if (auto logger = GlobalLogger) logger->Log(level, msg, fields, l);
}
inline void LogDebug(std::string_view msg, const Fields& fields = {},
                     std::source_location l = std::source_location::current()) {
  LogAt(LogLevel::kDebug, msg, fields, l);
}
inline void LogInfo(std::string_view msg, const Fields& fields = {},
                    std::source_location l = std::source_location::current()) {
  LogAt(LogLevel::kInfo, msg, fields, l);
}
inline void LogWarn(std::string_view msg, const Fields& fields = {},
                    std::source_location l = std::source_location::current()) {
  LogAt(LogLevel::kWarn, msg, fields, l);
}
inline void LogError(std::string_view msg, const Fields& fields = {},
                     std::source_location l = std::source_location::current()) {
  LogAt(LogLevel::kError, msg, fields, l);
}

}  // namespace morvane
