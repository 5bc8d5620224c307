/*
 * Recognises the open-API user from claims stored in the context; without claims the answer is
 * false.
 */
#include "request_context/open_auth.hpp"

#include "service/account/jwt.hpp"
#include "web/context.hpp"

namespace morvane::request {

bool OpenApiAuth::Check() const {
  const service::OpenAuthClaims* claims = ctx_.Get(kCtxOpenClaims);
  return claims && claims->Username == service::kApiUsername;
}

}  // namespace morvane::request
