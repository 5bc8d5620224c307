#pragma once

#include <string>
#include <utility>

namespace morvane::utils {

// The outcome of a helper that can fail: empty on success, else the failure's
// text. Tested as a flag: `if (auto err = EmailBySettings(...))`.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}

  explicit operator bool() const { return failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

}  // namespace morvane::utils
