#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// scrumApi: the backlog, the closed list and a sprint's issues; moving an
// issue into one of them, and their manual orders.
std::vector<NamedHandler> ScrumHandlers();

}  // namespace morvane::api
