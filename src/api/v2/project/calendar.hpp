#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// calendarApi: a project's issues by the day they start, and the user's
// calendar setting; the daily meeting and reminder routes, which refuse.
std::vector<NamedHandler> CalendarHandlers();
// timelineApi: a project's issues grouped along time, and the user's setting.
std::vector<NamedHandler> TimelineHandlers();

}  // namespace morvane::api
