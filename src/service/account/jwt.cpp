#include "service/account/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <type_traits>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "dao/near_cache.hpp"
#include "dao/transaction.hpp"
#include "dao/user.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/hub.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json_writer.hpp"
#include "orm/db.hpp"
#include "records/log.hpp"
#include "service/account/base64.hpp"
#include "service/shared/clock.hpp"
#include "service/account/user_session.hpp"
#include "service/shared/change_feed.hpp"
#include "utils/digest.hpp"

namespace morvane::service {
namespace {

constexpr std::string_view kHeaderHS256 = R"({"alg":"HS256","typ":"JWT"})";

// ---- JSON text of the claims

// A JSON string literal as the token's writer gives it: HTML-significant
// characters and the line separators escaped, invalid UTF-8 replaced.
void AppendQuoted(std::string& out, std::string_view s) { orm::json::AppendQuoted(out, s, orm::json::Escaping::kToken); }

void Member(std::string& out, std::string_view key, std::string_view text) {
  out += ',';
  AppendQuoted(out, key);
  out += ':';
  AppendQuoted(out, text);
}

template <class N>
  requires std::is_integral_v<N>
void Member(std::string& out, std::string_view key, N number) {
  out += ',';
  AppendQuoted(out, key);
  out += ':';
  out += std::to_string(number);
}

// ---- reading the claims back

// Reads member by member; a member of the wrong kind makes the claims unusable.
class ClaimsReader {
 public:
  explicit ClaimsReader(const boost::json::object& o) : o_(o) {}
  bool ok() const { return ok_; }

