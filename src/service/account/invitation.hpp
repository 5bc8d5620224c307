#pragma once

// Invitations by e-mail: each invited address gets an invitation with a token
// of its own (32 hexadecimal digits from the secure random source), valid for
// 30 days, holding the project roles and the global role that the account made
// through it receives, and a mail with its registration link. Registering
// through the link creates the account with the invitation's address, its
// memberships and its global role, and consumes the invitation, all in one
// transaction.
//
// An invitation grants only what its sender holds: a global role needs the
// sender's "perm_global_manage_user" and every key of that role, a project
// role the right to manage the members of that project ("PermProjectManage"
// there, or "perm_global_manage_project"). The sender is kept with the
// invitation and its rights are asked again at the registration, which leaves
// out every grant that they no longer cover.

#include <cstdint>
#include <string>
#include <string_view>

#include "records/log.hpp"
#include "records/request/account.hpp"
#include "records/user.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

inline constexpr std::int64_t kInvitationLifetime = 2592000;
inline constexpr const char* kInviteTemplate = "invite_register_email.html";

// Invites the listed addresses for the caller (who may invite: the handler
// checks). Each address once; an address whose invitation is still valid is
// left alone and not mailed again; an expired one is renewed. A malformed
// address refuses the whole request ("ParamError"), so does a global role that
// does not exist, a grant beyond the caller's rights refuses it with
// "Invite.GrantTips", and a template that cannot be read refuses it too, all
// before anything is written. The mails go out on a sending task of their own.
Error SendInvitations(const Caller& caller, const model::request::InviteForm& form);

// The invitation with the token; the zero invitation when none has it.
Error GetInvitation(const std::string& token, model::PassportInvite& out);

// Registers through the invitation of "invite_code": "VerifyCodeError" when
// there is none, "VerifyCodeExpired" when it has expired, "EmailExist" or
// "UsernameExist" when the address or user name is taken. `out` is the new
// user; `projects` the projects it joined.
Error RegisterByInvitation(const model::request::InviteRegister& in, model::User& out,
                           std::vector<std::uint64_t>& projects);

// Deletes the invitation.
Error DeleteInvitation(std::uint64_t id);

}  // namespace morvane::service
