// projectTriggerLogApi and projectAutorunLogApi: the logs of a project's
// trigger runs and scheduled-job runs, one set of handlers for both. Rows
// named by id are loaded through the kit, so they lie in the request's
// project; the deletion of a trigger's or job's rows takes only this
// project's.

#include "api/v2/automation/run_log.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "records/request/workflow.hpp"
#include "records/response/project.hpp"
#include "service/automation/rule_log.hpp"

namespace morvane::api {
namespace {
namespace run_log {

struct TriggerLogs {
  using Log = model::ProjectTriggerLog;
  using Query = model::ProjectTriggerLogQuery;
  using Page = response::ProjectTriggerLogs;
  static constexpr std::string_view kOwner = "trigger_id";
  static std::vector<Log> Read(std::uint64_t project, const service::LogPage& page, const Query& q, std::int64_t& total) {
    return service::GetTriggerLogs(project, page, q.TriggerID, q.Status, q.Timeout, total);
  }
};

struct JobLogs {
  using Log = model::ProjectAutorunLog;
  using Query = model::ProjectAutorunLogQuery;
  using Page = response::ProjectAutorunLogs;
  static constexpr std::string_view kOwner = "autorun_id";
  static std::vector<Log> Read(std::uint64_t project, const service::LogPage& page, const Query& q, std::int64_t& total) {
    return service::GetAutorunLogs(project, page, q.AutorunID, q.Status, q.Timeout, total);
  }
};

template <class Of>
Answer Gets(web::Context& c) {
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  auto query = Bind<typename Of::Query>(c, {From::kQuery, OnBadInput::kParamError});
  if (!query) return query.answer();
  // The column is named by "order", the direction by "sort".
  service::LogPage page{query->Page, query->PageSize, query->Order, query->Sort};
  if (!service::IsLogOrder(Of::Log::Meta(), page.order, page.sort)) return ParamError();
  typename Of::Page logs;
  logs.List = Of::Read(project->ID, page, *query, logs.Total);
  return OkWith(std::move(logs));
}

template <class Of>
Answer BatchDelete(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  Result<Ids> ids = BodyIds(c);
  if (!ids) return ids.answer();
  if (ids->empty()) return ParamError();
  auto logs = LoadAll<typename Of::Log>(c, *ids);
  if (!logs) return logs.answer();
  if (utils::Error err = service::DeleteRunLogs<typename Of::Log>(*project, *ids)) return BareError(err.message());
  return PlainOk();
}

template <class Of>
Answer DeleteByAutorun(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  Result<std::uint64_t> owner = PathId(c, Of::kOwner);
  if (!owner) return owner.answer();
  std::int64_t deleted = 0;
  if (utils::Error err = service::DeleteRunLogsOf<typename Of::Log>(*project, *owner, deleted)) return BareError(err.message());
  // Nothing of the project was there to delete: not a success.
  if (deleted == 0) return NotFound();
  return PlainOk();
}

}  // namespace run_log
}  // namespace

std::vector<NamedHandler> RunLogHandlers() {
  using run_log::JobLogs;
  using run_log::TriggerLogs;
  return {
      {"projectTriggerLogApi.Gets", run_log::Gets<TriggerLogs>},
      {"projectTriggerLogApi.BatchDelete", run_log::BatchDelete<TriggerLogs>},
      {"projectTriggerLogApi.DeleteByAutorun", run_log::DeleteByAutorun<TriggerLogs>},
      {"projectAutorunLogApi.Gets", run_log::Gets<JobLogs>},
      {"projectAutorunLogApi.BatchDelete", run_log::BatchDelete<JobLogs>},
      {"projectAutorunLogApi.DeleteByAutorun", run_log::DeleteByAutorun<JobLogs>},
  };
}

}  // namespace morvane::api
