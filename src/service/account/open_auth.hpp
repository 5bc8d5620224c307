#pragma once

// Open-API access: outside programs act as the built-in user "api" with a
// token obtained from the installation's app key and app secret (settings
// "app_key", "app_secret", "enable_api", "api_whitelist_ip" of the map).

#include <cstdint>
#include <string>
#include <string_view>

#include "orm/db.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The claims of an open-API token.
struct OpenAuthClaims {
  std::string UUID;
  std::uint64_t ID = 0;
  std::string Username;
  std::string AuthorityId;
  std::int64_t BufferTime = 0;
  std::int64_t ExpiresAt = 0;
  std::int64_t NotBefore = 0;
  std::string Issuer;
};

// Equal texts, in time that depends on neither text's content (the digests
// have one length whatever was typed).
bool SecretEqual(std::string_view a, std::string_view b);

// A token for the user "api", with the claims of a sign-in token of that user.
Error GetAccessToken(std::string& token, std::int64_t& expires_at);

// Whether the address is on the allow list (blanks removed, split at ",",
// exact matches); an empty list allows everyone. A refusal is logged.
bool CheckApiIPAllow(std::string_view address);

struct AccessTokenResult {
  std::string token;
  std::int64_t expires_at = 0;
  // The message key of a refusal, empty on success; for
  // "OpenAuth.GetAccessTokenErr" detail holds the failure's text.
  std::string refusal;
  std::string detail;
};

// Open-API tokens end with what granted them: a token is one of the user
// "api", refused once that user's sessions end (its "logout_at"), as a user's
// tokens are refused after a sign-out; they are not renewed by use.

// Whether changing the setting from `before` to `after` ends every open-API
// token issued so far: "enable_api" turned off, or a new "app_secret".
bool EndsOpenApiTokens(std::string_view key, std::string_view before, std::string_view after);

// Within the caller's transaction (PrepareChangeNotices before it): ends every
// token of the open-API user, on every server of the database.
orm::Error EndOpenApiTokens(orm::Session& s);

// The token endpoint's checks in order, then GetAccessToken. "enable_api",
// "app_key" and "app_secret" are read from the settings table, so a change
// counts at once; the key and secret are compared in constant time and never
// logged.
AccessTokenResult IssueAccessToken(std::string_view app_key, std::string_view app_secret, std::string_view address);

}  // namespace morvane::service
