/*
 * Makes digit captchas and checks the answers given to them. GetCaptcha stores random digits under
 * a random id in the process-wide store and hands out the id with the picture; VerifyCaptcha looks
 * the id up and uses the answer up. The store keeps the answers in a map and their times in a
 * queue, both under one mutex. Taking an answer out leaves its queue record behind, so a record
 * counts only while its time equals that of the answer in the map.
 */
#include "service/account/captcha.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "platform/digit_picture.hpp"
#include "service/account/base64.hpp"
#include "service/shared/clock.hpp"

namespace morvane::service {
namespace {

constexpr std::size_t kIdLength = 20;
constexpr std::int64_t kMaxDigits = 32;
constexpr std::int64_t kMaxSide = 4096;

// Uniform secure random characters of the alphabet.
Error RandomText(std::string_view alphabet, std::size_t length, std::string& out) {
  out.clear();
  unsigned char pool[64];
  // Bytes at or above the largest multiple of the alphabet's size are skipped,
  // so that every character is equally likely.
  const unsigned limit = 256 - 256 % unsigned(alphabet.size());
  while (out.size() < length) {
    if (RAND_bytes(pool, sizeof pool) != 1) return Error("no secure random source");
    for (unsigned char b : pool) {
      // For ten digits the limit is 250. Without the skip, bytes 250 to 255 would make 0 to 5 come
      // up 26 times in 256 and the other digits 25 times.
      if (b >= limit) continue;
      out += alphabet[b % alphabet.size()];
      if (out.size() == length) break;
    }
  }
  return {};
}

}  // namespace

CaptchaStore::CaptchaStore(std::size_t collect_above, std::int64_t expire_seconds, std::size_t hard_limit)
    : collect_above_(collect_above), expire_seconds_(expire_seconds), hard_limit_(hard_limit) {}

void CaptchaStore::Set(const std::string& id, std::string answer) {
  std::int64_t now = Now();
  std::lock_guard lock(mutex_);
  answers_[id] = Entry{std::move(answer), now};
  order_.emplace_back(now, id);
  if (answers_.size() > collect_above_) CollectLocked(now);
  // A stale record removes no answer, so several records may be popped before the map shrinks.
  while (answers_.size() > hard_limit_ && !order_.empty()) {
    auto [made, oldest] = order_.front();
    order_.pop_front();
    auto it = answers_.find(oldest);
    if (it != answers_.end() && it->second.made == made) answers_.erase(it);
  }
}

// The caller must hold mutex_. With now at 1000 and a lifetime of 600 seconds, an answer made at
// 399 goes and one made at 400 stays.
void CaptchaStore::CollectLocked(std::int64_t now) {
  while (!order_.empty() && order_.front().first < now - expire_seconds_) {
    auto it = answers_.find(order_.front().second);
    // An id set again later keeps its newer answer.
    if (it != answers_.end() && it->second.made == order_.front().first) answers_.erase(it);
    order_.pop_front();
  }
  // Entries whose answers were verified away leave stale order records; drop
  // them once they outnumber the answers.
  if (order_.size() > 2 * answers_.size() + 64) {
    // With 10300 answers left, the rebuild starts at 20665 records. The margin keeps this full
    // pass over the queue from running on each Set.
    std::deque<std::pair<std::int64_t, std::string>> kept;
    for (auto& item : order_) {
      auto it = answers_.find(item.second);
      if (it != answers_.end() && it->second.made == item.first) kept.push_back(std::move(item));
    }
    order_ = std::move(kept);
  }
}

std::optional<std::string> CaptchaStore::Get(const std::string& id, bool clear) {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(id);
  if (it == answers_.end()) return std::nullopt;
  std::string answer = it->second.answer;
  // Read and removal happen under one lock, so two requests with the same id cannot both get the
  // answer.
  if (clear) answers_.erase(it);
  return answer;
}

bool CaptchaStore::Verify(const std::string& id, std::string_view answer, bool clear) {
  std::optional<std::string> stored = Get(id, clear);
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (!stored || answer.empty() || stored->size() != answer.size()) return false;
  return CRYPTO_memcmp(stored->data(), answer.data(), answer.size()) == 0;
}

std::size_t CaptchaStore::Size() {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

CaptchaStore& DefaultCaptchaStore() {
  static CaptchaStore store(kCaptchaCollectAbove, kCaptchaExpireSeconds, kCaptchaHardLimit);
  return store;
}

Error GetCaptcha(std::string& id, std::string& picture) {
  id.clear();
  picture.clear();
  const Captcha& cfg = GlobalConfig.Captcha;
  // Each failure clears both outputs, so the caller never holds an id without a picture.
  auto fail = [&](const std::string& why) {
    if (auto logger = GlobalLogger) logger->Error("GetCaptcha cp.Generate() err:" + why);
    id.clear();
    picture.clear();
    return Error(why);
  };
  // The settings are signed; the range check must come before the casts below, where a negative
  // number would turn into a huge length.
  if (cfg.KeyLong <= 0 || cfg.KeyLong > kMaxDigits || cfg.ImgWidth <= 0 || cfg.ImgWidth > kMaxSide ||
      cfg.ImgHeight <= 0 || cfg.ImgHeight > kMaxSide)
    return fail("captcha settings out of range");
  std::string digits;
  if (Error err = RandomText("0123456789", std::size_t(cfg.KeyLong), digits)) return fail(err.message());
  if (Error err = RandomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", kIdLength, id))
    return fail(err.message());
  platform::DigitPicture options;
  options.width = int(cfg.ImgWidth);
  options.height = int(cfg.ImgHeight);
  std::string why;
  std::string png = platform::DrawDigitsPng(digits, options, &why);
  if (png.empty()) return fail(why);
  // Stored only once the picture exists, so a failed drawing leaves no answer behind. The digits
  // are moved away here and must not be read afterwards.
  DefaultCaptchaStore().Set(id, std::move(digits));
  picture = "data:image/png;base64," + Base64Std(png);
  return {};
}

bool VerifyCaptcha(const std::string& id, std::string_view answer) {
  return DefaultCaptchaStore().Verify(id, answer, true);
}

}  // namespace morvane::service
