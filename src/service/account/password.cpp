/*
 * Hashes passwords with scrypt and checks them against stored hashes of two forms. Both hashing
 * functions and CheckPassword go through Scrypt, which takes one of a fixed number of slots shared
 * by the whole process and waits when none is free. GeneratePassword writes its parameters and
 * salt into the text, and ParseSalted reads them back for the check. The older form names neither,
 * so GenerateInstallationPassword and CheckPassword must keep using the same constants for it, or
 * those hashes stop matching.
 */
#include "service/account/password.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <semaphore>
#include <vector>

#include "global/config.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "global/startup.hpp"
#include "service/account/base64.hpp"

namespace morvane::service {
namespace {

// Changing this cost is harmless to salted hashes, which name their own, but breaks hashes of the
// older form.
constexpr uint64_t kN = 32768;
constexpr uint64_t kR = 8;
constexpr uint64_t kP = 1;
constexpr size_t kKeyBytes = 32;
constexpr size_t kSaltBytes = 16;
constexpr std::string_view kPrefix = "scrypt$";

// The cost N of new hashes. A test run (test mode) may lower it with
// MORVANE_TEST_PASSWORD_COST: the suite creates and signs in thousands of
// accounts, and since every stored hash names its own cost, checks are not
// affected. Read at each hash, so a test can switch between the two.
uint64_t NewHashCost() {
  const char* lowered = std::getenv(kTestPasswordCostVariable);
  if (lowered == nullptr || !IsTestMode()) return kN;
  uint64_t n = 0;
  std::string_view text(lowered);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Scrypt needs a power of two, which has a single bit set: 1024 & 1023 is 0 and passes, 1000 &
  // 999 is 992 and does not. Any unusable value falls back to the full cost.
  if (ec != std::errc() || end != text.data() + text.size() || n < 2 || n > kN || (n & (n - 1)) != 0) return kN;
  return n;
}

std::counting_semaphore<kMaxConcurrentHashes>& HashSlots() {
  static std::counting_semaphore<kMaxConcurrentHashes> slots(kMaxConcurrentHashes);
  return slots;
}

// Holds a slot for the length of a scope, so it is given back on every way out. A copy would
// release the same slot twice, hence no copying.
struct SlotGuard {
  SlotGuard() { HashSlots().acquire(); }
  ~SlotGuard() { HashSlots().release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
};

std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "scrypt failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  // Empties the rest of this thread's error queue, so that a later failure does not report an old
  // error.
  ERR_clear_error();
  return text;
}

// scrypt with the memory cap raised to what the parameters need (OpenSSL's
// default cap refuses N = 32768, r = 8).
Error Scrypt(std::string_view password, std::string_view salt, uint64_t n, uint64_t r, uint64_t p,
             std::string& key) {
  key.assign(kKeyBytes, '\0');
  // For N = 32768, r = 8 and p = 1 this is 128 * 8 * 32771 bytes plus 1 MiB, 34606080 in all.
  uint64_t maxmem = 128 * r * (n + p + 2) + (1u << 20);
  SlotGuard slot;
  int ok = EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                          salt.size(), n, r, p, maxmem, reinterpret_cast<unsigned char*>(key.data()), key.size());
  if (ok != 1) {
    key.clear();
    return Error(OpenSslError());
  }
  return {};
}

Error CheckInput(std::string_view password) {
  if (password.empty()) return Error("password is empty");
  if (password.size() > kMaxPasswordBytes) return Error("password is too long");
  return {};
}

// The default argument is evaluated where the function is called, so the log names the caller's
// line and not this one.
void LogScryptFailure(const Error& err, std::source_location l = std::source_location::current()) {
  LogError("GeneratePassword scrypt.Key err:" + err.message(), {}, l);
}

bool ParseNumber(std::string_view text, uint64_t& out) {
  // Requiring the end of the text to be reached refuses trailing characters, as in "8x".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct SaltedForm {
  uint64_t n = 0, r = 0, p = 0;
  std::string salt, key;
};

// Reads "scrypt$N$r$p$salt$hash"; bounds the parameters, so that a tampered
// row cannot make one check take unbounded memory or time.
bool ParseSalted(std::string_view stored, SaltedForm& out) {
  if (stored.substr(0, kPrefix.size()) != kPrefix) return false;
  stored.remove_prefix(kPrefix.size());
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = stored.find('$');
    parts.push_back(stored.substr(0, at));
    if (at == std::string_view::npos) break;
    stored.remove_prefix(at + 1);
  }
  // The prefix is gone, so N, r, p, salt and hash remain. Standard Base64 has no "$", so a salt or
  // hash cannot be split by mistake.
  if (parts.size() != 5) return false;
  if (!ParseNumber(parts[0], out.n) || !ParseNumber(parts[1], out.r) || !ParseNumber(parts[2], out.p)) return false;
  if (out.n < 2 || out.n > (1u << 20) || (out.n & (out.n - 1)) != 0) return false;
  if (out.r < 1 || out.r > 32 || out.p < 1 || out.p > 16) return false;
  auto salt = DecodeBase64Std(parts[3]);
  auto key = DecodeBase64Std(parts[4]);
  // Scrypt here yields 32 bytes, so a stored key of another length could not match.
  if (!salt || !key || salt->empty() || key->size() != kKeyBytes) return false;
  out.salt = std::move(*salt);
  out.key = std::move(*key);
  return true;
}

}  // namespace

