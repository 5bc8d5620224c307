// projectStatusFlow: the status-flow diagram of an issue type in the request's
// project. The first read of a type stores its default diagram; a save
// replaces the diagram whole and names only the issue type, the statuses and
// the posted nodes that exist. Under a strict status flow, issues move along
// the edges of the diagram as it is stored.

#include "api/v2/project/status_flow.hpp"

#include "records/request/workflow.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/status_flow.hpp"

namespace morvane::api {
namespace project_status_flow {

// The path's "issue_type_key": "ParamError" when it is empty, "DataNotFound"
// when no issue type has it.
Result<std::string> FlowTypeKey(const web::Context& c) {
  std::string key(c.Param("issue_type_key"));
  if (key.empty()) return ParamError();
  if (!service::DictLookup<&response::DictMap::IssueTypes>(key)) return NotFound();
  return key;
}

Answer FlowGet(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  Result<std::string> key = FlowTypeKey(c);
  if (!key) return key.answer();
  response::ProjectStatusFlow flow;
  if (utils::Error err = service::ReadProjectStatusFlow(*project, *key, Language(c), flow)) return err;
  return OkWith(std::move(flow));
}

Answer FlowPut(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  Result<std::string> key = FlowTypeKey(c);
  if (!key) return key.answer();
  auto in = Bind<model::ProjectStateFlow>(c);
  if (!in) return in.answer();
  if (utils::Error err = service::SaveProjectStatusFlow(*project, *key, in->Nodes.value_or(std::vector<model::StateFlowNode>{}),
                                                        in->Edges.value_or(std::vector<model::ProjectStateFlowConnector>{}))) {
    return err;
  }
  return Ok();
}

Answer FlowStatus(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  Result<std::string> key = FlowTypeKey(c);
  if (!key) return key.answer();
  std::string status(c.Param("status_key"));
  if (!status.empty() && status.front() == '/') status.erase(0, 1);
  return OkWith(service::GetProjectIssueTypeStatus(*project, *key, status));
}

}  // namespace project_status_flow

std::vector<NamedHandler> ProjectStatusFlowHandlers() {
  using namespace project_status_flow;
  return {
      {"projectStatusFlow.Get", FlowGet},
      {"projectStatusFlow.Put", FlowPut},
      {"projectStatusFlow.GetStatus", FlowStatus},
  };
}

}  // namespace morvane::api
