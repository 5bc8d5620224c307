#include "service/policy/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvane::service::policy {
namespace {

constexpr std::chrono::seconds kSettle{1};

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

std::shared_ptr<const Enforcer> PolicyFiles::Get(const std::string& model_path, const std::string& policy_path,
                                                 std::string& error) {
  error.clear();
  const Stamp model = StampOf(model_path);
  const Stamp policy = StampOf(policy_path);
  const auto now = std::chrono::system_clock::now();
  std::lock_guard lock(mu_);
  const bool same = loaded_ && model_path == model_path_ && policy_path == policy_path_ && model == model_stamp_ &&
                    policy == policy_stamp_;
  const bool recheck = recheck_at_ != std::chrono::system_clock::time_point{} && now >= recheck_at_;
  if (same && !recheck) return current_;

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
    return nullptr;
  }
  current_ = Enforcer::Build(model_text, model_path, policy_text, policy_path, why);
  if (!current_) error = why;
  return current_;
}

std::size_t PolicyFiles::loads() const {
  std::lock_guard lock(mu_);
  return loads_;
}

}  // namespace morvane::service::policy
