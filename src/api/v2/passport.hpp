#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// passportApi's captcha, basic settings and sign-in; validatorApi.TestI18n.
std::vector<NamedHandler> PassportHandlers();

}  // namespace morvane::api
