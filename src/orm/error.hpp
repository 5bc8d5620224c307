#pragma once

#include <string>
#include <utility>

namespace morvane::orm {

// The outcome of a mapper operation: empty on success. Tested as a flag
// (`if (auto err = db.Insert(r))`), with IsNotFound() for the lookups that
// report a missing row.
class Error {
 public:
  enum class Code { kNone, kNotFound, kRefused, kInvalid, kServer, kConnection, kDecode };

  Error() = default;
  Error(Code code, std::string message, unsigned server_errno = 0)
      : code_(code), message_(std::move(message)), server_errno_(server_errno) {}

  static Error NotFound() { return {Code::kNotFound, "record not found"}; }
  static Error Refused(std::string why) { return {Code::kRefused, std::move(why)}; }
  static Error Invalid(std::string why) { return {Code::kInvalid, std::move(why)}; }

  explicit operator bool() const { return code_ != Code::kNone; }
  bool IsNotFound() const { return code_ == Code::kNotFound; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  // The server's error number (1062 for a duplicate key, ...), 0 when none.
  unsigned server_errno() const { return server_errno_; }

 private:
  Code code_ = Code::kNone;
  std::string message_;
  unsigned server_errno_ = 0;
};

}  // namespace morvane::orm
