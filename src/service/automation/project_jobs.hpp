#pragma once

// A project's scheduled jobs: their records, their run logs, and their runs.
//
// A job's schedule is its kind ("schedule": 1 once, 2 daily, 3 weekly, 4
// monthly) and its schedule text ("start_time"), read in the zone of the
// setting "date_timezone" (the scheduler's):
//   1: "2024-03-09 07:04:05", the moment of its one run;
//   2: "07:04:05", the time of every day;
//   3: "1 07:04:05", the weekday (0 or 7 Sunday, 1 Monday, ... 6) and time;
//   4: "15 07:04:05", the day of the month and time.
// For the repeating kinds a full date-time also serves (its weekday, day and
// time): a job created with a start moment keeps that moment whatever its kind. A job runs while it is enabled ("enable" 1) and its deadline
// ("end_time", Unix seconds, 0 for none) has not passed.
//
// A job's action is a JSON object naming one of the rule actions and its
// arguments, {"type": "HttpRequest", "params": {...}}; it runs as the user who
// last changed the job, inside the job's project and as far as that user's
// project keys go, with the limits of the rule actions (outside requests only
// to public addresses unless the configuration allows others). A run that
// cannot run its action (an unknown type, a text that is no such object) is
// logged as failed. Each run writes one log row and the job's run status
// (3 succeeded, 5 failed) and last error.
//
// Every server on the database schedules every job; a change made on one
// server is rescheduled there at once and on the others through the change
// feed. Before a run the servers claim it (job_claim.hpp), so each due moment
// runs once.

#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "global/cron.hpp"
#include "records/report_workflow.hpp"
#include "records/response/project.hpp"
#include "service/shared/error.hpp"

namespace date {
class time_zone;
}

namespace morvane::service {

// Run statuses of jobs and their log rows.
inline constexpr std::uint64_t kJobRunning = 2;
inline constexpr std::uint64_t kJobSucceeded = 3;
inline constexpr std::uint64_t kJobFailed = 5;

// ---- the schedule

// The zone in which schedules are read: the scheduler's, else that of the
// setting "date_timezone" ("Asia/Shanghai" without it); null is universal time.
const date::time_zone* JobZone();

// A moment (Unix seconds) as the schedule text of a one-time job in the zone,
// "YYYY-MM-DD hh:mm:ss" (which serves every kind); "" for the moment 0.
std::string JobDateTimeText(std::int64_t moment, const date::time_zone* zone);

// The written columns ("schedule", "start_time") of the posted schedule keys
// of a change ("schedule", "schedule_only_one_time", "schedule_daily_time",
// "schedule_weekly_day", "schedule_weekly_time", "schedule_monthly_day",
// "schedule_monthly_time"): the kind posted, or the one that the posted keys
// name, with what the keys leave out taken from the job's present schedule.
// Nothing when no key concerns the schedule; "ParamError" naming the key for
// a value that does not read, keys of several kinds without "schedule", or a
// schedule that the job's present one cannot complete.
Error JobScheduleChange(const model::ProjectAutorun& job, const boost::json::object& posted,
                        const date::time_zone* zone, boost::json::object& columns);

// When the job runs: null when it never does (disabled, no schedule, a text
// that does not read).
std::unique_ptr<CronSchedule> JobSchedule(const model::ProjectAutorun& job, const date::time_zone* zone);

// ---- the records

// The project's jobs, highest order weight first.
Error ListProjectJobs(std::uint64_t project_id, std::vector<model::ProjectAutorun>& out);
// Inserts the job; `job` receives its id and times. The job is scheduled.
Error AddProjectJob(model::ProjectAutorun& job);
// Writes the columns (JSON keys of the job) and reschedules the job.
Error UpdateProjectJob(const model::ProjectAutorun& job, const boost::json::object& columns);
// Deletes the jobs, all of the project, and their run logs, in one transaction.
Error DeleteProjectJobs(std::uint64_t project_id, const std::vector<std::uint64_t>& ids);

// The job as answered: its date texts and "update_user", the formatted user
// of its modifier (an empty object when it has none or it cannot be read).
response::ProjectAutorun FormatJob(const model::ProjectAutorun& job);

// ---- the runs

// Schedules every job of the database on a scheduler of its own and starts
// it. Later calls do nothing until StopProjectJobs.
Error StartProjectJobs();
// Stops the scheduler and waits for the runs that have started.
void StopProjectJobs();
bool ProjectJobsRunning();

// The job's schedule read again here and told to the other servers (the
// writes above do so).
void ProjectJobChanged(std::uint64_t job_id);

// Registers with the change feed: another server's notice reschedules the job
// here; a resync reschedules every job. Called once before StartChangeFeed;
// later calls do nothing.
void WatchProjectJobChanges();

// Runs the job as its due moment's run: claims it, runs its action, writes
// its log row and run status. False when another server claimed the moment
// or the job no longer runs then (tests; the scheduler calls it).
bool RunProjectJob(std::uint64_t job_id, std::int64_t due);

}  // namespace morvane::service
