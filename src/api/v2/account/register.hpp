#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// passportApi's public account routes: the existence checks, the registration code and the self-registration, the activation and the password recovery.
std::vector<NamedHandler> RegistrationHandlers();

}  // namespace morvane::api
