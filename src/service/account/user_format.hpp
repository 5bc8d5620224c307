#pragma once

// The one presented form of a user in answers, event payloads and cached user
// lists: the stored user without its secrets, with its creation time as text
// and the absolute address of an uploaded avatar.

#include "records/response/common.hpp"
#include "records/user.hpp"

namespace morvane::service {

// Never fails. The password hash, the sign-in token and the sign-out time are
// never copied; "global_perms" is left unset (FormatUserInfo fills it).
response::UserFormatted FormatUser(const model::User& user);

}  // namespace morvane::service
