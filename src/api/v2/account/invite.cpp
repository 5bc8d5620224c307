// inviteApi: a user who manages projects (or an open-API caller) invites
// people by e-mail and withdraws invitations; the invited person reads the
// invitation by its token and registers through it, without a sign-in.

#include "api/v2/account/invite.hpp"

#include "records/log.hpp"
#include "records/request/account.hpp"
#include "records/response/account.hpp"
#include "service/account/invitation.hpp"
#include "service/shared/user_format.hpp"

namespace morvane::api {
namespace {

// Who may send and withdraw invitations.
bool MayInvite(web::Context& c) { return IsOpenApiUser(c) || CallerOf(c).unrestricted; }

Answer Send(web::Context& c) {
  if (UserId(c) == 0) return Refusal("AuthInvalid");
  auto form = Bind<model::request::InviteForm>(c);
  if (!form) return form.answer();
  // The list names at least one address.
  if (!form->EmailArr || form->EmailArr->empty()) return ParamError("email_arr");
  if (!MayInvite(c)) return Refusal("Invite.PermTips");
  if (form->EmailArr->size() > kMaxListEntries) {
    return ParamError("more than " + std::to_string(kMaxListEntries) + " entries");
  }
  if (utils::Error err = service::SendInvitations(CallerOf(c), *form)) return err;
  return Ok();
}

Answer Delete(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  if (!MayInvite(c)) return Refusal("Invite.PermTips");
  auto invite = Load<model::PassportInvite>(c, *id);
  if (!invite) return invite.answer();
  if (utils::Error err = service::DeleteInvitation(invite->ID)) return err;
  return Ok();
}

Answer Get(web::Context& c) {
  model::PassportInvite invite;
  if (utils::Error err = service::GetInvitation(std::string(c.Param("code")), invite)) return err;
  return OkWith(std::move(invite));
}

Answer RegisterThroughInvite(web::Context& c) {
  auto in = Bind<model::request::InviteRegister>(c, {From::kBody, OnBadInput::kKeep});
  if (!in) return in.answer();
  model::User user;
  std::vector<std::uint64_t> projects;
  if (utils::Error err = service::RegisterByInvitation(*in, user, projects)) return err;
  // The payload names the new account: the route has no signed-in caller.
  Publish(c, event::PassportRegister{}, user);
  user.Password.clear();
  response::UserResponse out;
  out.User = std::move(user);
  return OkWith(std::move(out));
}

}  // namespace

std::vector<NamedHandler> InviteHandlers() {
  return {
      {"inviteApi.Send", Send},
      {"inviteApi.Delete", Delete},
      {"inviteApi.Get", Get},
      {"inviteApi.Register", RegisterThroughInvite},
  };
}

}  // namespace morvane::api
