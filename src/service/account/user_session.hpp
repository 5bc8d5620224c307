#pragma once

// Sessions after a password change: every token the user holds ends, and the
// browser that made the change goes on with a fresh token.

#include <string_view>

#include "records/user.hpp"
#include "service/error.hpp"
#include "service/account/jwt.hpp"

namespace morvane::service {

// Signs a fresh token for the user and stores it with a sign-out time equal to
// its issue time, so that every token issued before it is refused. Tokens of
// the same second carry the same claims, so they are the fresh token itself.
Error RestartSessions(const model::User& user, RenewedJwt& out);

}  // namespace morvane::service
