/*
 * Writes the installer's messages to the console, appends them to a log file, and asks yes or no
 * questions. Message and Error hold the lock for both outputs, and Append, which relies on that
 * lock, does the file part. Without an open file only the console gets the message.
 */
#include "install/install_log.hpp"
#include "utils/convert.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace morvane::install {

std::string LocalTime(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

InstallLog::~InstallLog() { Close(); }

std::optional<std::string> InstallLog::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    ::close(fd);
    return "open " + path + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

void InstallLog::Close() {
  std::lock_guard lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
  // Cleared so that the destructor does nothing after an explicit Close.
  file_ = nullptr;
}

void InstallLog::Append(const std::string& stamp, const char* level, const std::string& message) {
  if (file_ == nullptr) return;
  std::string line;
  line.reserve(stamp.size() + message.size() + 16);
  line.append("[").append(stamp).append("] ").append(level).append(message).append("\n");
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushed line by line, so the file holds everything up to the point where a run breaks off.
  std::fflush(file_);
}

void InstallLog::Message(const std::string& message) {
  std::lock_guard lock(mu_);
  out_ << message << "\n" << std::flush;
  Append(LogStamp(), "", message);
}

void InstallLog::Error(const std::string& message) {
  std::lock_guard lock(mu_);
  // Empties standard output first, so that a console shared by both streams shows them in the
  // order written.
  out_ << std::flush;
  err_ << "错误: " << message << "\n" << std::flush;
  Append(LogStamp(), "[ERROR] ", message);
}

bool askForConfirmation(const std::string& prompt, std::istream& in, std::ostream& out) {
  for (;;) {
    out << prompt << " [y/n]: " << std::flush;
    std::string line;
    if (!std::getline(in, line) || in.eof()) return false;
    // "  Yes\r" gives b = 2 and e = 4, so the word is "Yes". A blank line gives an empty word and
    // the question comes again.
    std::size_t b = line.find_first_not_of(" \t\r\n\v\f");
    std::size_t e = line.find_last_not_of(" \t\r\n\v\f");
    std::string word = b == std::string::npos ? "" : line.substr(b, e - b + 1);
    word = utils::LowerAscii(word);
    if (word == "y" || word == "yes") return true;
    if (word == "n" || word == "no") return false;
  }
}

}  // namespace morvane::install
