#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's settings, company data, cache and storage profiles.
std::vector<NamedHandler> AdminSettingHandlers();

}  // namespace morvane::api
