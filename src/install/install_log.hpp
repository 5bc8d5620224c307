#pragma once

// The installer's log "install.log" and its console: every line goes to the
// console and, with a time stamp, to the log file, which earlier runs' lines
// stay in. Also the y/n question of the console.

#include <cstdio>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace morvane::install {

inline constexpr const char* kInstallLog = "install.log";

class InstallLog {
 public:
  InstallLog(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  ~InstallLog();
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  // Opens the file for appending (created with mode 0644 when missing).
  std::optional<std::string> Open(const std::string& path);
  void Close();

  // The message on standard output, then "[stamp] message" in the file.
  void Message(const std::string& message);
  // "错误: " and the message on standard error, then "[stamp] [ERROR] message".
  void Error(const std::string& message);

  std::ostream& out() { return out_; }

 private:
  // "[stamp] ", the level, the message and a newline into the file.
  void Append(const std::string& stamp, const char* level, const std::string& message);

  std::ostream& out_;
  std::ostream& err_;
  std::mutex mu_;
  std::FILE* file_ = nullptr;
};

// The local time in a strftime format; LogStamp's is "2025-03-07 09:05:01".
std::string LocalTime(const char* format);
inline std::string LogStamp() { return LocalTime("%Y-%m-%d %H:%M:%S"); }

// Writes the prompt and " [y/n]: ", reads lines until one is "y", "yes", "n" or
// "no" (any case, blanks around it); the end of input (or a last line without
// its newline) answers no.
bool askForConfirmation(const std::string& prompt, std::istream& in, std::ostream& out);

}  // namespace morvane::install
