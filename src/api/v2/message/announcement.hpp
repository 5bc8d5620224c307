#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// announcementApi: announcements by state and page by page for every
// signed-in user; their creation, change and deletion for administrators.
std::vector<NamedHandler> AnnouncementHandlers();

}  // namespace morvane::api
