#include "service/policy/files.hpp"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvane::service::policy {
namespace {

constexpr std::chrono::seconds kSettle{1};
// How long the watches alone vouch for the files.
constexpr std::chrono::seconds kStatusEvery{1};

constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                        IN_DELETE_SELF | IN_MOVE_SELF;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

long long Nanos(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

bool ReadFile(const std::string& path, std::string& out, std::string& error) {
  if (path.empty()) {
    error = "no file is configured";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = path + ": read failed";
    return false;
  }
  out = std::move(text).str();
  return true;
}

}  // namespace

PolicyFiles::Stamp PolicyFiles::StampOf(const std::string& path) {
  Stamp s;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.ok = true;
  s.mtime_ns = Nanos(st.st_mtim);
  s.ctime_ns = Nanos(st.st_ctim);
  s.size = static_cast<long long>(st.st_size);
  s.inode = st.st_ino;
  s.device = st.st_dev;
  return s;
}

PolicyFiles::PolicyFiles() : notify_fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PolicyFiles::~PolicyFiles() {
  if (notify_fd_ >= 0) ::close(notify_fd_);
}

bool PolicyFiles::QuietGet(const std::string& model_path, const std::string& policy_path,
                           std::shared_ptr<const Enforcer>& out) const {
  if (notify_fd_ < 0) return false;
  // Nothing queued: every change made before this call was either not made or
  // read already by a call under the lock. That call counts in draining_ from
  // before its read until it has published what it found, so once none is
  // counted the published state below is the one after its look.
  int queued = 0;
  if (::ioctl(notify_fd_, FIONREAD, &queued) != 0 || queued != 0) return false;
  if (draining_.load() != 0) return false;
  std::shared_ptr<const Quiet> quiet = quiet_.load();
  if (!quiet || quiet->model_path != model_path || quiet->policy_path != policy_path) return false;
  if (std::chrono::steady_clock::now() >= quiet->status_due) return false;
  const bool recheck_due = quiet->recheck_at != std::chrono::system_clock::time_point{} &&
                           std::chrono::system_clock::now() >= quiet->recheck_at;
  if (recheck_due) return false;
  out = quiet->enforcer;
  return true;
}

bool PolicyFiles::DrainLocked() {
  if (notify_fd_ < 0) return false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(notify_fd_, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void PolicyFiles::WatchLocked(const std::string& model_path, const std::string& policy_path) {
  watching_ = false;
  if (notify_fd_ < 0 || model_path.empty() || policy_path.empty()) return;
  // Watching what is there again is harmless; what a path names now gets a
  // watch of its own (a file replaced by a rename, say).
  for (const std::string& path : {model_path, policy_path}) {
    if (::inotify_add_watch(notify_fd_, path.c_str(), kFileEvents) < 0) return;
    if (::inotify_add_watch(notify_fd_, FolderOf(path).c_str(), kFolderEvents | IN_ONLYDIR) < 0) return;
  }
  watching_ = true;
}

std::shared_ptr<const Enforcer> PolicyFiles::Get(const std::string& model_path, const std::string& policy_path,
                                                 std::string& error) {
  error.clear();
  std::shared_ptr<const Enforcer> quick;
  if (QuietGet(model_path, policy_path, quick)) return quick;

  std::lock_guard lock(mu_);
  // Another call may have looked while this one waited for the lock.
  if (QuietGet(model_path, policy_path, quick)) return quick;
  draining_.fetch_add(1);
  struct Published {
    std::atomic<int>& draining;
    ~Published() { draining.fetch_sub(1); }
  } published{draining_};
  // Read before the status: a change after this read is queued for the next
  // call, one before it is seen by the status. The watches are set again for
  // what the paths name now (a file replaced by a rename, say).
  const bool drained = DrainLocked();
  WatchLocked(model_path, policy_path);
  if (!drained) watching_ = false;
  const Stamp model = StampOf(model_path);
  const Stamp policy = StampOf(policy_path);
  const auto now = std::chrono::system_clock::now();
  const bool same = loaded_ && model_path == model_path_ && policy_path == policy_path_ && model == model_stamp_ &&
                    policy == policy_stamp_;
  const bool recheck = recheck_at_ != std::chrono::system_clock::time_point{} && now >= recheck_at_;
  if (!same || recheck) {
    ++loads_;
    loaded_ = true;
    model_path_ = model_path;
    policy_path_ = policy_path;
    model_stamp_ = model;
    policy_stamp_ = policy;
    recheck_at_ = {};
    const long long newest = std::max({model.mtime_ns, model.ctime_ns, policy.mtime_ns, policy.ctime_ns});
    const auto newest_at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(newest)));
    if (now - newest_at < kSettle) recheck_at_ = newest_at + kSettle;

    std::string model_text, policy_text;
    std::string why;
    if (!ReadFile(model_path, model_text, why) || !ReadFile(policy_path, policy_text, why)) {
      current_.reset();
      error = why;
    } else {
      current_ = Enforcer::Build(model_text, model_path, policy_text, policy_path, why);
      if (!current_) error = why;
    }
  }
  if (watching_) {
    auto quiet = std::make_shared<Quiet>();
    quiet->model_path = model_path_;
    quiet->policy_path = policy_path_;
    quiet->enforcer = current_;
    quiet->status_due = std::chrono::steady_clock::now() + kStatusEvery;
    quiet->recheck_at = recheck_at_;
    quiet_.store(std::move(quiet));
  } else {
    quiet_.store(nullptr);
  }
  return current_;
}

std::size_t PolicyFiles::loads() const {
  std::lock_guard lock(mu_);
  return loads_;
}

}  // namespace morvane::service::policy
