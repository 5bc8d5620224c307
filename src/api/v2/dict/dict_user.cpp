// dictApi's users as the browser shows them beside issues and members, and the
// creation and change of accounts by a caller allowed to manage users. No
// answer carries a password digest or a token.

#include "api/v2/dict/dict_user.hpp"

#include "api/v2/user/me.hpp"
#include "dao/user.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "records/request/admin.hpp"
#include "records/response/account.hpp"
#include "service/project/dict_cache.hpp"
#include "service/account/password.hpp"
#include "service/account/user_account.hpp"
#include "service/account/user_format.hpp"
#include "service/account/user_session.hpp"
#include "utils/record.hpp"

namespace morvane::api {
namespace {

void LogError(std::string_view message, const Fields& fields = {}) {
  if (auto logger = GlobalLogger) logger->Error(message, fields);
}

boost::json::value FormattedJson(const model::User& user) {
  response::UserFormatted out = service::FormatUser(user);
  DropSecrets(out);
  return orm::json::Put(out);
}

boost::json::value UserResponseJson(const model::User& user) {
  response::UserResponse out;
  out.User = WithoutSecrets(user);
  return orm::json::Put(out);
}

// A user other than `self` already holds the posted e-mail address or user
// name (empty texts never count): the refusal, else nothing.
std::optional<Answer> TakenByOther(const std::string& email, const std::string& username, std::uint64_t self) {
  model::User other;
  if (!dao::GetUserMainDao().GetFromEmail(email, other) && !other.Email.empty() && other.ID != self) {
    return Answer(utils::Error::Key("EmailExist"));
  }
  other = model::User{};
  if (!dao::GetUserMainDao().GetFromUsername(username, other) && !other.Username.empty() && other.ID != self) {
    return Answer(utils::Error::Key("UsernameExist"));
  }
  return std::nullopt;
}

Answer GetUsers(web::Context& c) {
  std::optional<std::vector<response::UserFormatted>> users = service::GetDictUser();
  if (!users) return response::OkWithData(nullptr, Lang(c));
  boost::json::array list;
  for (auto& user : *users) {
    DropSecrets(user);
    list.push_back(orm::json::Put(user));
  }
  return response::OkWithData(std::move(list), Lang(c));
}

Answer GetUser(web::Context& c) {
  Result<std::int64_t> id = CheckID(c);
  if (!id) return response::Result(utils::Error::kRetFail, boost::json::object(), "param_err");
  model::User user;
  if (*id > 0 && dao::GetUserMainDao().Get(std::uint64_t(*id), user)) {
    return response::Result(utils::Error::kRetFail, boost::json::object(), "param_err");
  }
  return response::OkWithData(FormattedJson(user), Lang(c));
}

Answer AddUser(web::Context& c) {
  model::request::AddUser in;
  if (std::string err = ShouldBind(c, in); !err.empty()) return ParamError(err);
  if (utils::Error err = Validate(c, in)) return err;
  model::User user;
  if (utils::Error err = utils::CopyFields(user, in)) return utils::Error::Key("ServerError").Detail(err.message());
  if (auto taken = TakenByOther(in.Email, in.Username, 0)) return *taken;
  if (service::Error err = service::Register(user)) {
    LogError("service.Register err:" + err.message(),
             {Field::Json("user", orm::json::Encode(WithoutSecrets(user)))});
    return response::Result(utils::Error::kRetFail, UserResponseJson(user), Lang(c)("ServerError"));
  }
  service::InitUserSetting(user.ID);
  service::InitUserDashboard(user.ID);
  return response::OkWithData(UserResponseJson(user), Lang(c));
}

// An account change by a user administrator. Only the keys of the add are
// taken; the user's own address and name may be posted again, and the
// password changes only when a new one is posted.
Answer PatchUser(web::Context& c) {
  Result<std::int64_t> id = CheckID(c);
  if (!id) return id.answer();
  model::request::AddUser in;
  if (std::string err = ShouldBind(c, in); !err.empty()) return ParamError(err);
  if (utils::Error err = Validate(c, in)) return err;
  binding::PostMap posted = GetPostMapInterface(c);
  if (!posted.ok()) return ParamError(posted.error);
  boost::json::object& map = ValidField<model::request::AddUser>(posted.values);
  const std::uint64_t user_id = *id > 0 ? std::uint64_t(*id) : 0;
  if (auto taken = TakenByOther(in.Email, in.Username, user_id)) return *taken;

  boost::json::object answered = map;
  answered.erase("password");
  if (const boost::json::value* password = map.if_contains("password")) {
    if (!password->is_string()) return ParamError();
    if (password->as_string().empty()) {
      map.erase("password");
    } else {
      std::string hash;
      if (service::Error err = service::GeneratePassword(password->as_string(), hash)) return ParamError();
      map["password"] = hash;
    }
  }
  std::optional<orm::Map> columns = UserColumns(map);
  if (!columns) return ParamError();
  if (user_id != 0) {
    // A new password ends the user's sessions in the same write.
    if (service::Error err = service::UpdateUserColumns(user_id, *columns)) {
      LogError("dao.GetUserMainDao().UpdateByMap err :" + err.message(),
               {{"user_id", user_id}, Field::Json("updateMap", orm::json::Serialize(boost::json::value(answered)))});
      return ServerErrorWithMsg(err.message());
    }
  }
  return response::OkWithData(std::move(answered), Lang(c));
}

}  // namespace

std::vector<NamedHandler> DictUserHandlers() {
  return {{"dictApi.GetUsers", GetUsers},
          {"dictApi.GetUser", GetUser},
          {"dictApi.AddUser", AddUser},
          {"dictApi.PatchUser", PatchUser}};
}

}  // namespace morvane::api
