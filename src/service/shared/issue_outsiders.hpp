#pragma once

// The follows and assistant places of people who may no longer see an issue.
// A follow or an assistant place shows its issue to its user (the personal
// lists, the notification mail); when the issue moves to another project, or
// the user leaves the issue's project, the row goes with that access. Someone
// who sees every project (the global right to manage projects) keeps them.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"

namespace morvane::service {

// Which rows are looked at: those of the listed issues, or those of the
// listed users (in one project, or in every project when `project_id` is 0).
// A row counts as an outsider's when its user holds no role in its issue's
// project, as the caller's transaction sees the memberships.
struct OutsiderScope {
  std::vector<std::uint64_t> issue_ids;
  std::uint64_t project_id = 0;
  std::vector<std::uint64_t> user_ids;
  bool assistants = true;  // the assistant places too, not only the follows
};

// The tables of the caller's transaction together with those that
// DropOutsiderRows writes (for the invalidation of their read caches).
std::vector<std::string> WithOutsiderTables(std::initializer_list<std::string_view> tables);

// Within the caller's transaction: removes the outsiders' follow rows and
// their assistant rows together with their places in the issues'
// "assistants_id_arr". `changed` receives the issues whose assistants changed
// (DropAssistantCaches after the commit).
orm::Error DropOutsiderRows(orm::Session& s, const OutsiderScope& scope, std::vector<std::uint64_t>& changed);

// Drops the cached assistant lists of the issues (after the commit).
void DropAssistantCaches(const std::vector<std::uint64_t>& issue_ids);

}  // namespace morvane::service
