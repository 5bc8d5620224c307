#pragma once

#include <string_view>

namespace morvane {

// The version shown by the banner, the "version" command and the protocol server.
inline constexpr std::string_view kVersion = "4.0.17";

}  // namespace morvane
