#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// orgApi: the organisations with the projects and people the caller may see,
// the tests of a taken path or name, and creating, changing and deleting one.
std::vector<NamedHandler> OrgHandlers();

}  // namespace morvane::api
