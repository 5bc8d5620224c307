#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// userApi's inbox: the signed-in user's messages page by page, one message
// (which marks it read), the unread count, and the read marks.
std::vector<NamedHandler> UserInboxHandlers();

}  // namespace morvane::api
