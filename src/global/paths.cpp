/*
 * Finds the folder the program works from and offers small path and time helpers. GetProjectDir
 * tries the executable's folder first, then the working directory, or in debug mode the checkout
 * that SourceRoot finds. A folder that cannot be found comes back as an empty string, not as an
 * exception.
 */
#include "global/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace morvane {
namespace {

// The checkout this file was compiled from: src/global/paths.cpp, two folders up.
// The build maps the checkout's folder away (object files do not depend on where
// it lies), so __FILE__ is relative to it: the checkout is then the nearest
// folder above the program that holds this file.
std::string SourceRoot() {
  std::filesystem::path self(__FILE__);
  std::error_code ec;
  if (self.is_relative()) {
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    // Climbs from the program's folder: for /w/build/prog it tries /w/build, then /w. The root
    // ends the climb, since it is its own parent; the check below then decides whether the file
    // was found.
    while (!ec && !dir.empty() && !std::filesystem::exists(dir / self, ec) && dir != dir.root_path()) {
      dir = dir.parent_path();
    }
    if (ec) return "";
    self = dir / self;
  }
  if (!self.is_absolute() || !std::filesystem::exists(self, ec)) return "";
  // Each parent_path drops one element, so /w/src/global/paths.cpp leads to /w.
  return self.parent_path().parent_path().parent_path().string() + "/";
}

bool DebugMode() {
  const char* value = std::getenv("Morvane-Debug");
  return value != nullptr && std::string_view(value) == "true";
}

}  // namespace

std::string GetByUnderExe() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    StderrLine("isRunningUnderExe failed: " + ec.message());
    return "";
  }
  if (exe.filename().string().find("morvane") == std::string::npos) return "";
  return exe.parent_path().string();
}

std::string GetProjectDir() {
  std::string exe_dir = GetByUnderExe();
  // The root already ends in its slash; another would make it "//".
  if (!exe_dir.empty()) return exe_dir == "/" ? exe_dir : exe_dir + "/";
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return SourceRoot();
  if (DebugMode()) {
    std::string root = SourceRoot();
    if (!root.empty()) return root;
  }
  std::string dir = cwd.string();
  return dir == "/" ? dir : dir + "/";
}

std::string FileExt(std::string_view path) {
  // The dot is looked for after the last slash only, so "a.d/b" has no extension, while ".rc" has
  // "rc".
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return std::string(last.substr(dot + 1));
}

bool PathExists(const std::string& path, std::string* error) {
  if (error) error->clear();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // stat follows links, so a link whose target is gone counts as absent; ENOTDIR means that a
  // plain file stands where the path needs a folder.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  if (error) *error = std::strerror(errno);
  return false;
}

std::string LocalDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

void StderrLine(std::string_view text) {
  std::string line = LocalDateTime();
  line += ' ';
  line += text;
  line += '\n';
  std::cerr << line << std::flush;
}

}  // namespace morvane
