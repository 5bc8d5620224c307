#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// projectStatusFlow: a project's status-flow diagram of an issue type (read,
// made on first use, saved) and the statuses an issue may move to.
std::vector<NamedHandler> ProjectStatusFlowHandlers();

}  // namespace morvane::api
