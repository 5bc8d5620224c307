#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// projectMemberApi: a project's members with their roles, the users who could
// still join, and adding members, replacing a member's roles and removing one.
std::vector<NamedHandler> ProjectMemberHandlers();

}  // namespace morvane::api
