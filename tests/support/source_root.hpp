#pragma once

// The source checkout, for tests that read its files (schema declarations,
// language files). Source paths in the binaries are relative (so that compiler
// caches hit across checkouts), so the checkout is found from the working
// folder upwards: the first folder that holds "schema", "resource/lang" and
// "tests". Empty when there is none.

#include <filesystem>

namespace morvane::test {

inline std::filesystem::path SourceRoot() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::path dir = fs::current_path(ec); !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / "schema", ec) && fs::is_directory(dir / "resource" / "lang", ec) &&
        fs::is_directory(dir / "tests", ec)) {
      return dir;
    }
    if (dir == dir.parent_path()) break;
  }
  return {};
}

}  // namespace morvane::test
