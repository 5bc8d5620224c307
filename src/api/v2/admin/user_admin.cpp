// User administration. Every user and project role a request names is loaded
// first; a role must be one of the project it is named with. A new user's
// password is posted as typed and kept as its digest; a password set later is
// posted as the digest, the form that the sign-in posts. Either way the user
// signs in with the typed password, and setting one ends the user's earlier
// sessions. System accounts are never deleted.

#include "api/v2/admin/user_admin.hpp"

#include <algorithm>

#include "records/request/account.hpp"
#include "records/request/admin.hpp"
#include "records/request/common.hpp"
#include "records/response/account.hpp"
#include "service/account/user_account.hpp"
#include "service/account/user_admin.hpp"
#include "service/shared/user_format.hpp"

namespace morvane::api {
namespace user_admin_api {
namespace {

using model::User;
namespace request = model::request;

// A user row as the administration area shows it: without its secrets.
User Shown(User user) {
  user.Password.clear();
  user.Jwt.clear();
  user.IosToken.clear();
  user.AndroidToken.clear();
  return user;
}

// The posted project roles, each a role of the project it names.
Result<std::vector<service::ProjectRoleGrant>> Grants(web::Context& c,
                                                      const std::optional<std::vector<request::SystemProjectRole>>& in) {
  std::vector<service::ProjectRoleGrant> out;
  if (!in) return out;
  if (in->size() > kMaxListEntries) return ParamError();
  Ids role_ids;
  for (const auto& g : *in) role_ids.push_back(g.RoleId);
  auto checked = IdList(role_ids);
  if (!checked) return checked.answer();
  auto roles = LoadAll<model::ProjectRole>(c, *checked);
  if (!roles) return roles.answer();
  for (const auto& g : *in) {
    auto role = std::find_if(roles->begin(), roles->end(), [&](const auto& r) { return r.ID == g.RoleId; });
    if (role == roles->end() || role->ProjectID != g.ProjectId) return NotFound();
    out.push_back({g.ProjectId, g.RoleId});
  }
  return out;
}

Answer List(web::Context& c) {
  auto query = Bind<request::AdminUserQuery>(c, {From::kQuery});
  if (!query) return query.answer();
  service::AdminUsers users;
  // "sort" names the column and "order" the direction.
  if (service::Error err = service::GetAdminUsers(query->Sort, query->Order, query->Status,
                                                  query->Keyword, users))
    return Failed(err, Cause::kHidden);
  response::UserForAdminResponse out;
  out.List = std::move(users.list);
  out.Total = users.total;
  return OkWith(std::move(out));
}

Answer One(web::Context& c) {
  auto user = Load<User>(c, PathId(c));
  if (!user) return user.answer();
  response::UserForAdmin out;
  static_cast<response::UserFormatted&>(out) = service::FormatUser(*user);
  static_cast<User&>(out) = Shown(*user);
  out.JoinedProjectArr.emplace();
  out.ProjectRoles = service::UserMemberships(user->ID);
  return OkWith(std::move(out));
}

Answer Add(web::Context& c) {
  auto body = Bind<request::SystemAddUser>(c, {From::kBody, OnBadInput::kInvalid});
  if (!body) return body.answer();
  auto grants = Grants(c, body->ProjectRoles);
  if (!grants) return grants.answer();
  service::NewUserByAdmin in{body->Username, body->Password, body->DisplayName,
                             body->Email,    body->Avatar,   body->AvatarType,
                             std::move(*grants)};
  User stored;
  service::ActivationMail mail = service::ActivationMail::kFailed;
  if (service::Error err = service::AddUserByAdmin(UserId(c), Language(c), in, stored, mail))
    return Failed(err, Cause::kHidden);
  // The payload names the new account.
  Publish(c, event::PassportRegister{}, stored);
  response::UserResponse out;
  out.User = Shown(stored);
  if (mail == service::ActivationMail::kFailed)
    return Answer::Success("RegOkButSendActiveFailed",
                           [v = std::move(out)](orm::json::Writer& w) { orm::json::Write(w, v); });
  return OkWith(std::move(out));
}

Answer Update(web::Context& c) {
  auto body = Bind<request::SystemUpdateUser>(c);
  if (!body) return body.answer();
  auto user = Load<User>(c, PathId(c), Refusal("UserNotExist"));
  if (!user) return user.answer();
  auto grants = Grants(c, body->ProjectRoles);
  if (!grants) return grants.answer();
  User updated;
  if (service::Error err = service::UpdateUserByAdmin(*user, body->DisplayName, body->Status, *grants, updated))
    return Failed(err, Cause::kHidden);
  return OkWith(Shown(std::move(updated)));
}

// PATCH "admin/user/change/password/:id": the new password, with no old one
// asked; the user's earlier sessions end.
Answer SetPassword(web::Context& c) {
  if (c.Param("id").empty()) return ParamError();
  const std::uint64_t id = ParseId(c.Param("id"));
  if (id == 0) return Refusal("AuthInvalid");
  auto user = Load<User>(c, id, Refusal("UserIDNotExist"));
  if (!user) return user.answer();
  auto body = Bind<request::ChangePassword>(c);
  if (!body) return body.answer();
  if (body->NewPassword.empty()) return ParamError("newPassword");
  if (service::Error err = service::ChangePasswordByDirect(*user, body->NewPassword))
    return Failed(err, Cause::kHidden);
  return Ok();
}

Answer SoftDelete(web::Context& c) {
  auto ids = IdList(c.Param("ids"));
  if (!ids) return ids.answer();
  if (ids->empty()) return ParamError();
  auto users = LoadAll<User>(c, *ids);
  if (!users) return users.answer();
  if (service::Error err = service::SoftDeleteUsers(*users)) {
    if (!err.key().empty()) return err;
    return utils::Error::Text(err.message());
  }
  return Ok();
}

Answer Recover(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  if (service::Error err = service::RecoverUser(*id)) return Failed(err, Cause::kHidden);
  return Ok();
}

Answer Weights(web::Context& c) {
  auto body = Bind<model::PutWeight>(c, {From::kJson, OnBadInput::kParamError, false});
  if (!body) return body.answer();
  std::vector<std::uint64_t> order;
  for (std::int64_t id : body->IdArr.value_or(std::vector<std::int64_t>{})) {
    if (id <= 0) return ParamError();
    order.push_back(static_cast<std::uint64_t>(id));
  }
  if (order.size() > kMaxListEntries) return ParamError();
  if (service::Error err = service::PutUsersWeight(order)) return Failed(err);
  return Ok();
}

}  // namespace
}  // namespace user_admin_api

std::vector<NamedHandler> UserAdminHandlers() {
  using namespace user_admin_api;
  return {{"adminApi.GetUsers", List},
          {"adminApi.AddUser", Add},
          {"adminApi.GetUser", One},
          {"adminApi.PutUser", Update},
          {"adminApi.ChangeUserPassword", SetPassword},
          {"adminApi.SoftDeleteUser", SoftDelete},
          {"adminApi.RecoverUser", Recover},
          {"adminApi.PutUsersWeight", Weights}};
}

}  // namespace morvane::api
