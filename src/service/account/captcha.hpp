#pragma once

// The digit captcha: a process-wide store of answers by captcha id, and the
// making of a new captcha as a PNG data URL.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "service/shared/error.hpp"

namespace morvane::service {

class CaptchaStore {
 public:
  // While more than collect_above answers are stored, each new one starts a
  // collection of the answers older than expire_seconds, oldest first. No more
  // than hard_limit answers are ever kept: beyond it the oldest go first.
  CaptchaStore(std::size_t collect_above, std::int64_t expire_seconds, std::size_t hard_limit);

  void Set(const std::string& id, std::string answer);
  // The answer under the id, removed when clear is set.
  std::optional<std::string> Get(const std::string& id, bool clear);
  // Whether the answer is the stored one; an empty answer never is. With clear
  // the stored answer is removed whether it matched or not, so each captcha
  // serves one attempt.
  bool Verify(const std::string& id, std::string_view answer, bool clear);
  std::size_t Size();

 private:
  void CollectLocked(std::int64_t now);

  struct Entry {
    std::string answer;
    std::int64_t made = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> answers_;
  std::deque<std::pair<std::int64_t, std::string>> order_;  // (made, id), oldest first
  std::size_t collect_above_;
  std::int64_t expire_seconds_;
  std::size_t hard_limit_;
};

inline constexpr std::size_t kCaptchaCollectAbove = 10240;
inline constexpr std::int64_t kCaptchaExpireSeconds = 600;
inline constexpr std::size_t kCaptchaHardLimit = 10 * kCaptchaCollectAbove;

// The store shared by GetCaptcha and the sign-in check.
CaptchaStore& DefaultCaptchaStore();

// A new captcha of `captcha.key_long` digits drawn `captcha.img_width` by
// `captcha.img_height`, its answer kept in the default store under the new id;
// the picture is "data:image/png;base64,..." text.
Error GetCaptcha(std::string& id, std::string& picture);

// The sign-in check: the answer against the default store, removing it.
bool VerifyCaptcha(const std::string& id, std::string_view answer);

}  // namespace morvane::service
