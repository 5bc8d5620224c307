#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// The project-role membership of adminApi: the tree of projects with their
// roles, a user's roles in one project, and the holders of one project role.
std::vector<NamedHandler> ProjectRoleMemberHandlers();

}  // namespace morvane::api
