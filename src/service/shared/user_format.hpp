#pragma once

// The one presented form of a user in answers, event payloads and cached user
// lists: the stored user without its secrets, with its creation time as text
// and the absolute address of an uploaded avatar.

#include "records/response/common.hpp"
#include "records/user.hpp"

namespace morvane::service {

// Never fails. The user's secrets (the password hash, the tokens) stay in the
// record and are left out wherever it is encoded; "global_perms" is left unset
// (FormatUserInfo fills it).
response::UserFormatted FormatUser(const model::User& user);

}  // namespace morvane::service
