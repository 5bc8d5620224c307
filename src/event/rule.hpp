#pragma once

// The rule family of the event dispatch: for every event, the event loop runs
// the flow of each enabled trigger of the publishing request's project that
// lists the event, as the user who made the change and about the event's own
// issue. Rules that set each other off (on the publishing thread) are cut
// after kRuleDepthLimit nested loops.

#include <cstdint>
#include <string_view>

#include "event/event.hpp"

namespace morvane::event {

inline constexpr int kRuleDepthLimit = 5;

// The issue an event is about: the snapshot's current issue, else the issue
// named by the payload; 0 for events without one.
std::uint64_t EventIssueID(const RequestSnapshot& snapshot, const Payload& payload);

// Runs the triggers of the project that list the event; true when the project
// has a rule with an enabled trigger.
bool EventLoop(const RequestSnapshot& snapshot, const Payload& payload, std::uint64_t project_id,
               std::string_view event);

// The rule family's operation for every event (RuleFamily() answers with it
// unless a test replaced it).
NamedOperation RuleEventLoopOperation();

}  // namespace morvane::event
