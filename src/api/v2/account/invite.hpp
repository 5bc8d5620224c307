#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// inviteApi: sending, reading, withdrawing and registering through invitations.
std::vector<NamedHandler> InviteHandlers();

}  // namespace morvane::api
