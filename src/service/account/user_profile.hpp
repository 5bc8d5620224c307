#pragma once

// The changes of accounts that the handlers make: an administrator's new
// account and change of one, the signed-in user's own profile, the record of a
// sign-in, and the push of the user list that follows a change of it.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "records/request/admin.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The refusal when a user other than `self` holds the e-mail address
// ("EmailExist", checked first) or the user name ("UsernameExist"); empty
// texts never count.
Error AccountTakenByOther(const std::string& email, const std::string& username, std::uint64_t self);

// Whether a posted avatar may be stored: an address with a scheme, or a path
// that stays inside the attachment folder (no ".." segment).
bool AvatarAllowed(std::string_view avatar);

// A user added by an administrator: the posted account copied into `out`,
// refused when its address or name is taken (AccountTakenByOther), then
// registered with its default settings and home dashboard. A failed
// registration answers "ServerError" with the account as far as it was stored
// as its data ({"user": ...}), and is logged with the account (its secrets
// left out).
Error AddUserByAdmin(const model::request::AddUser& in, model::User& out);

// An administrator's change of a user's columns from the posted values (the
// keys of the add): a posted password (a text) is hashed, an empty one is left
// out; a value that is neither text, number, boolean nor null, or a password
// that is no text, answers "ParamError". A new password ends the user's
// sessions in the same write; a failed write answers "ServerErrorWithMsg" with
// the error's text.
Error UpdateUserByAdmin(std::uint64_t user_id, boost::json::object values);

// The user's own change of profile values, then the cached users reloaded and
// pushed (SyncDict of the users). Values as UpdateUserByAdmin takes them
// ("ParamError" otherwise); a failed write answers "ServerErrorWithMsg" with
// its text.
Error UpdateProfile(std::uint64_t user_id, const boost::json::object& values);

// Stores the time of a sign-in and its token on the user's row.
Error RecordSignIn(std::uint64_t user_id, const std::string& token, std::int64_t at);

}  // namespace morvane::service
