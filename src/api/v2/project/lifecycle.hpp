#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// projectApi: archiving, recovering and cloning a project, its options and
// issue counts, and the tests of a taken project key or name.
std::vector<NamedHandler> ProjectLifecycleHandlers();
// adminApi: every project of the installation: the list, one project, the
// key and name tests, creation, change, deletion, clone, archive and recovery.
std::vector<NamedHandler> AdminProjectHandlers();

}  // namespace morvane::api