  void Text(std::string_view key, std::string& out) {
    const boost::json::value* v = o_.if_contains(key);
    if (!v || v->is_null()) return;
    if (!v->is_string()) {
      ok_ = false;
      return;
    }
    out = std::string(v->get_string());
  }
  // "aud" may be one text or a list of texts.
  void Audience(std::string& out) {
    const boost::json::value* v = o_.if_contains("aud");
    if (!v || v->is_null()) return;
    if (v->is_string()) {
      out = std::string(v->get_string());
      return;
    }
    if (!v->is_array()) {
      ok_ = false;
      return;
    }
    for (const auto& item : v->get_array()) {
      if (!item.is_string()) {
        ok_ = false;
        return;
      }
      if (out.empty()) out = std::string(item.get_string());
    }
  }
  void Unsigned(std::string_view key, std::uint64_t& out) {
    const boost::json::value* v = o_.if_contains(key);
    if (!v || v->is_null()) return;
    if (v->is_uint64()) out = v->get_uint64();
    else if (v->is_int64() && v->get_int64() >= 0) out = std::uint64_t(v->get_int64());
    else ok_ = false;
  }
  void Signed(std::string_view key, std::int64_t& out) {
    const boost::json::value* v = o_.if_contains(key);
    if (!v || v->is_null()) return;
    if (v->is_int64()) out = v->get_int64();
    else if (v->is_uint64() && v->get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      out = std::int64_t(v->get_uint64());
    else ok_ = false;
  }
  // A time claim: any number of seconds, fractions dropped.
  void Time(std::string_view key, std::int64_t& out) {
    const boost::json::value* v = o_.if_contains(key);
    if (!v || v->is_null()) return;
    if (v->is_double()) {
      double d = v->get_double();
      if (!std::isfinite(d) || std::fabs(d) > 9.2e18) {
        ok_ = false;
        return;
      }
      out = std::int64_t(d);
      return;
    }
    Signed(key, out);
  }

 private:
  const boost::json::object& o_;
  bool ok_ = true;
};

const EVP_MD* DigestOfAlg(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
            &size))
    return {};
  return std::string(reinterpret_cast<char*>(out), size);
}

std::optional<boost::json::object> ParseObject(std::string_view segment) {
  auto bytes = DecodeBase64Url(segment);
  if (!bytes) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*bytes, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

// The time claims against now, in the parse's order of precedence.
Error CheckTimes(const CustomClaims& claims) {
  std::int64_t now = Now();
  if (claims.ExpiresAt != 0 && now >= claims.ExpiresAt) return Error(std::string(kTokenExpired));
  if (claims.NotBefore != 0 && now < claims.NotBefore) return Error(std::string(kTokenNotValidYet));
  if (claims.IssuedAt != 0 && now < claims.IssuedAt) return Error(std::string(kTokenInvalid));
  return {};
}

// ---- the blacklist in memory

std::string TokenDigest(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

// The "exp" of a token, read without verifying it; 0 for none or unreadable
// (such entries are kept for good).
std::int64_t UnverifiedExpiry(std::string_view token) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return 0;
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos) return 0;
  auto payload = ParseObject(token.substr(a + 1, b - a - 1));
  if (!payload) return 0;
  CustomClaims claims;
  ClaimsReader reader(*payload);
  reader.Time("exp", claims.ExpiresAt);
  return reader.ok() ? claims.ExpiresAt : 0;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

class Blacklist {
 public:
  // Whether the token's digest (TokenDigest) is blacklisted; nothing while the
  // table has not been read, so that the caller refuses.
  std::optional<bool> ContainsDigest(std::string_view digest) {
    if (!EnsureLoaded()) return std::nullopt;
    std::shared_lock lock(mutex_);
    return entries_.find(digest) != entries_.end();
  }

  void Remember(std::string_view token) {
    std::int64_t exp = UnverifiedExpiry(token);
    std::unique_lock lock(mutex_);
    entries_[TokenDigest(token)] = exp;
    // Expired tokens fail the parse anyway: drop them now and then, so the set
    // holds only tokens that could still pass.
    if (++writes_ % 1024 == 0) PruneLocked(Now());
  }

  // Reads the whole table; what memory holds already stays.
  Error Load() {
    if (!GlobalDB) return Error("no database");
    std::vector<model::MiddleJwtBlacklist> rows;
    orm::Error err = orm::From<model::MiddleJwtBlacklist>(*GlobalDB).Find(rows);
    if (err) return Error(err.message());
    std::int64_t now = Now();
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> loaded;
    for (const auto& row : rows) {
      if (row.Jwt.empty()) continue;
      std::int64_t exp = UnverifiedExpiry(row.Jwt);
      if (exp != 0 && exp <= now) continue;
      loaded[TokenDigest(row.Jwt)] = exp;
    }
    std::unique_lock lock(mutex_);
    for (auto& [digest, exp] : entries_) loaded.emplace(digest, exp);
    entries_ = std::move(loaded);
    loaded_.store(true, std::memory_order_release);
    return {};
  }

  // Reads one row (a token that another server blacklisted).
  Error LoadRow(std::uint64_t id) {
    if (!GlobalDB) return Error("no database");
    model::MiddleJwtBlacklist row;
    orm::Error err = orm::From<model::MiddleJwtBlacklist>(*GlobalDB).Where("id = ?", id).First(row);
    if (err.IsNotFound()) return {};
    if (err) return Error(err.message());
    if (!row.Jwt.empty()) Remember(row.Jwt);
    return {};
  }

  void Reset() {
    std::unique_lock lock(mutex_);
    entries_.clear();
    loaded_.store(false, std::memory_order_release);
    std::lock_guard once(load_mutex_);
    tried_ = {};
  }

 private:
  // Whether the table has been read. A failed read is tried again at most
  // once in kLoadRetry, so a database outage is not hit by every request;
  // until then the check refuses.
  bool EnsureLoaded() {
    if (loaded_.load(std::memory_order_acquire)) return true;
    std::lock_guard once(load_mutex_);
    if (loaded_.load(std::memory_order_acquire)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (tried_ != std::chrono::steady_clock::time_point{} && now - tried_ < kLoadRetry) return false;
    tried_ = now;
    if (Error err = Load()) {
      LogError("load middle_jwt_blacklist failed:" + err.message());
      return false;
    }
    return true;
  }

  void PruneLocked(std::int64_t now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second != 0 && it->second <= now) it = entries_.erase(it);
      else ++it;
    }
  }

  std::shared_mutex mutex_;
  std::mutex load_mutex_;
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> entries_;
  // Read without the lock by every look-up; set under it.
  std::atomic<bool> loaded_{false};
  std::uint64_t writes_ = 0;
  std::chrono::steady_clock::time_point tried_{};  // the last load attempt, guarded by load_mutex_
  static constexpr std::chrono::seconds kLoadRetry{1};
};

Blacklist& TheBlacklist() {
  static Blacklist list;
  return list;
}

// ---- tokens verified before

// The claims of tokens whose signature and claims' shape passed under one
// signing key, kept for that exact token text with the token's blacklist
// digest: the same bytes under the same key verify the same way, so a
// presented token is verified once. What can change between requests (the
// blacklist, the times, the user row) is still checked on every request.
// Only verified tokens are kept, so the set holds what the key signed; it is
// emptied when full or when the signing key changes.
class VerifiedTokens {
 public:
  struct Entry {
    CustomClaims claims;
    std::string digest;
  };

