// passportApi's public account routes: whether an address or a user name is
// taken, the code that proves an address before a self-registration, the
// self-registration, the activation of an account by its mailed link, and the
// recovery of a forgotten password by its mailed code. None needs a sign-in;
// the codes are checked by the account service.

#include "api/v2/account/register.hpp"

#include "global/log.hpp"
#include "global/logger.hpp"
#include "records/request/account.hpp"
#include "records/response/account.hpp"
#include "service/account/account_codes.hpp"
#include "service/shared/user_format.hpp"
#include "utils/mail.hpp"

namespace morvane::api {
namespace {

// The answer of a registration: the stored user without its password.
Answer Registered(model::User user) {
  user.Password.clear();
  response::UserResponse out;
  out.User = std::move(user);
  return OkWith(std::move(out));
}

// Whether the query's value (email or username) is held by a user.
Answer CheckExist(web::Context& c, const char* key, bool (*taken)(const std::string&), const char* handler) {
  const std::string value = c.Query(key).value_or("");
  if (value.empty()) {
    LogError(std::string(handler) + " " + key + " is empty", {{key, value}});
    return utils::Error::Key("ParamNotFoundError").WithParam("name", key);
  }
  return OkWithValue(taken(value));
}

Answer CheckEmailExist(web::Context& c) {
  return CheckExist(c, "email", service::EmailTaken, "CheckEmailExist");
}

Answer CheckUsernameExist(web::Context& c) {
  return CheckExist(c, "username", service::UsernameTaken, "CheckUsernameExist");
}

Answer SendEmailVCode(web::Context& c) {
  auto in = Bind<model::request::SendActiveEmail>(c, {From::kBody, OnBadInput::kKeep, false});
  if (!in) return in.answer();
  // A text that is no address gets no code (and no mail server is asked).
  if (!in->Email.empty() && !utils::IsEmailValid(in->Email)) return ParamError("email");
  if (utils::Error err = service::SendRegistrationCode(Language(c), in->Email, c.ClientIP())) return err;
  return Ok();
}

Answer Register(web::Context& c) {
  auto in = Bind<model::request::Register>(c, {From::kBody, OnBadInput::kKeep});
  if (!in) return in.answer();
  model::User user;
  if (utils::Error err = service::RegisterWithCode(*in, user)) return err;
  // On these public routes the payload names the new account, not the (absent) caller.
  Publish(c, event::PassportRegister{}, user);
  return Registered(std::move(user));
}

Answer ReSendActiveEmail(web::Context& c) {
  auto in = Bind<model::request::SendActiveEmail>(c, {From::kBody, OnBadInput::kKeep, false});
  if (!in) return in.answer();
  if (utils::Error err = service::ResendActivation(Language(c), in->Email, c.ClientIP())) return err;
  return Ok();
}

// A body that does not bind is refused, and logged as every account form logs it.
template <class T>
Result<T> BindAccountForm(web::Context& c) {
  auto in = Bind<T>(c, {From::kBody, OnBadInput::kParamError, false});
  if (!in) LogError("ActiveEmail param_error");
  return in;
}

Answer ActiveEmail(web::Context& c) {
  auto in = BindAccountForm<model::request::ActiveEmail>(c);
  if (!in) return in.answer();
  model::User user;
  if (utils::Error err = service::ActivateWithCode(in->Email, in->VerifyCode, user)) return err;
  Publish(c, event::PassportRegisterActive{}, user);
  return Ok();
}

Answer SendFindPasswordEmail(web::Context& c) {
  auto in = BindAccountForm<model::request::SendFindPasswordEmail>(c);
  if (!in) return in.answer();
  if (utils::Error err = service::SendRecoveryMail(Language(c), in->Email, c.ClientIP())) return err;
  return Answer::Success("SendMailOkPleaseCheck");
}

Answer ResetPassword(web::Context& c) {
  auto in = BindAccountForm<model::request::ChangePasswordByEmail>(c);
  if (!in) return in.answer();
  if (utils::Error err = service::ResetPasswordWithCode(in->Email, in->Password, in->VerifyCode)) return err;
  return Ok();
}

}  // namespace

std::vector<NamedHandler> RegistrationHandlers() {
  return {
      {"passportApi.CheckEmailExist", CheckEmailExist},
      {"passportApi.CheckUsernameExist", CheckUsernameExist},
      {"passportApi.SendEmailVCode", SendEmailVCode},
      {"passportApi.Register", Register},
      {"passportApi.ReSendActiveEmail", ReSendActiveEmail},
      {"passportApi.ActiveEmail", ActiveEmail},
      {"passportApi.SendFindPasswordEmail", SendFindPasswordEmail},
      {"passportApi.ResetPassword", ResetPassword},
  };
}

}  // namespace morvane::api
