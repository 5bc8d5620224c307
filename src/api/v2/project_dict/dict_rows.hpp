#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// The small dictionaries of a project: labels (projectLabelApi), label
// categories (projectCategoryLabelApi), modules (projectModuleApi),
// milestones (projectMilestoneApi) and versions (versionApi): list, read,
// name check, add, change, delete and reorder.
std::vector<NamedHandler> ProjectDictRowHandlers();

}  // namespace morvane::api
