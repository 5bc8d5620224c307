#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// Project templates and their display categories, from the signed-in side
// (projectTemplateApi, projectTemplateDisplayCategoryApi) and the
// administration area (adminApi): one handler per behaviour, bound under each
// id that has it; and the settings kept on the template row (administration).
std::vector<NamedHandler> TemplateHandlers();

}  // namespace morvane::api