Error GeneratePassword(std::string_view password, std::string& hash) {
  hash.clear();
  if (auto err = CheckInput(password)) return err;
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1) {
    Error err(OpenSslError());
    LogScryptFailure(err);
    return err;
  }
  std::string key;
  const uint64_t n = NewHashCost();
  if (auto err = Scrypt(password, salt, n, kR, kP, key)) {
    LogScryptFailure(err);
    return err;
  }
  // The cost actually used is written, not kN, so the hash can be checked even when the cost of
  // new hashes differs.
  hash = std::string(kPrefix) + std::to_string(n) + "$" + std::to_string(kR) + "$" + std::to_string(kP) + "$" +
         Base64Std(salt) + "$" + Base64Std(key);
  return {};
}

Error GenerateInstallationPassword(std::string_view password, std::string_view salt, std::string& hash) {
  hash.clear();
  if (auto err = CheckInput(password)) return err;
  std::string key;
  // Uses the full cost even in a test run, because the bare Base64 has no place to record a lower
  // one.
  if (auto err = Scrypt(password, salt, kN, kR, kP, key)) {
    LogScryptFailure(err);
    return err;
  }
  hash = Base64Std(key);
  return {};
}

PasswordCheck CheckPassword(std::string_view password, std::string_view stored) {
  PasswordCheck result;
  bool usable = !CheckInput(password);
  SaltedForm salted;
  if (ParseSalted(stored, salted)) {
    std::string key;
    if (!usable || Scrypt(password, salted.salt, salted.n, salted.r, salted.p, key)) return result;
    result.match = ConstantTimeEqual(key, salted.key);
    return result;
  }
  // The older form: 44 characters of Base64 under the installation's salt.
  // Anything else is run against a fixed salt only to take the same time.
  bool legacy = stored.size() == 44 && DecodeBase64Std(stored).has_value();
  // The 32 key bytes make 44 Base64 characters with padding, which is how the older form is told
  // apart.
  std::string_view salt = legacy ? std::string_view(GlobalConfig.System.EncryptKey) : "morvane-no-account";
  std::string key;
  // An unusable password is replaced by "-" so that the computation still runs; the next line then
  // discards its result. The fixed salt goes with the cost of new hashes, so an unknown account
  // takes about as long as a recently hashed one.
  if (Scrypt(usable ? password : std::string_view("-"), salt, legacy ? kN : NewHashCost(), kR, kP, key)) return result;
  if (!usable || !legacy) return result;
  result.match = ConstantTimeEqual(Base64Std(key), stored);
  // Set only on a match, since a rewrite with an unproven password would replace the user's real
  // one.
  result.outdated = result.match;
  return result;
}

}  // namespace morvane::service
