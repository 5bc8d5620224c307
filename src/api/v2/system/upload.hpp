#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// uploadApi's uploads: a signed-in user's file stored as an attachment,
// answered in the envelope or in the form of the browser's upload widget.
std::vector<NamedHandler> UploadHandlers();

}  // namespace morvane::api
