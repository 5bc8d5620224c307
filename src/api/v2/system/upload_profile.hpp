#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// uploadApi's storage profile: read for direct uploads, changed by a holder of
// the right to manage the system.
std::vector<NamedHandler> UploadProfileHandlers();

}  // namespace morvane::api
