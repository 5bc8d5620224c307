#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// settingApi: the settings of a module (secrets empty), the installed
// language, the attachment extensions, the project permission names and the
// time-zone list.
std::vector<NamedHandler> PublicSettingHandlers();

}  // namespace morvane::api
