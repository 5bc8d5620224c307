#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// userApi's own issue lists (assigned to the user, all or unfinished; those
// the user assists on; those the user follows) and the user's joined projects
// and organisations.
std::vector<NamedHandler> UserIssueListHandlers();

}  // namespace morvane::api
