#pragma once

// The near caches of the servers that share one database kept in step: a
// write this server makes to a table whose copies decide what a request may
// do (the user rows that tokens name, role memberships and keys, projects and
// their options, follows) is told to the other servers through the change
// feed, and each drops its copies read from the table when the notice comes,
// within a poll of the feed rather than at the end of the copies' lifetime.

#include <string_view>

namespace morvane::service {

// A write to the table given as the subject.
inline constexpr std::string_view kTopicNearTable = "near_table";

// Registers the notice's writer and its handler; call before StartChangeFeed.
// Repeated calls do nothing.
void ShareNearCacheDrops();

// Whether a write to the table is told to the other servers.
bool SharesNearDrops(std::string_view table);

}  // namespace morvane::service
