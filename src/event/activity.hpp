#pragma once

// The activity family: turns published changes of issues, projects and the
// records of a project into activity rows (table main_activity), with the
// change list of an update as JSON in the row's detail.

#include <cstddef>
#include <string>
#include <string_view>

#include "event/event.hpp"
#include "service/activity/activity_detail.hpp"

namespace morvane::event {

// Column widths of the activity row, in characters (code points), and the
// byte size of its detail column.
inline constexpr std::size_t kActivityTitleWidth = 128;
inline constexpr std::size_t kActivityModuleWidth = 32;
inline constexpr std::size_t kActivityDetailBytes = 65535;

// The change list as JSON that fits the detail column: when it is larger, the
// longest entry texts are shortened, each ending in "…", until it fits; as a
// last resort trailing details are dropped and a final "…" detail marks the cut.
std::string FitActivityDetail(service::ActivityDetails details, std::size_t limit = kActivityDetailBytes);

}  // namespace morvane::event
