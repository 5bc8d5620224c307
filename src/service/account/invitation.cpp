/*
 * Stores and mails invitations, and later turns one into an account. Sending works in two passes:
 * the first checks rights and addresses and renders each mail without writing, the second stores
 * the rows and hands over the mails of those that were stored. The invitation row is what links
 * the two moments, carrying the token, the expiry, the roles text and the sender's id.
 * GlobalRoleGrant and MayGrantProjectRole are asked both times, first for the caller and then for
 * the stored sender. Registration deletes the row in the transaction that creates the account,
 * which is what makes a token usable once.
 */
#include "service/account/invitation.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <set>
#include <vector>

#include "dao/permission_global.hpp"
#include "dao/transaction.hpp"
#include "dao/user.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "service/account/account_codes.hpp"
#include "service/shared/clock.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/permission_keys.hpp"
#include "service/account/user_account.hpp"
#include "service/mail/mail_notify.hpp"
#include "service/mail/mail_queue.hpp"
#include "service/project/role_membership.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"
#include "utils/digest.hpp"
#include "utils/mail.hpp"
#include "utils/translate.hpp"
#include "utils/url.hpp"

namespace morvane::service {
namespace {

using model::PassportInvite;

// A failed read of the title counts like an empty one, so the mail text always has a site name.
std::string SiteName() {
  std::string title;
  if (FetchSettingValue("title", title) || title.empty()) return "Morvane";
  return title;
}

// The text with each "%s" replaced by the next value, in order.
std::string Formatted(std::string text, const std::vector<std::string>& values) {
  std::size_t at = 0;
  for (const std::string& value : values) {
    at = text.find("%s", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    // Moves past the inserted value so that a "%s" inside it is not filled in turn: "%s: %s" with
    // "A%sB" and "Kim" gives "A%sB: Kim". Surplus values are dropped, and surplus marks stay in
    // the text.
    at += value.size();
  }
  return text;
}

// The present invitation of exactly this address; the zero one when none.
orm::Error InvitationOf(const std::string& email, PassportInvite& out) {
  orm::Error e = dao::GetUserInviteDao().GetByEmail(email, out);
  // Not-found is turned into success with an ID of 0, so callers test the ID to tell a new address
  // from a known one and treat an error as a real failure.
  if (e && e.IsNotFound()) {
    out = PassportInvite{};
    return {};
  }
  return e;
}

constexpr std::string_view kPermGlobalManageUser = "perm_global_manage_user";

// The project roles of an invitation's text; none when it does not read.
std::vector<model::request::InviteProjectRoles> InvitedRoles(const std::string& text) {
  std::vector<model::request::InviteProjectRoles> roles;
  // A text that fails partway may have left some entries behind, so the list is emptied: an
  // invitation gives all its readable roles or none.
  if (!text.empty() && orm::json::Decode(text, roles)) roles.clear();
  // An entry needs both ids; project 5 with role 0 is dropped before rights are asked for it.
  std::erase_if(roles, [](const auto& r) { return r.ProjectId == 0 || r.RoleId == 0; });
  return roles;
}

bool Holds(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Refusal, unknown role and failed lookup are kept apart because SendInvitations answers each
// differently; RegisterByInvitation treats anything but kAllowed as no role.
enum class Grant { kAllowed, kRefused, kUnknownRole, kFailed };

// Whether the user may give the global role through an invitation: they hold
// "perm_global_manage_user" and every key of the role.
Grant GlobalRoleGrant(std::uint64_t user, std::uint64_t role) {
  // Role 0 means that no global role is given, which needs no right at all.
  if (role == 0) return Grant::kAllowed;
  std::int64_t known = 0;
  if (orm::From<model::PermissionGlobalRole>(*GlobalDB).Where("id = ?", role).Count(known)) return Grant::kFailed;
  // Existence is settled before rights, so an unknown role is reported as such even to a user who
  // may not grant roles.
  if (known == 0) return Grant::kUnknownRole;
  const std::vector<std::string> held = GetGlobalPermsByUserID(user);
  if (user == 0 || !Holds(held, kPermGlobalManageUser)) return Grant::kRefused;
  std::vector<model::PermissionGlobalRoleRelation> keys;
  // The role's keys must be a subset of the user's: with keys A and B in the role and just A held,
  // the grant is refused. Otherwise an invitation could hand out more than its sender has.
  if (dao::GetPermissionGlobalRoleRelationDao().GetsByRoleID(role, keys)) return Grant::kFailed;
  for (const auto& k : keys)
    if (!Holds(held, k.PermGlobalKey)) return Grant::kRefused;
  return Grant::kAllowed;
}

// Whether the user may make people members of the project: they manage its
// members there, or every project's.
bool MayGrantProjectRole(std::uint64_t user, std::uint64_t project) {
  // An id of 0 is no user, so an invitation without a sender gives no project role.
  if (user == 0) return false;
  if (PermissionGlobalCheck(user, kPermGlobalManageProject)) return true;
  return Holds(GetProjectPermsByUserID(user, project), "PermProjectManage");
}

// One address of a request: what is written and mailed for it.
struct Planned {
  PassportInvite invite;  // id 0: a new invitation
  std::string body;
};

}  // namespace

Error SendInvitations(const Caller& caller, const model::request::InviteForm& form) {
  model::User inviter;
  // A failed read does not stop the sending; the mails then go out with an empty inviter name and
  // address.
  if (orm::Error e = dao::GetUserMainDao().Get(caller.user_id, inviter); e && !e.IsNotFound()) inviter = model::User{};
  const std::string site = SiteName();
  const std::string subject =
      Formatted(utils::Translate2("Invite.Subject", caller.language), {site, inviter.DisplayName});
  const std::string lang = MailTemplateLanguage(caller.language);

  // What the invitations grant, within what the caller may grant.
  switch (GlobalRoleGrant(caller.user_id, form.GlobalRoleId)) {
    case Grant::kAllowed: break;
    case Grant::kRefused: return Error::Key("Invite.GrantTips");
    case Grant::kUnknownRole: return Error::Key("ParamError").Detail("global_role_id", ":");
    case Grant::kFailed: return Error::Key("ServerError");
  }
  // One project outside the caller's rights refuses the whole request. A text that does not read
  // yields no roles here and none at the registration either, so it passes without granting
  // anything.
  for (const auto& role : InvitedRoles(form.ProjectRoles))
    if (!MayGrantProjectRole(caller.user_id, role.ProjectId)) return Error::Key("Invite.GrantTips");

  std::vector<std::string> addresses;
  // The set finds repeats while the vector keeps the order of the request.
  std::set<std::string> seen;
  // A request without the list is treated like one with an empty list, and the loop does not run.
  for (const std::string& address : form.EmailArr ? *form.EmailArr : std::vector<std::string>{}) {
    // Just the first 64 characters are echoed, which bounds the length of the error text.
    if (!utils::IsEmailValid(address)) return Error::Key("ParamError").Detail("email_arr: " + address.substr(0, 64), ":");
    if (seen.insert(address).second) addresses.push_back(address);
  }

  // Taken once, so the addresses of one request share the same expiry: 1700000000 gives
  // 1702592000.
  const std::int64_t now = Now();
  std::vector<Planned> planned;
  for (const std::string& address : addresses) {
    PassportInvite found;
    if (orm::Error e = InvitationOf(address, found)) return e;
    // An invitation still counts in the very second it expires, matching the strict comparison in
    // RegisterByInvitation.
    if (found.ID != 0 && static_cast<std::int64_t>(found.ExpireTime) >= now) continue;  // still valid: not mailed
    Planned p;
    // Starting from the found row keeps its ID, which makes the second pass update it instead of
    // inserting another for the same address.
    p.invite = found;
    p.invite.Email = found.ID != 0 ? found.Email : address;
    // A renewal gets a new token as well, so the link in the expired mail does not come back to
    // life.
    p.invite.Token = utils::RandomHex(16);
    // 16 random bytes make 32 hexadecimal digits; any other length ends the request while nothing
    // has been written.
    if (p.invite.Token.size() != 32) return Error::Key("ServerError");
    p.invite.ExpireTime = static_cast<decltype(p.invite.ExpireTime)>(now + kInvitationLifetime);
    // Stored as posted and decoded again at the registration, where the rights are checked anew.
    p.invite.ProjectRoles = form.ProjectRoles;
    p.invite.GlobalRoleID = static_cast<decltype(p.invite.GlobalRoleID)>(form.GlobalRoleId);
    p.invite.InviterID = caller.user_id;
    boost::json::object values{{"site_name", site},
                               {"email", inviter.Email},
                               {"name", inviter.DisplayName},
                               {"invite_display_name", inviter.DisplayName},
                               {"token", p.invite.Token},
                               {"invite_url", utils::GetRootUrl() + "/invite/register/" + p.invite.Token}};
    // A mail whose template cannot be read is not sent, and nothing is written.
    if (Error e = RenderAccountMail(lang, kInviteTemplate, values, p.body)) return e;
    planned.push_back(std::move(p));
  }

  std::vector<OutgoingMail> mails;
  for (Planned& p : planned) {
    // Each row is stored on its own, so a failure costs just that address. Its mail is queued
    // after the write, so a link that is mailed has a stored invitation behind it.
    orm::Error e = p.invite.ID != 0 ? dao::GetUserInviteDao().Update(p.invite) : GlobalDB->Insert(p.invite);
    if (e) {
      // A concurrent request may have taken the address; its own mail goes out.
      LogError(p.invite.ID != 0 ? "Send email error, dao.GetUserInviteDao().PutMemberRoles:"
                                : "Send email error, dao.GetUserInviteDao().Insert:",
               {{"error", e.message()}});
      continue;
    }
    mails.push_back({p.invite.Email, subject, std::move(p.body)});
  }
  StartMailing(std::move(mails));
  return {};
}

// An unknown token is not an error: the call succeeds with the zero invitation, and the caller
// tells by its ID. An empty token is refused without a lookup.
Error GetInvitation(const std::string& token, PassportInvite& out) {
  out = PassportInvite{};
  if (token.empty()) return Error::Key("ParamError");
  orm::Error e = dao::GetUserInviteDao().GetByToken(token, out);
  if (e && !e.IsNotFound()) return Error::Key("ServerError");
  if (e) out = PassportInvite{};
  return {};
}

// Checks the invitation and the names first, then works out which grants still hold, and creates
// the account last. On a refusal `out` and `projects` stay empty, as they are filled after the
// transaction has succeeded.
Error RegisterByInvitation(const model::request::InviteRegister& in, model::User& out,
                           std::vector<std::uint64_t>& projects) {
  out = model::User{};
  projects.clear();
  PassportInvite invite;
  if (in.InviteCode.empty()) return Error::Key("VerifyCodeError");
  // A failed read gets the same answer as an unknown code.
  if (orm::Error e = dao::GetUserInviteDao().GetByToken(in.InviteCode, invite); e || invite.ID == 0) {
    return Error::Key("VerifyCodeError");
  }
  if (static_cast<std::int64_t>(invite.ExpireTime) < Now()) return Error::Key("VerifyCodeExpired");
  if (EmailTaken(invite.Email)) return Error::Key("EmailExist");
  if (UsernameTaken(in.Username)) return Error::Key("UsernameExist");
  std::string avatar_type = in.AvatarType;
  if (Error e = CheckAvatarType(avatar_type)) return e;

  // The memberships of the invitation (a text that does not read gives none)
  // and its global role, each only while the sender may still grant it.
  std::vector<model::request::InviteProjectRoles> roles = InvitedRoles(invite.ProjectRoles);
  // Kept to notice dropped roles: if 3 were invited and the sender has since lost one project, 2
  // remain and the warning is logged. The registration itself goes on.
  const std::size_t invited_roles = roles.size();
  std::erase_if(roles, [&](const auto& r) { return !MayGrantProjectRole(invite.InviterID, r.ProjectId); });
  std::uint64_t global_role = invite.GlobalRoleID;
  // A role deleted since the sending, or a check that fails, also leaves the account without the
  // global role.
  if (GlobalRoleGrant(invite.InviterID, global_role) != Grant::kAllowed) global_role = 0;
  if (roles.size() != invited_roles || global_role != invite.GlobalRoleID) {
    if (auto logger = GlobalLogger)
      logger->Warn("invitation grants beyond its sender's rights left out",
                   {{"invite_id", invite.ID}, {"inviter_id", invite.InviterID}});
  }

  model::User user;
  user.Status = 1;
  // The address comes from the invitation and not from the form, and the token was mailed to it,
  // so no further confirmation is asked.
  user.EmailVerified = 1;
  user.Username = in.Username;
  user.DisplayName = in.DisplayName;
  user.Password = in.Password;
  user.Email = invite.Email;
  user.Avatar = in.Avatar;
  user.AvatarType = avatar_type;
  user.Language = Setting("language");
  const std::uint64_t invite_id = invite.ID;
  std::set<std::uint64_t> joined;
  Error created = RegisterAccount(user, [&](orm::Session& s, const model::User& stored) -> Error {
    std::int64_t deleted = 0;
    // The delete decides between two registrations using the same token: one removes the row and
    // counts 1, the other counts 0 and returns an error, which undoes its new account.
    if (orm::Error e = s.Model<PassportInvite>().Where("id = ?", invite_id).Delete(&deleted)) return e;
    // An invitation that another registration consumed meanwhile serves no second one.
    if (deleted != 1) return Error::Key("VerifyCodeError");
    // Starts from an empty set so that project ids from an earlier run of this callback that was
    // undone cannot remain.
    joined.clear();
    for (const auto& entry : roles) {
      // A role joins the member to the project only when it is one of that project's roles.
      std::int64_t known = 0;
      // The role is counted by its own id and the project's together: role 8 of project 3 named
      // for project 5 counts 0 and is skipped, without failing the registration.
      if (orm::Error e = CountProjectRole(s, entry.RoleId, entry.ProjectId, known)) return e;
      if (known == 0) continue;
      model::ProjectUserRole member;
      member.ProjectID = static_cast<decltype(member.ProjectID)>(entry.ProjectId);
      member.UserID = static_cast<decltype(member.UserID)>(stored.ID);
      member.RoleID = static_cast<decltype(member.RoleID)>(entry.RoleId);
      member.CreateBy = 0;
      if (orm::Error e = s.Insert(member)) return e;
      // Two roles in one project make two membership rows but one entry here, so its member list
      // is loaded once.
      joined.insert(entry.ProjectId);
    }
    if (global_role != 0) {
      std::int64_t known = 0;
      // Asked again inside the transaction because the role may have been deleted since
      // GlobalRoleGrant saw it; the account is then created without it.
      if (orm::Error e = s.Model<model::PermissionGlobalRole>().Where("id = ?", global_role).Count(known)) return e;
      if (known != 0) {
        model::PermissionGlobalUserRole grant;
        grant.UserID = static_cast<decltype(grant.UserID)>(stored.ID);
        grant.RoleID = static_cast<decltype(grant.RoleID)>(global_role);
        if (orm::Error e = s.Insert(grant)) return e;
      }
    }
    return {};
  });
  if (created) {
    // The lost race for the invitation is passed on as it is; other failures are logged and
    // answered with the general error.
    if (created.key() == "VerifyCodeError") return created;
    LogError("service.Register err:" + created.message(), {{"username", user.Username}});
    return Error::Key("ServerError");
  }
  // The member lists of the projects and the caches of the keys change with the rows.
  dao::ClearTableCaches({dao::GetTableNameByStruct<model::ProjectUserRole>(),
                         dao::GetTableNameByStruct<model::PermissionGlobalUserRole>()});
  // Done after the transaction, when the new membership rows can be read.
  for (std::uint64_t project : joined) LoadDictProjectMembers(project);
  // Coming from a set, the project ids are in ascending order without repeats.
  projects.assign(joined.begin(), joined.end());
  out = user;
  return {};
}

Error DeleteInvitation(std::uint64_t id) {
  std::int64_t rows = 0;
  if (orm::Error e = orm::From<PassportInvite>(*GlobalDB).Where("id = ?", id).Delete(&rows)) {
    return Error::Key("ServerError").Detail(e.message(), ":");
  }
  // The delete itself succeeds when no row matches, so the count is what tells a missing
  // invitation from a deleted one.
  if (rows == 0) return Error::Key("DataNotFound");
  return {};
}

}  // namespace morvane::service
