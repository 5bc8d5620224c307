#pragma once

// The place of a file of the checkout from the name that __FILE__ gives it. The
// build maps the checkout's folder away (object files do not depend on where
// the checkout lies), so the name is relative to the checkout: it is found in
// the nearest folder above the running test program that holds it.

#include <filesystem>
#include <system_error>

namespace morvane::test {

inline std::filesystem::path SourcePath(const char* file) {
  std::filesystem::path name(file);
  if (name.is_absolute()) return name;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  while (!ec && !dir.empty()) {
    if (std::filesystem::exists(dir / name, ec)) return dir / name;
    if (dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return name;
}

}  // namespace morvane::test
