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
// their folders are watched (inotify), and a call that finds no event queued
// returns the evaluator at once, without taking the lock. The kernel queues an
// event before the writing call returns, so a change still takes effect with
// the next request. The quick look only asks how many bytes of events wait
// (it leaves them queued); they are read, and the status looked at, by a call
// that holds the lock, and a quick look that overlaps such a call waits for it.
// The status is also looked at once a second whatever the watches say (for
// changes they cannot see, such as a file system of another machine), and on
// every call when the watches cannot be set up.

#include <atomic>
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
  // What a call may return without the lock while no event waits: the paths
  // it was loaded for, the evaluator and how long it stands without a look at
  // the status.
  struct Quiet {
    std::string model_path, policy_path;
    std::shared_ptr<const Enforcer> enforcer;
    std::chrono::steady_clock::time_point status_due;
    std::chrono::system_clock::time_point recheck_at;  // epoch: never
  };
  // The evaluator without the lock, when nothing may have changed.
  bool QuietGet(const std::string& model_path, const std::string& policy_path,
                std::shared_ptr<const Enforcer>& out) const;
  // Reads the events that wait; false when the watches are of no use any more.
  bool DrainLocked();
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
  // Set by a call under the lock while the watches vouch for the files; null
  // while they do not (nothing loaded yet, no watches).
  std::atomic<std::shared_ptr<const Quiet>> quiet_;
  // Calls under the lock that read events and have not yet published what
  // they found: a quick look that overlaps one cannot trust an empty queue.
  std::atomic<int> draining_{0};
  std::size_t loads_ = 0;
};

}  // namespace morvane::service::policy
