#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// dictApi's users: the list, one user, and the account add and change of the
// user administrators.
std::vector<NamedHandler> DictUserHandlers();

}  // namespace morvane::api