  std::shared_ptr<const Entry> Find(std::string_view signing_key, std::string_view token) {
    std::shared_lock lock(mutex_);
    if (signing_key != signing_key_) return nullptr;
    auto it = entries_.find(token);
    return it == entries_.end() ? nullptr : it->second;
  }

  void Remember(std::string_view signing_key, std::string_view token, std::shared_ptr<const Entry> entry) {
    std::unique_lock lock(mutex_);
    if (signing_key != signing_key_ || entries_.size() >= kMaxEntries) {
      entries_.clear();
      signing_key_.assign(signing_key);
    }
    entries_.insert_or_assign(std::string(token), std::move(entry));
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  std::shared_mutex mutex_;
  std::string signing_key_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>, TextHash, std::equal_to<>> entries_;
};

VerifiedTokens& TheVerifiedTokens() {
  static VerifiedTokens tokens;
  return tokens;
}

}  // namespace

std::string ClaimsJson(const CustomClaims& c) {
  std::string out = "{";
  AppendQuoted(out, "UUID");
  out += ':';
  AppendQuoted(out, c.UUID);
  Member(out, "ID", c.ID);
  Member(out, "Username", c.Username);
  Member(out, "NickName", c.NickName);
  Member(out, "AuthorityId", c.AuthorityId);
  Member(out, "BufferTime", c.BufferTime);
  if (!c.Audience.empty()) Member(out, "aud", c.Audience);
  if (c.ExpiresAt != 0) Member(out, "exp", c.ExpiresAt);
  if (!c.Id.empty()) Member(out, "jti", c.Id);
  if (c.IssuedAt != 0) Member(out, "iat", c.IssuedAt);
  if (!c.Issuer.empty()) Member(out, "iss", c.Issuer);
  if (c.NotBefore != 0) Member(out, "nbf", c.NotBefore);
  if (!c.Subject.empty()) Member(out, "sub", c.Subject);
  out += '}';
  return out;
}

JWT JWT::FromConfig() { return JWT{GlobalConfig.JWT.SigningKey, GlobalConfig.JWT.ExpiresTime}; }

Error JWT::CreateToken(const CustomClaims& claims, std::string& token) const {
  token = Base64Url(kHeaderHS256) + "." + Base64Url(ClaimsJson(claims));
  std::string signature = Hmac(EVP_sha256(), SigningKey, token);
  if (signature.empty()) {
    token.clear();
    return Error("HMAC-SHA256 failed");
  }
  token += ".";
  token += Base64Url(signature);
  return {};
}

Error JWT::ParseToken(std::string_view token, CustomClaims& claims) const {
  claims = CustomClaims{};
  size_t a = token.find('.');
  size_t b = a == std::string_view::npos ? a : token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
    return Error(std::string(kTokenMalformed));
  auto header = ParseObject(token.substr(0, a));
  auto payload = ParseObject(token.substr(a + 1, b - a - 1));
  if (!header || !payload) return Error(std::string(kTokenMalformed));

  // Shape of the claims, then the signature, then the times; the first two
  // report kTokenInvalid unless a time check fails too.
  CustomClaims read;
  ClaimsReader r(*payload);
  r.Text("UUID", read.UUID);
  r.Unsigned("ID", read.ID);
  r.Text("Username", read.Username);
  r.Text("NickName", read.NickName);
  r.Text("AuthorityId", read.AuthorityId);
  r.Signed("BufferTime", read.BufferTime);
  r.Audience(read.Audience);
  r.Time("exp", read.ExpiresAt);
  r.Text("jti", read.Id);
  r.Time("iat", read.IssuedAt);
  r.Text("iss", read.Issuer);
  r.Time("nbf", read.NotBefore);
  r.Text("sub", read.Subject);
  if (!r.ok()) return Error(std::string(kTokenInvalid));

  bool signed_ok = false;
  const boost::json::value* alg = header->if_contains("alg");
  const EVP_MD* md = alg && alg->is_string() ? DigestOfAlg(std::string_view(alg->get_string())) : nullptr;
  if (md) {
    auto presented = DecodeBase64Url(token.substr(b + 1));
    std::string expected = Hmac(md, SigningKey, token.substr(0, b));
    signed_ok = presented && !expected.empty() && presented->size() == expected.size() &&
                CRYPTO_memcmp(presented->data(), expected.data(), expected.size()) == 0;
  }

  if (Error err = CheckTimes(read)) return err;
  if (!signed_ok) return Error(std::string(kTokenInvalid));
  claims = std::move(read);
  return {};
}

CustomClaims JWT::NewClaims(std::int64_t now) const {
  CustomClaims claims;
  claims.BufferTime = GlobalConfig.JWT.BufferTime;
  claims.ExpiresAt = now + ExpiresTime;
  // 128 random bits: two tokens issued in one second are two sessions.
  claims.Id = utils::RandomHex(kTokenIdBytes);
  claims.Issuer = std::string(kIssuer);
  claims.NotBefore = now - kNotBeforeLeeway;
  return claims;
}

Error JWT::CreateNewToken(const CustomClaims& claims, std::string& token) const {
  Error err = claims.Id.empty() ? Error("no random source for the token id") : CreateToken(claims, token);
  if (err) {
    LogError("tokenMaker.SignedString err:" + err.message());
    token.clear();
  }
  return err;
}

std::int64_t NextSessionSecond(std::int64_t logout_at) { return std::max(Now(), logout_at + 1); }

Error SignJwt(const model::User& user, std::string& token, std::int64_t& expires_at) {
  JWT signer = JWT::FromConfig();
  std::int64_t now = Now();
  CustomClaims claims = signer.NewClaims(now);
  // Issued after the last sign-out, also one made in this very second.
  claims.NotBefore = NextSessionSecond(user.LogoutAt) - kNotBeforeLeeway;
  claims.UUID = user.Openid;
  claims.ID = user.ID;
  claims.Username = user.Username;
  claims.NickName = user.DisplayName;
  if (signer.CreateNewToken(claims, token)) {
    expires_at = 0;
    return Error(std::string(kSignFailed));
  }
  expires_at = claims.ExpiresAt;
  return {};
}

// The signature of a token text is verified once per signing key and
// remembered (VerifiedTokens); the blacklist, the times and the user are
// checked on every call.
Error ValidJwt(const JWT& signer, std::string_view token, std::shared_ptr<const CustomClaims>& claims,
               std::shared_ptr<const model::User>& user) {
  claims = nullptr;
  user = nullptr;
  if (token.empty()) return Error(std::string(kJwtEmpty));
  // Another server may have ended the token: without its notices, refuse.
  if (!ChangeFeedCurrent()) return Error(std::string(kAuthStateUnknown));
  auto auth_expired = [](Error err) {
    return err.message() == kTokenExpired ? Error(std::string(kAuthExpired)) : err;
  };
  auto blacklisted = [](std::string_view digest) -> std::optional<Error> {
    std::optional<bool> listed = TheBlacklist().ContainsDigest(digest);
    if (!listed) return Error(std::string(kAuthStateUnknown));
    if (*listed) return Error(std::string(kJwtInBlacklist));
    return std::nullopt;
  };
  // The claims are those of the verified token's entry, shared.
  if (auto verified = TheVerifiedTokens().Find(signer.SigningKey, token)) {
    if (auto refused = blacklisted(verified->digest)) return *refused;
    if (Error err = CheckTimes(verified->claims)) return auth_expired(std::move(err));
    claims = std::shared_ptr<const CustomClaims>(verified, &verified->claims);
  } else {
    std::string digest = TokenDigest(token);
    if (auto refused = blacklisted(digest)) return *refused;
    CustomClaims parsed;
    Error err = signer.ParseToken(token, parsed);
    auto entry = std::make_shared<const VerifiedTokens::Entry>(VerifiedTokens::Entry{std::move(parsed), std::move(digest)});
    claims = std::shared_ptr<const CustomClaims>(entry, &entry->claims);
    if (err) return auth_expired(std::move(err));
    TheVerifiedTokens().Remember(signer.SigningKey, token, std::move(entry));
  }
  const CustomClaims& held = *claims;
  // The open-API user stores no token: its tokens end with its grant (the
  // sessions ended when the open API was turned off or its secret changed).
  auto signed_in = [&held](const model::User& row) {
    if (row.ID != 0 && row.Username == kApiUsername) return IssuedAfterSignOut(held, row);
    return IssuedAfterSignOut(held, row) && !row.Jwt.empty();
  };
  // The near copy of the row first; it may predate a sign-in on another
  // server, so a refusal is decided on the row as it stands. A failed read
  // refuses this request; the token stays good for the next.
  auto dao = dao::GetUserMainDao();
  if (orm::Error err = dao.GetNearShared(held.ID, user); err && !err.IsNotFound()) {
    user = nullptr;
    return Error(" dao.GetUserMainDao().Get err:" + err.message());
  }
  if (signed_in(*user)) return {};
  auto row = std::make_shared<model::User>();
  if (orm::Error err = dao.Get(held.ID, *row); err && !err.IsNotFound()) {
    user = nullptr;
    return Error(" dao.GetUserMainDao().Get err:" + err.message());
  }
  user = std::move(row);
  if (signed_in(*user)) return {};
  return Error(std::string(kAuthJwtNotExists));
}

Error ValidJwt(const JWT& signer, std::string_view token, CustomClaims& claims, model::User& user) {
  std::shared_ptr<const CustomClaims> shared_claims;
  std::shared_ptr<const model::User> shared_user;
  Error err = ValidJwt(signer, token, shared_claims, shared_user);
  claims = shared_claims ? *shared_claims : CustomClaims{};
  user = shared_user ? *shared_user : model::User{};
  return err;
}

// Tokens carry no issue time of their own: it is "nbf" plus the leeway, kept
// through renewals, so a sign-out also ends the renewed tokens.
bool IssuedAfterSignOut(const CustomClaims& claims, const model::User& user) {
  return claims.NotBefore + kNotBeforeLeeway > user.LogoutAt;
}

bool RenewalDue(const CustomClaims& claims) { return claims.ExpiresAt - Now() < claims.BufferTime; }

std::optional<RenewedJwt> UpdateNewJwt(const JWT& signer, const CustomClaims& claims, const model::User& user) {
  // An open-API client asks for a new token with the secret: use renews none.
  if (!RenewalDue(claims) || user.Username == kApiUsername) return std::nullopt;
  CustomClaims renewed = claims;
  renewed.ExpiresAt = Now() + signer.ExpiresTime;
  RenewedJwt out;
  if (Error err = signer.CreateToken(renewed, out.token)) {
    LogError("tokenMaker.SignedString err:" + err.message());
    return std::nullopt;
  }
  if (Error err = signer.ParseToken(out.token, out.claims)) return std::nullopt;
  out.expires_at = out.claims.ExpiresAt;
  if (GlobalDB) {
    // Only a user still signed in: a renewal that races a sign-out must not
    // store a token again.
    orm::Error err = orm::From<model::User>(*GlobalDB)
                         .Where("id = ? AND jwt <> ''", out.claims.ID)
                         .Update({{std::string(model::User::Col::Jwt), out.token}});
    if (err) LogError("UpdateNewJwt update user jwt err:" + err.message());
  }
  return out;
}

bool IsBlacklist(std::string_view token) { return TheBlacklist().ContainsDigest(TokenDigest(token)).value_or(true); }

Error AddToBlacklist(std::string_view token) {
  if (token.empty()) return {};
  TheBlacklist().Remember(token);
  model::MiddleJwtBlacklist row;
  row.Jwt = std::string(token);
  // The row and its notice together: no server may miss a stored entry.
  if (Error err = PrepareChangeNotices()) return err;
  orm::Error err = dao::WriteTransaction(
      {model::MiddleJwtBlacklist::kTable}, [&](orm::Session& s) -> orm::Error {
        if (orm::Error e = s.Insert(row)) return e;
        return PublishChange(s, kTopicJwtBlacklist, std::to_string(row.ID));
      });
  if (err) return Error(err.message());
  return {};
}

Error LoadJwtBlacklist() { return TheBlacklist().Load(); }

void ResetJwtBlacklist() { TheBlacklist().Reset(); }

void WatchSessionChanges() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnChange(kTopicJwtBlacklist, [](std::string_view subject) -> Error {
      std::uint64_t id = 0;
      auto [end, ec] = std::from_chars(subject.data(), subject.data() + subject.size(), id);
      if (ec != std::errc() || end != subject.data() + subject.size()) return {};
      return TheBlacklist().LoadRow(id);
    });
    OnChange(kTopicUser, [](std::string_view subject) -> Error {
      dao::NearDropTable(model::User::kTable);
      // The user's open websockets were opened by tokens that may have
      // ended: they close, and the browser reconnects with what it holds now.
      std::uint64_t id = 0;
      auto [end, ec] = std::from_chars(subject.data(), subject.data() + subject.size(), id);
      if (ec == std::errc() && end == subject.data() + subject.size() && id != 0) {
        if (std::shared_ptr<Hub> hub = GlobalHub) hub->CloseUser(id);
      }
      return {};
    });
    OnResync([]() -> Error {
      dao::NearDropTable(model::User::kTable);
      return TheBlacklist().Load();
    });
  });
}

Error SignOut(std::uint64_t user_id, std::string_view presented_token) {
  Error blacklisted = AddToBlacklist(presented_token);
  if (Error err = EndSessions(user_id)) return err;
  return blacklisted;
}

}  // namespace morvane::service
