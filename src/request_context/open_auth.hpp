#pragma once

// The open-API caller of a request: the claims of an open-API token as the
// request's context holds them.

#include "service/account/open_auth.hpp"
#include "web/context_key.hpp"

namespace web {
class Context;
}

namespace morvane::request {

inline constexpr web::ContextKey<service::OpenAuthClaims> kCtxOpenClaims{"open_claims"};

// Whether the request context holds open-API claims of the user "api".
class OpenApiAuth {
 public:
  explicit OpenApiAuth(const web::Context& request) : ctx_(request) {}
  bool Check() const;

 private:
  const web::Context& ctx_;
};

}  // namespace morvane::request
