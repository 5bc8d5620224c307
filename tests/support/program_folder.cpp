/*
 * Copies the checkout's resource folder into a new temporary folder that is deleted with the
 * object; path_ is set last, so an empty path_ marks a failed setup and leaves the destructor
 * nothing to remove.
 */
#include "support/program_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/source_root.hpp"

namespace morvane::test {

ProgramFolder::ProgramFolder() {
  namespace fs = std::filesystem;
  const fs::path root = SourceRoot();
  if (root.empty()) {
    error_ = "run the test inside the checkout";
    return;
  }
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "morvane-program-XXXXXX").string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr) {
    error_ = "no temporary folder";
    return;
  }
  fs::copy(root / "resource", fs::path(pattern) / "resource", fs::copy_options::recursive, ec);
  if (ec) {
    // The message is built before remove_all, which overwrites ec.
    error_ = "copying " + (root / "resource").string() + ": " + ec.message();
    fs::remove_all(pattern, ec);
    return;
  }
  path_ = pattern + "/";
}

ProgramFolder::~ProgramFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace morvane::test
