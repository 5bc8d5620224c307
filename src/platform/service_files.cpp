/*
 * Checks and normalises service names, and reads, replaces and extends small files. The functions
 * share no state; those that can fail return an error text, or nothing on success, except
 * ReadFile, whose empty result is the failure.
 */
#include "platform/service_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace morvane::platform::service_files {

// Only A to Z change, whatever the locale: "Morvane-2" gives "morvane-2".
std::string Key(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::optional<std::string> CheckName(const std::string& name) {
  // "." and ".." consist of allowed characters but name folders, so they are refused separately.
  bool ok = !name.empty() && name.size() <= 200 && name != "." && name != "..";
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '@');
  if (ok) return std::nullopt;
  return "invalid service name \"" + name + "\": letters, digits, \"-\", \"_\", \".\" and \"@\" only";
}

std::optional<std::string> WriteFile(const std::string& path, const std::string& text, unsigned mode) {
  // The temporary file lies in the target's folder, because rename cannot cross file systems. The
  // process id keeps two processes from sharing it.
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return "open " + temp + ": " + std::strerror(errno);
  // open reduces the mode by the umask and ignores it for a file left over from before; fchmod
  // sets it exactly.
  bool ok = ::fchmod(fd, mode) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  std::string error = ok ? "" : std::strerror(errno);
  // close can report a write error that came late, so it is checked before the rename. An earlier
  // error is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  // The rename replaces the target in one step: readers see the old or the new content, and after
  // any failure the old file is still there.
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (ok) return std::nullopt;
  ::unlink(temp.c_str());
  return "write " + path + ": " + error;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt, while an empty one gives an empty string.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> AppendLine(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  std::string text = line + "\n";
  // One write per line, so that lines of several processes never mix.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  std::string error = ok ? "" : std::strerror(errno);
  ::close(fd);
  if (ok) return std::nullopt;
  return "write " + path + ": " + error;
}

}  // namespace morvane::platform::service_files
