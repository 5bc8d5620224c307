#pragma once

// Small zip archives made by the tests, and the SHA-256 digest of a text.

#include <string>
#include <utility>
#include <vector>

namespace morvane::install_test {

struct ArchiveEntry {
  std::string name;
  std::string data;      // ignored for folders ("name/")
  bool symlink = false;  // a link whose target is `data`
};

// The archive's bytes.
std::string MakeZip(const std::vector<ArchiveEntry>& entries);
std::string Sha256(const std::string& data);

}  // namespace morvane::install_test
