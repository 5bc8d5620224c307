#pragma once

// The end of a user's sessions: every token the user holds refused from now
// on, on every server of the database. A sign-out, a password change by the
// user and a password reset by an administrator end them; the browser that
// changed its own password goes on with a fresh token.

#include <cstdint>
#include <string_view>

#include "orm/db.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"
#include "service/account/jwt.hpp"

namespace morvane::service {

// Adds to a write of the user's row the columns that end the user's tokens:
// the stored token emptied and the sign-out time moved on from `logout_at`,
// the stored one (NextSessionSecond).
void AddSessionEnd(orm::Map& columns, std::int64_t logout_at);

// Tells the other servers that the user's row changed in a way that ends
// tokens, so that they drop their copies of it at once. A failure is logged
// only: they read the row again within their copies' short lifetime anyway.
void AnnounceUserChange(std::uint64_t user_id);

// Whether a write of these columns disables the account: a status other than
// 1 (active).
bool DisablesAccount(const orm::Map& columns);

// Ends every token the user holds (AddSessionEnd, AnnounceUserChange).
Error EndSessions(std::uint64_t user_id);

// Writes an administrator's change of the user's columns. A new password hash
// among them ("password") ends the user's tokens in the same write, as the
// user's own password change does; a new password or a disabling status is
// told to the servers (AnnounceUserChange).
Error UpdateUserColumns(std::uint64_t user_id, orm::Map columns);

// Signs a fresh token for the user and stores it with a new sign-out time
// just before its issue time, so that every other token is refused, those of
// the same second included.
Error RestartSessions(const model::User& user, RenewedJwt& out);

}  // namespace morvane::service
