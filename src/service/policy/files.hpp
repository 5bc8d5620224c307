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
//
// The status is looked at only when something may have changed: the files and
// their folders are watched (inotify), and a call that finds no event since
// the last look returns the evaluator at once. The kernel queues an event
// before the writing call returns, so a change still takes effect with the
// next request. The status is also looked at once a second whatever the
// watches say (for changes they cannot see, such as a file system of another
// machine), and on every call when the watches cannot be set up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "service/policy/enforcer.hpp"

namespace morvane::service::policy {

class PolicyFiles {
 public:
  PolicyFiles();
  ~PolicyFiles();
  PolicyFiles(const PolicyFiles&) = delete;
  PolicyFiles& operator=(const PolicyFiles&) = delete;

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
  // Whether the watches saw nothing since the last call (reads what they saw).
  bool QuietLocked();
  // Watches the files and their folders; watching_ tells whether all are watched.
  void WatchLocked(const std::string& model_path, const std::string& policy_path);

  mutable std::mutex mu_;
  std::string model_path_, policy_path_;
  Stamp model_stamp_, policy_stamp_;
  bool loaded_ = false;
  std::chrono::system_clock::time_point recheck_at_{};  // epoch: never
  std::shared_ptr<const Enforcer> current_;
  int notify_fd_ = -1;
  bool watching_ = false;
  // Reads of the watches that found events, and how many of them a completed
  // look at the status covers; the evaluator is returned unlooked only when
  // both agree.
  std::uint64_t events_ = 0, checked_ = 0;
  std::chrono::steady_clock::time_point status_due_{};  // the next look whatever the watches say
  std::size_t loads_ = 0;
};

}  // namespace morvane::service::policy
