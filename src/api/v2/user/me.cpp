// userApi: the signed-in user's own account. Profile and avatar changes renew
// the cached user list and push it to every browser; a password change ends
// the user's other sessions; a sign-out ends every token of the user.

#include "api/v2/user/me.hpp"

#include "global/log.hpp"
#include "records/request/account.hpp"
#include "service/account/jwt.hpp"
#include "service/shared/permission.hpp"
#include "service/account/user_account.hpp"
#include "service/shared/user_format.hpp"
#include "service/account/user_profile.hpp"
#include "service/account/user_session.hpp"

namespace morvane::api {
namespace {

Answer AuthInvalid() { return Refusal("AuthInvalid"); }

// The signed-in user as stored now; `missing` when the row is gone.
Result<model::User> StoredMe(web::Context& c, const Answer& missing) {
  if (UserId(c) == 0) return AuthInvalid();
  return Load<model::User>(c, UserId(c), missing);
}

Answer WriteProfile(web::Context& c, const boost::json::object& values) {
  if (utils::Error err = service::UpdateProfile(UserId(c), values)) return err;
  return SucceededWith(boost::json::value(values));
}

Answer Get(web::Context& c) {
  auto user = StoredMe(c, ServerErrorWithMsg("record not found"));
  if (!user) return user.answer();
  response::UserFormatted out = service::FormatUser(*user);
  out.GlobalPerms = service::GetUserGlobalPerms(user->ID);
  return SucceededWith(std::move(out));
}

Answer PatchProfileAvatar(web::Context& c) {
  if (UserId(c) == 0) return AuthInvalid();
  auto in = Bind<model::request::ChangeAvatarStruct>(c);
  if (!in) return in.answer();
  if (!service::AvatarAllowed(in->Avatar)) return ParamError("avatar");
  return WriteProfile(c, boost::json::object{{"avatar", in->Avatar}});
}

Answer PatchProfile(web::Context& c) {
  auto values = Changes<model::request::Profile>(c);
  if (!values) return values.answer();
  if (UserId(c) == 0) return AuthInvalid();
  if (const boost::json::value* avatar = values->if_contains("avatar");
      avatar && avatar->is_string() && !service::AvatarAllowed(avatar->as_string())) {
    return ParamError("avatar");
  }
  return WriteProfile(c, *values);
}

Answer ChangePassword(web::Context& c) {
  auto user = StoredMe(c, Refusal("UserIDNotExist"));
  if (!user) return user.answer();
  // A body that cannot be bound keeps what was bound; the record has no rules.
  auto in = Bind<model::request::ChangePassword>(c, {From::kBody, OnBadInput::kKeep});
  if (!in) return in.answer();
  // Every failure of the change answers "ServerError", a wrong old password too.
  if (service::Error err = service::ChangePassword(*user, in->Password, in->NewPassword)) {
    LogError("ChangePassword err " + (err.message().empty() ? err.key() : err.message()));
    return Refusal("ServerError");
  }
  // The new password ends the user's other sessions; this browser goes on
  // with the fresh token it receives as a renewal.
  service::RenewedJwt fresh;
  if (service::Error err = service::RestartSessions(*user, fresh)) return Failed(err, Cause::kHidden);
  SendRenewedToken(c, fresh);
  return Ok();
}

Answer Logout(web::Context& c) {
  auto user = StoredMe(c, Refusal("UserIDNotExist"));
  if (!user) return user.answer();
  if (service::Error err = SignOut(c, *user)) return Failed(err, Cause::kInMessage);
  return Succeeded();
}

}  // namespace

std::vector<NamedHandler> UserMeHandlers() {
  return {{"userApi.Get", Get},
          {"userApi.PatchProfileAvatar", PatchProfileAvatar},
          {"userApi.PatchProfile", PatchProfile},
          {"userApi.ChangePassword", ChangePassword},
          {"userApi.Logout", Logout}};
}

}  // namespace morvane::api
