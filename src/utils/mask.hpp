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
// Whether a JSON member or form field of this name holds a secret: its name,
// in any letter case, contains "password", "secret", "token" or "key".
bool IsSecretName(std::string_view name);

// Header text: one line per header, "Name: value1,value2\r\n", names in their
// canonical capitalisation; secret headers masked.
std::string MaskedHeaderText(const web::Headers& headers);
// A raw query with the values of secret parameters ("jwt" among them) masked.
std::string MaskQuery(std::string_view raw_query);
// An outside address for a log line: the password of "user:password@" and the
// query values of secret parameters and of the parts of a signature
// ("Signature", "X-Amz-Credential", "q-sign-time") masked.
std::string MaskUrl(std::string_view url);
// A body text: JSON (any depth) or a URL-encoded form, with the values of
// secret members masked; and, for a settings write (`settings_write`), the
// value that goes with a secret setting's name. Text that is neither stays as
// it is unless it looks like a form.
std::string MaskBody(std::string_view body, bool settings_write = false);
// A request path with the secret of the open-API access-token route masked.
std::string MaskPath(std::string_view path);
// Whether the path is the open-API access-token route, whose whole answer is a secret.
bool IsAccessTokenPath(std::string_view path);

}  // namespace morvane::utils
