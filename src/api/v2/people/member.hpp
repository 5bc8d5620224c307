#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// memberApi: the people a user shares projects with, one person with their
// projects, activity, assigned and followed issues and comments; and
// activitiesApi: the activity stream of the caller's projects.
std::vector<NamedHandler> PeopleHandlers();

}  // namespace morvane::api
