#include "api/v2/dict/dict.hpp"
#include "api/v2/issue/issue.hpp"
#include "api/v2/passport.hpp"
#include "router/router.hpp"

namespace morvane::router {

namespace {

void Bind(const std::vector<api::NamedHandler>& handlers) {
  for (const auto& h : handlers) BindHandler(h.id, h.fn);
}

}  // namespace

// Each handler area adds the call that binds its ids here.
void BindAllHandlers() {
  Bind(api::PassportHandlers());
  Bind(api::DictReadHandlers());
  Bind(api::IssueHandlers());
}

}  // namespace morvane::router
