#include "service/account/login.hpp"

#include "dao/user.hpp"
#include "global/logger.hpp"
#include "service/account/login_limit.hpp"
#include "service/account/jwt.hpp"
#include "service/account/password.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

// The one place where these operations turn a message key into text.
Error Translated(std::string_view key, std::string_view language) {
  std::string text = utils::Translate2(key, language);
  return Error(text.empty() ? std::string(key) : text);
}

}  // namespace

Error CheckLogin(LoginColumn column, std::string_view text, std::string_view password, std::string_view language,
                 std::string_view address, model::User& out) {
  out = model::User{};
  const bool by_email = column == LoginColumn::kEmail;
  if (LoginBlocked(address)) return Translated("PasswordError", language);
  model::User user;
  if (!text.empty() && text.size() <= kMaxLoginNameBytes) {
    auto dao = dao::GetUserMainDao();
    orm::Error err = by_email ? dao.GetFromEmail(std::string(text), user) : dao.GetFromUsername(std::string(text), user);
    if (err && !err.IsNotFound()) return Translated(by_email ? "EmailNotExist" : "UsernameNotExist", language);
    // The open-API user never signs in with a password, also not through a
    // name that the column's collation folds to "api".
    if (err || user.Username == kApiUsername) user = model::User{};
  }
  // An unknown user's empty hash costs one scrypt run like any other check.
  PasswordCheck check = CheckPassword(password, user.ID != 0 ? std::string_view(user.Password) : std::string_view());
  if (!check.match || user.ID == 0) {
    RecordLoginFailure(address);
    return Translated("PasswordError", language);
  }
  ClearLoginFailures(address);
  if (check.outdated) {
    std::string salted;
    if (!GeneratePassword(password, salted)) {
      if (orm::Error err = dao::GetUserMainDao().UpdateByMap(user.ID, {{"password", salted}}); !err)
        user.Password = salted;
      else if (auto logger = GlobalLogger)
        logger->Error("rewrite password hash failed:" + err.message(), {{"user_id", user.ID}});
    }
  }
  out = std::move(user);
  return {};
}

}  // namespace morvane::service
