// dictApi's users as the browser shows them beside issues and members, and the
// creation and change of accounts by a caller allowed to manage users. No
// answer carries a password digest or a token: encoding leaves every secret
// out; e-mail addresses and phone numbers follow the member directory's rule.

#include "api/v2/dict/dict_user.hpp"

#include "records/request/admin.hpp"
#include "records/response/account.hpp"
#include "service/shared/user_format.hpp"
#include "service/account/user_profile.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/member_directory.hpp"

namespace morvane::api {
namespace {

Answer ParamErr() { return response::Result(utils::Error::kRetFail, boost::json::object(), "param_err"); }

// The contact details only of the caller, co-members and to user administrators.
Answer GetUsers(web::Context& c) {
  std::optional<std::vector<response::UserFormatted>> users = service::GetDictUser();
  if (!users) return OkWithValue(nullptr);
  service::HideContacts(service::ContactViewerOf(UserId(c), SeesAllContacts(c)), *users);
  return OkWith(std::move(*users));
}

Answer GetUser(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return ParamErr();
  // A user that is not there is answered as the empty user.
  auto user = Load<model::User>(c, *id, OkWith(service::FormatUser(model::User{})));
  if (!user) return user.answer();
  response::UserFormatted shown = service::FormatUser(*user);
  service::HideContacts(service::ContactViewerOf(UserId(c), SeesAllContacts(c)), shown);
  return OkWith(std::move(shown));
}

Answer AddUser(web::Context& c) {
  auto in = Bind<model::request::AddUser>(c);
  if (!in) return in.answer();
  response::UserResponse out;
  if (utils::Error err = service::AddUserByAdmin(*in, out.User)) return err;
  return OkWith(std::move(out));
}

// An account change by a user administrator. Only the keys of the add are
// taken; the user's own address and name may be posted again, and the
// password changes only when a new one is posted.
Answer PatchUser(web::Context& c) {
  auto user = Load<model::User>(c, PathId(c));
  if (!user) return user.answer();
  auto in = Bind<model::request::AddUser>(c);
  if (!in) return in.answer();
  auto values = Changes<model::request::AddUser>(c);
  if (!values) return values.answer();
  if (utils::Error taken = service::AccountTakenByOther(in->Email, in->Username, user->ID)) return taken;
  boost::json::object answered = *values;
  answered.erase("password");
  if (utils::Error err = service::UpdateUserByAdmin(user->ID, std::move(*values))) return err;
  return OkWithValue(std::move(answered));
}

}  // namespace

std::vector<NamedHandler> DictUserHandlers() {
  return {{"dictApi.GetUsers", GetUsers},
          {"dictApi.GetUser", GetUser},
          {"dictApi.AddUser", AddUser},
          {"dictApi.PatchUser", PatchUser}};
}

}  // namespace morvane::api
