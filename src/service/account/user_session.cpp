#include "service/account/user_session.hpp"

#include "dao/user.hpp"

namespace morvane::service {

Error RestartSessions(const model::User& user, RenewedJwt& out) {
  out = RenewedJwt{};
  if (Error err = SignJwt(user, out.token, out.expires_at)) return err;
  if (Error err = JWT::FromConfig().ParseToken(out.token, out.claims)) return err;
  const std::int64_t issued_at = out.claims.NotBefore + kNotBeforeLeeway;
  return dao::GetUserMainDao().UpdateByMap(user.ID, {{std::string(model::User::Col::Jwt), out.token},
                                                     {std::string(model::User::Col::LogoutAt), issued_at}});
}

}  // namespace morvane::service
