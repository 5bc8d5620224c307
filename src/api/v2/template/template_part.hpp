#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// The modules, labels, label categories and roles of a project template,
// from the signed-in side (projectTemplateApi) and the administration area
// (adminApi): lists, additions, changes, deletions and (administration)
// drags within a template's list.
std::vector<NamedHandler> TemplatePartHandlers();

}  // namespace morvane::api
