#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// userApi's own record of the signed-in user, the avatar and profile changes,
// the password change and the sign-out.
std::vector<NamedHandler> UserMeHandlers();

}  // namespace morvane::api
