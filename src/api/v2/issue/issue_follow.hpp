#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// userApi's follows: the signed-in user follows and stops following issues,
// one at a time or several at once.
std::vector<NamedHandler> IssueFollowHandlers();

}  // namespace morvane::api
