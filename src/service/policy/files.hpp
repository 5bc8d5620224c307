#pragma once

// The evaluator of a model file and a policy file, parsed once per version of
// the files: every call looks at both files' status (modification time, size,
// inode) and parses them again only when one changed, so a change takes
// effect with the next request. A failed load is kept too, and reported once,
// until the files change.
//
// A file changed twice within the file system's time resolution could keep
// the same status; a load of files younger than one second is therefore made
// once more after that second has passed.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "service/policy/enforcer.hpp"

namespace morvane::service::policy {

class PolicyFiles {
 public:
  // The evaluator, or null when the files cannot be read or parsed. `error`
  // receives the reason when this call loaded and failed (empty otherwise, also
  // when the failure is an old one), so that each failure is reported once.
  std::shared_ptr<const Enforcer> Get(const std::string& model_path, const std::string& policy_path,
                                      std::string& error);

  // How many times the files were parsed (tests).
  std::size_t loads() const;

 private:
  struct Stamp {
    bool ok = false;
    long long mtime_ns = 0, ctime_ns = 0, size = 0;
    unsigned long long inode = 0, device = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::string& path);

  mutable std::mutex mu_;
  std::string model_path_, policy_path_;
  Stamp model_stamp_, policy_stamp_;
  bool loaded_ = false;
  std::chrono::system_clock::time_point recheck_at_{};  // epoch: never
  std::shared_ptr<const Enforcer> current_;
  std::size_t loads_ = 0;
};

}  // namespace morvane::service::policy
