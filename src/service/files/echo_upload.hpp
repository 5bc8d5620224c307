#pragma once

// The demonstration and echo routes, with which a client developer tries the
// answer conventions without signing in, are open only in the "dev" and
// "test" environments. Their upload is kept in a folder of the system's
// temporary space, never inside the folders the server serves.

#include <string>
#include <string_view>

#include "service/shared/error.hpp"

namespace morvane::service {

// Whether the system environment is "dev" or "test".
bool DemoRoutesOpen();

// Replaces the one kept upload with the content; the name it is kept under
// (no path) in `name`.
Error SaveEchoUpload(std::string_view content, std::string& name);

}  // namespace morvane::service
