#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// messageApi and pluginApi: user messages across inboxes. Everyone reaches
// their own messages; other users' messages, and publishing to other users,
// need the administrator's key of the system.
std::vector<NamedHandler> MessageHandlers();

}  // namespace morvane::api
