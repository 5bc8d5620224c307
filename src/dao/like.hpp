#pragma once

// Patterns of LIKE conditions.

#include <string>
#include <string_view>

namespace morvane::dao {

// The LIKE pattern (with the default escape character, a backslash) of the
// texts that begin with `prefix`, whose "%", "_" and backslashes stand for
// themselves.
std::string LikePrefix(std::string_view prefix);

}  // namespace morvane::dao
