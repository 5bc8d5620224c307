#pragma once

// The scheduled jobs: shortly before midnight a statistics row per project
// that is not archived and per sprint (the issue counts of the day), and every
// five minutes a check of the configured SMTP server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/report_workflow.hpp"
#include "records/response/account.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// The four issue counts of a project or sprint: all its issues, those in a
// done status, those in an undone status, and the undone ones whose planned
// due date-time lies before the current day (the delay count).
struct IssueCounts {
  std::uint64_t Count = 0;
  std::uint64_t DoneCount = 0;
  std::uint64_t UnDoneCount = 0;
  std::uint64_t DelayCount = 0;
};
IssueCounts CountProjectIssues(std::uint64_t project_id, std::int64_t now);
IssueCounts CountSprintIssues(std::uint64_t sprint_id, std::int64_t now);

// The day of `now` as year-month-day in the zone named by the setting
// "date_timezone" (read afresh; empty is universal time); a name the zone
// database does not know falls back to the scheduler's zone.
std::string StatisticDay(std::int64_t now);

// One row per project that is not archived (per sprint) for the day of `now`
// (the current time when absent), every count written, zeros too; a second
// run on the same day updates that day's rows. The error when the projects
// (sprints) cannot be read; nothing is written then.
utils::Error CalcProjectDayStatistic(std::vector<model::ProjectDayStatistic>& out,
                                     std::optional<std::int64_t> now = std::nullopt);
utils::Error CalcSprintDayStatistic(std::vector<model::ProjectSprintDayStatistic>& out,
                                    std::optional<std::int64_t> now = std::nullopt);

// Tries the SMTP server of the "mail" settings and writes the outcome to
// standard output.
void CheckSmtpStatus();

// Registers the three jobs on the process-wide scheduler and starts it. Without
// a scheduler (its zone did not load) nothing runs and the error says so.
utils::Error StartJob();

}  // namespace morvane::service
