#pragma once

// The caller that a request hands to the services (service/shared/caller.hpp): its
// signed-in user, the project its permission step checked, its language, and
// whether it passed by the global right to manage projects.

#include "service/shared/caller.hpp"

namespace web {
class Context;
}

namespace morvane::request {

service::Caller CallerOf(web::Context& c);

}  // namespace morvane::request
