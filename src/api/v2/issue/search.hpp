#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// searchApi: the search box's proposals of projects, users, issues and documents.
std::vector<NamedHandler> SearchHandlers();

}  // namespace morvane::api
