// projectAutorunApi: a project's scheduled jobs. Every job a request names is
// loaded through the kit, so it lies in the request's project (one of another
// project answers as a missing one). A job's schedule is kept in its own
// columns, and a change reschedules it on every server at once
// (service/automation/project_jobs.hpp).

#include "api/v2/automation/job.hpp"

#include <string>
#include <utility>

#include "records/request/workflow.hpp"
#include "records/response/project.hpp"
#include "service/automation/project_jobs.hpp"
#include "service/automation/rule_log.hpp"

namespace morvane::api {
namespace {
namespace job {

// The keys of a change that name the schedule, written as its columns instead.
constexpr std::string_view kScheduleKeys[] = {"schedule",
                                              "schedule_only_one_time",
                                              "schedule_daily_time",
                                              "schedule_weekly_day",
                                              "schedule_weekly_time",
                                              "schedule_monthly_day",
                                              "schedule_monthly_time"};

Answer WriteFailed(const utils::Error& err, std::source_location where = std::source_location::current()) {
  if (err.key() == "ParamError") return err;
  // Another refusal shows its text, or its key, in the server error's message.
  if (!err.key().empty()) return ServerErrorWithMsg(err.message().empty() ? err.key() : err.message());
  return Failed(err, Cause::kInMessage, where);
}

Answer Gets(web::Context& c) {
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  std::vector<model::ProjectAutorun> jobs;
  if (service::ListProjectJobs(project->ID, jobs)) jobs.clear();
  return OkWith(std::move(jobs));
}

Answer Add(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::ProjectAutorunAdd>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  if (in->ProjectID != *project) return Refusal("AuthInvalid");
  if (in->Schedule > 4) return ParamError("schedule is no schedule kind (1 to 4)");

  model::ProjectAutorun added;
  added.ProjectID = *project;
  added.Name = in->Name;
  added.Enable = in->Enable;
  added.Schedule = in->Schedule;
  // The moment posted as Unix seconds, kept as its date-time: the job's one
  // run, or the first of a repeating kind (its time, weekday or day).
  added.StartTime = service::JobDateTimeText(static_cast<std::int64_t>(in->StartTime), service::JobZone());
  added.EndTime = in->EndTime;
  added.IsRepeat = in->IsRepeat;
  added.Timeout = in->Timeout;
  added.Action = in->Action;
  added.Description = in->Description;
  added.CreateById = UserId(c);
  added.ModifierId = UserId(c);
  if (utils::Error err = service::AddProjectJob(added)) return WriteFailed(err);
  return OkWith(std::move(added));
}

Answer Get(web::Context& c) {
  // A job that is not there, or not the project's, is a server error.
  auto found = Load<model::ProjectAutorun>(c, PathId(c), Refusal("ServerError"));
  if (!found) return found.answer();
  return OkWith(service::FormatJob(*found));
}

Answer Update(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto changes = Changes<model::ProjectAutorunUpdate>(c);
  if (!changes) return changes.answer();
  if (changes->empty()) return OkWithValue(boost::json::object());

  auto stored = Load<model::ProjectAutorun>(c, *id, ServerErrorWithMsg("record not found"));
  if (!stored) return stored.answer();
  if (const boost::json::value* posted = changes->if_contains("project_id")) {
    if (PostedNumber(*posted) != *project) return Refusal("AuthInvalid");
  }
  // The schedule's keys become its kind and text; the other keys are columns.
  boost::json::object columns = *changes;
  for (std::string_view key : kScheduleKeys) columns.erase(key);
  if (utils::Error err = service::JobScheduleChange(*stored, *changes, service::JobZone(), columns)) return err;
  columns["modifier_id"] = UserId(c);
  if (utils::Error err = service::UpdateProjectJob(*stored, columns)) return WriteFailed(err);

  boost::json::object answer = *changes;
  for (const auto& [key, value] : columns) answer[key] = value;
  answer["id"] = stored->ID;
  return OkWithValue(std::move(answer));
}

Answer Delete(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  // "3,abc" is refused whole, as is a list with a job of another project.
  auto jobs = LoadPathList<model::ProjectAutorun>(c);
  if (!jobs) return jobs.answer();
  std::vector<std::uint64_t> ids;
  for (const auto& job : *jobs) ids.push_back(job.ID);
  if (utils::Error err = service::DeleteProjectJobs(*project, ids)) return BareError(err.message());
  return Ok();
}

}  // namespace job
}  // namespace

std::vector<NamedHandler> JobHandlers() {
  return {
      {"projectAutorunApi.Gets", job::Gets},
      {"projectAutorunApi.Add", job::Add},
      {"projectAutorunApi.Get", job::Get},
      {"projectAutorunApi.Update", job::Update},
      {"projectAutorunApi.Delete", job::Delete},
  };
}

}  // namespace morvane::api
