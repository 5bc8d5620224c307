#pragma once

// Sign-in tokens: compact JSON web tokens signed with HMAC-SHA256 under
// `jwt.signing_key`, their acceptance check, renewal near expiry, and the
// token blacklist.
//
// Byte form: header {"alg":"HS256","typ":"JWT"}; the claims below in member
// order, the registered ones left out when zero or empty; both in unpadded
// URL-safe Base64, joined by "."; then "." and the signature in the same form.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

inline constexpr std::string_view kIssuer = "Morvane";
// The headers that carry a renewed token to the client.
inline constexpr std::string_view kNewJwtHeader = "new-jwt";
inline constexpr std::string_view kNewExpiresAtHeader = "new-expires-at";
// The open-API user, accepted without a stored token.
inline constexpr std::string_view kApiUsername = "api";
// "nbf" lies this many seconds before the issue time, for clocks that differ.
inline constexpr std::int64_t kNotBeforeLeeway = 1000;
// Random bytes of a new token's "jti" (written as lower-case hex).
inline constexpr std::size_t kTokenIdBytes = 16;

// Error texts of the parse and of the acceptance check.
inline constexpr std::string_view kTokenMalformed = "That's not even a token";
inline constexpr std::string_view kTokenExpired = "Token is expired";
inline constexpr std::string_view kTokenNotValidYet = "Token not active yet";
inline constexpr std::string_view kTokenInvalid = "Couldn't handle this token:";
inline constexpr std::string_view kJwtEmpty = "jwt is empty";
inline constexpr std::string_view kJwtInBlacklist = "AuthJwtInBlacklist";
inline constexpr std::string_view kAuthExpired = "Auth is expired";
inline constexpr std::string_view kAuthJwtNotExists = "Auth jwt not exists";
// The server cannot tell whether the token was ended (its blacklist or the
// other servers' notices cannot be read).
inline constexpr std::string_view kAuthStateUnknown = "AuthStateUnknown";
inline constexpr std::string_view kSignFailed = "生成jwt token失败";

struct CustomClaims {
  std::string UUID;
  std::uint64_t ID = 0;
  std::string Username;
  std::string NickName;
  std::string AuthorityId;
  std::int64_t BufferTime = 0;
  // Registered claims, in the order the payload writes them.
  std::string Audience;   // "aud"
  std::int64_t ExpiresAt = 0;  // "exp"
  std::string Id;         // "jti": random, one per signed-in session
  std::int64_t IssuedAt = 0;   // "iat"
  std::string Issuer;     // "iss"
  std::int64_t NotBefore = 0;  // "nbf"
  std::string Subject;    // "sub"

  bool operator==(const CustomClaims&) const = default;
};

// The payload's JSON text ("<", ">" and "&" in texts written as \u escapes).
std::string ClaimsJson(const CustomClaims& claims);

// The token signer: made afresh from the configuration by each caller.
struct JWT {
  std::string SigningKey;
  std::int64_t ExpiresTime = 0;  // seconds a new or renewed token lives

  // GlobalConfig.JWT's signing key and lifetime.
  static JWT FromConfig();

  // Claims issued at `now`: the configured buffer time, expiry after the
  // signer's lifetime, a random "jti" of its own, this system as issuer,
  // valid from a little before now. The caller fills in whom they name.
  CustomClaims NewClaims(std::int64_t now) const;
  // Signs the claims unchanged with HS256.
  Error CreateToken(const CustomClaims& claims, std::string& token) const;
  // CreateToken for claims of NewClaims: refused when they lack their "jti"
  // (the random source failed); a failure is logged and leaves no token.
  Error CreateNewToken(const CustomClaims& claims, std::string& token) const;
  // Parses and verifies a token: HS256, HS384 or HS512 under the signer's key,
  // then "exp", "nbf" and "iat" against now. The errors, in this order of
  // precedence: kTokenMalformed, kTokenExpired, kTokenNotValidYet, kTokenInvalid.
  Error ParseToken(std::string_view token, CustomClaims& claims) const;
};

// A token for the user, issued now (or in the second after the user's last
// sign-out, NextSessionSecond), and its expiry; the caller stores the token
// in the user's `jwt` column. Fails with kSignFailed.
Error SignJwt(const model::User& user, std::string& token, std::int64_t& expires_at);

// The acceptance check of a presented token: not empty, this server current
// with the other servers' notices (ChangeFeedCurrent), not blacklisted,
// parsed and verified, its user readable, issued after the user's last sign-out
// and the user signed in (the open-API user stores no token: issued after its
// last sign-out is enough). On success the claims and the
// user. A failed read of the user refuses this request only; a blacklist or
// notices that cannot be read refuse with kAuthStateUnknown.
Error ValidJwt(const JWT& signer, std::string_view token, CustomClaims& claims, model::User& user);
// The same without copies: the claims of the verified token and the user's
// row as held in memory, shared and not to be changed (null where the check
// ended before them).
Error ValidJwt(const JWT& signer, std::string_view token, std::shared_ptr<const CustomClaims>& claims,
               std::shared_ptr<const model::User>& user);

// Sessions are ended by the user's `logout_at`, in Unix seconds: every token
// issued in or before that second is refused. So that a token of the same
// second as a sign-out can be told apart, tokens are issued in the first
// second after the last sign-out when that is later than now, and a sign-out
// in the second of an earlier one (or before it, by a clock behind) moves the
// time one second on: both take NextSessionSecond of the stored `logout_at`.
std::int64_t NextSessionSecond(std::int64_t logout_at);

// Whether the claims' token was issued after the user's last sign-out.
bool IssuedAfterSignOut(const CustomClaims& claims, const model::User& user);

struct RenewedJwt {
  CustomClaims claims;
  std::string token;
  std::int64_t expires_at = 0;
};

// Whether the claims' remaining life is below their "BufferTime".
bool RenewalDue(const CustomClaims& claims);

// When renewal is due: the claims with "exp" moved to now + the signer's
// lifetime, signed; the new token is stored on the user unless the user
// signed out meanwhile. The caller sends it in kNewJwtHeader and
// kNewExpiresAtHeader. Nothing when no renewal is due, for the open-API user
// (its client asks for a new token with the secret) or when signing failed.
std::optional<RenewedJwt> UpdateNewJwt(const JWT& signer, const CustomClaims& claims, const model::User& user);

// ---- the blacklist: rows of middle_jwt_blacklist, held in memory as digests
// of the unexpired tokens, read once from the table and updated on each write
// of this server and on each notice of another (the change feed).

// Whether the token is blacklisted; true too while the table cannot be read.
bool IsBlacklist(std::string_view token);
// Stores the token in memory, and in the table with its notice to the other
// servers (one transaction).
Error AddToBlacklist(std::string_view token);
// Reads the table into memory (done by the first look-up when not done at
// start); a failed read leaves the blacklist to be read again, and the
// look-ups refuse meanwhile.
Error LoadJwtBlacklist();
// Forgets what memory holds (tests; a change of database).
void ResetJwtBlacklist();

// Signs the user out everywhere: blacklists the presented token (when given),
// empties the user's `jwt` column and records the sign-out time, so that every
// token issued before it is refused from now on, on every server.
Error SignOut(std::uint64_t user_id, std::string_view presented_token);

// Registers with the change feed what the token check holds: blacklist
// entries by their notices, the near copies of user rows dropped on a user's
// notice (which also closes that user's websockets on this server), both
// reloaded on a resync. Called once before StartChangeFeed.
void WatchSessionChanges();

}  // namespace morvane::service
