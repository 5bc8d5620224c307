#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// notifyDataApi: a project's notification scheme (its events, the recipient kinds of one event, an event's
// templates).
std::vector<NamedHandler> NotifyDataHandlers();

}  // namespace morvane::api
