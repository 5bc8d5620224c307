#pragma once

// The notification and webhook families of the event dispatch. The
// notification family turns the three single-issue events into the data of an
// issue notification and hands it to the mail notification service; it also
// answers the three account events with a line on standard output. The
// webhook family answers the account events and issue creation and delivers
// nothing.

#include <cstdint>
#include <string>

#include "event/event.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"

namespace morvane::event {

// The address of an issue's page: base address "/p/" org path "/" key
// "/issues/detail/" id.
std::string IssueLink(const model::Project& project, std::uint64_t issue_id);

}  // namespace morvane::event
