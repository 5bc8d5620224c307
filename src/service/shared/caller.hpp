#pragma once

// Who a piece of domain logic works for. Handlers, rule actions, the
// assistant's tools and the protocol server all call the services with one of
// these, never with a request: the signed-in user, the project the request was
// checked for, the language of texts that the service writes, and whether the
// caller passed by a global right (then lists that name no project are not
// limited to the caller's own projects).

#include <cstdint>
#include <string>

namespace morvane::service {

struct Caller {
  std::uint64_t user_id = 0;     // the acting user, 0 when none
  std::uint64_t project_id = 0;  // the request's checked project, 0 when it names none
  std::string language = "en";
  bool unrestricted = false;
};

}  // namespace morvane::service
