#pragma once

// The one masking of secrets for everything that stores or logs a request: the
// operation records, the failure dumps and the log lines of failed outside
// requests. Values are masked before they are stored, never after.

#include <string>
#include <string_view>

#include "web/headers.hpp"

namespace morvane::utils {

// The text that stands in for a masked value.
inline constexpr std::string_view kMask = "******";

// Whether a header's value is a secret: "x-jwt", "new-jwt", "Cookie",
// "Set-Cookie", "Authorization" and "Proxy-Authorization".
bool IsSecretHeader(std::string_view name);
// Whether a JSON member, form field or query parameter of this name holds a
// secret: the sign-in token ("jwt"), a password (any name that ends in
// "password": "newPassword", "smtp_password", "old_password"), a token or key
// of the records and settings ("token", "api_key", "secret_key",
// "access_key", "app_secret", "ai_mcp_auth_token", ...) or a one-time value
// ("verify_code", "invite_code", "captcha"). The name must be one of them, in
// any letter case and with or without "_" or "-" between its words; a name
// that merely contains one ("type_key", "keyword", "max_tokens",
// "password_strength") is no secret.
bool IsSecretName(std::string_view name);

// Header text: one line per header, "Name: value1,value2\r\n", names in their
// canonical capitalisation; secret headers masked.
std::string MaskedHeaderText(const web::Headers& headers);
// A raw query with the values of secret parameters ("jwt" among them) masked.
std::string MaskQuery(std::string_view raw_query);
// An outside address for a log line: the password of "user:password@" and the
// query values of the parameters that may carry a credential (a name that
// holds "password", "secret", "token", "key" or "jwt", in any letter case)
// and of the parts of a signature ("Signature", "X-Amz-Credential",
// "q-sign-time") masked.
std::string MaskUrl(std::string_view url);
// A body text: JSON (any depth) or a URL-encoded form, with the values of
// secret members masked; and, for a settings write (`settings_write`), the
// value that goes with a secret setting's name. Text that is neither stays as
// it is unless it looks like a form.
std::string MaskBody(std::string_view body, bool settings_write = false);
// A request path with its one-time or secret segment masked: the app secret
// of the open-API access-token route and the invitation code of "invite/:code".
std::string MaskPath(std::string_view path);
// Whether the path is the open-API access-token route, whose whole answer is a secret.
bool IsAccessTokenPath(std::string_view path);

}  // namespace morvane::utils
