/*
 * Counts failed sign-ins in one table row per client address and refuses an address whose count
 * has reached the limit. The sign-in is expected to ask LoginBlocked, then report its outcome
 * through RecordLoginFailure or ClearLoginFailures. All three turn the address into its row key
 * with LoginAddressKey, so they meet at the same row. Without a database or a positive limit,
 * nobody is refused and nothing is counted.
 */
#include "service/account/login_limit.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>

#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "records/log.hpp"
#include "service/shared/clock.hpp"
#include "service/shared/setting.hpp"
#include "utils/digest.hpp"

namespace morvane::service {
namespace {

constexpr std::size_t kAddressColumn = 20;

using Row = model::PassportIPLoginTimes;

// False covers a missing database, a failed read and an absent row alike; of these only the failed
// read is logged.
bool ReadRow(const std::string& key, Row& row) {
  if (!GlobalDB) return false;
  orm::Error err = orm::From<Row>(*GlobalDB).Where("ip = ?", key).Order("id").First(row);
  if (err && !err.IsNotFound()) {
    if (auto logger = GlobalLogger) logger->Error("query passport_ip_login_times failed:" + err.message());
  }
  return !err;
}

}  // namespace

std::int64_t MaxLoginErrors() {
  std::string text = Setting("max_login_error");
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0) return 0;
  return n;
}

std::string LoginAddressKey(std::string_view address) {
  if (address.size() <= kAddressColumn) return std::string(address);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(address.data(), address.size(), digest, &size, EVP_sha256(), nullptr);
  // "#" and the digest's first digits, as many as the column holds.
  std::string out = "#" + utils::Hex(std::string_view(reinterpret_cast<const char*>(digest), size));
  // The SHA-256 digest has 64 hex digits, so the cut leaves "#" and 19 of them.
  out.resize(std::min(out.size(), kAddressColumn));
  return out;
}

bool LoginBlocked(std::string_view address) {
  std::int64_t max = MaxLoginErrors();
  if (max == 0) return false;
  Row row;
  if (!ReadRow(LoginAddressKey(address), row)) return false;
  // With a limit of 5, a fifth failure 899 seconds ago still blocks; at 900 seconds it no longer
  // does.
  return std::int64_t(row.Times) >= max && Now() - row.UpdatedAt < kLoginLockSeconds;
}

void RecordLoginFailure(std::string_view address) {
  if (!GlobalDB || MaxLoginErrors() == 0) return;
  std::string key = LoginAddressKey(address);
  std::int64_t now = Now();
  Row row;
  orm::Error err;
  if (ReadRow(key, row)) {
    // A failure long after the last one starts a new count.
    std::uint64_t times = now - row.UpdatedAt < kLoginLockSeconds ? row.Times + 1 : 1;
    // Moving updated_at each time makes the window slide: failures at 0, 800 and 1600 seconds
    // count as three.
    err = orm::From<Row>(*GlobalDB).Where("id = ?", row.ID).Update({{"times", times}, {"updated_at", now}});
  } else {
    row = Row{};
    row.IP = key;
    row.Times = 1;
    row.CreatedAt = now;
    row.UpdatedAt = now;
    err = GlobalDB->Insert(row);
  }
  if (err) {
    if (auto logger = GlobalLogger) logger->Error("write passport_ip_login_times failed:" + err.message());
  }
}

void ClearLoginFailures(std::string_view address) {
  if (!GlobalDB) return;
  orm::Error err = orm::From<Row>(*GlobalDB).Where("ip = ?", LoginAddressKey(address)).Delete();
  if (err && !err.IsNotFound()) {
    if (auto logger = GlobalLogger) logger->Error("delete passport_ip_login_times failed:" + err.message());
  }
}

}  // namespace morvane::service
