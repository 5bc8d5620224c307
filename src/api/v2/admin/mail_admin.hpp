#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's mail: the notification scheme and its templates, the test mail, the free mail and the
// mail queue.
std::vector<NamedHandler> MailAdminHandlers();

}  // namespace morvane::api
