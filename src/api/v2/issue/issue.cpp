// issueApi: the issue views of a project, one issue and its subtasks, the
// search box, and the writes of issues one at a time and in batches. Every
// issue a request names is loaded through the kit, so it lies in the project
// whose rights the request passed with.

#include "api/v2/issue/issue.hpp"

#include <boost/json/parse.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/request/issue.hpp"
#include "records/request/issue_query.hpp"
#include "records/request/planning.hpp"
#include "records/response/issue.hpp"
#include "service/issue/issue_create.hpp"
#include "service/issue/issue_delete.hpp"
#include "service/issue/issue_display.hpp"
#include "service/issue/issue_list.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_table.hpp"
#include "service/issue/issue_update.hpp"
#include "service/planning/gantt_order.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {

// A failure of the views' engine, answered with its own text when it has no
// answer of its own.
Answer EngineFailure(const utils::Error& err) {
  if (err.key().empty() && err.text().empty()) return response::FailWithMessage(err.message());
  return err;
}

// The issue as stored now; the empty record when there is none.
model::Issue Reread(web::Context& c, std::uint64_t id) {
  Result<model::Issue> issue = Load<model::Issue>(c, id);
  return issue ? std::move(*issue) : model::Issue{};
}

response::IssueInfo Formatted(web::Context& c, model::Issue issue) {
  return service::GetIssueFormat(CallerOf(c)).Format(std::move(issue));
}

// The displayed and hidden columns of the signed-in user in the project, from
// the project's option row that the view read when it read that project's.
template <class View>
void AddDisplayFields(const web::Context& c, std::uint64_t project_id, const service::IssueQuery& issues,
                      View& view) {
  service::DisplayFieldList shown, hidden;
  if (issues.Option && project_id != 0 && issues.Caller.project_id == project_id)
    service::GetDisplayFields(UserId(c), project_id, *issues.Option, shown, hidden);
  else
    service::GetDisplayFields(UserId(c), project_id, shown, hidden);
  view.DisplayFields = std::move(shown);
  view.HidedFields = std::move(hidden);
}

// A JSON text of the query decoded into a list of the view's records.
template <class T>
bool DecodeRaw(const web::Context& c, std::string_view key, std::optional<std::vector<T>>& out) {
  std::optional<std::string> raw = c.Query(key);
  if (!raw || raw->empty()) return true;
  std::vector<T> list;
  if (orm::json::Decode(*raw, list)) return false;
  out = std::move(list);
  return true;
}

// The issue views' engine for the request's project.
service::IssueQuery ViewsOf(web::Context& c, std::uint64_t project_id) {
  service::IssueQuery issues = service::GetIssueQuery(CallerOf(c));
  issues.ProjectId = project_id;
  issues.Caller.project_id = project_id;
  return issues;
}

// ---------------------------------------------------------------- reads

Answer Gets(web::Context& c) {
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  auto query = Bind<model::IssueQuery>(c, {From::kQuery});
  if (!query) return query.answer();
  if (!DecodeRaw(c, "filters_json_raw", query->FiltersJson)) return ParamError();
  if (!DecodeRaw(c, "orders_json_raw", query->OrdersJson)) return ParamError();

  service::IssueQuery issues = ViewsOf(c, project->ID);
  issues.QueryObj = std::move(*query);
  response::TableViewIssues view;
  if (utils::Error err = issues.GetsByTableViewFilter(view)) return EngineFailure(err);
  AddDisplayFields(c, project->ID, issues, view);
  return OkWith(std::move(view));
}

// The two tree views share their steps; `run` fills the answer's list.
template <class Query, class View, class Run>
Answer TreeView(web::Context& c, Query service::IssueQuery::*slot, Run run) {
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  auto query = Bind<Query>(c, {From::kQuery});
  if (!query) return query.answer();
  service::IssueQuery issues = ViewsOf(c, project->ID);
  const bool tree = query->IsTreeView == 1;
  issues.*slot = std::move(*query);
  if (!tree) return ParamError("queryObj.IsTreeView not 1");
  View view;
  if (utils::Error err = run(issues, view)) return EngineFailure(err);
  AddDisplayFields(c, project->ID, issues, view);
  return OkWith(std::move(view));
}

Answer GetsBySubtaskView(web::Context& c) {
  return TreeView<model::IssueSubtaskViewQuery, response::SubtaskViewIssues>(
      c, &service::IssueQuery::SubtaskViewQueryObj, [](service::IssueQuery& q, response::SubtaskViewIssues& view) {
        std::vector<response::IssueSubtaskTree> list;
        utils::Error err = q.GetsBySubtaskViewFilter(list);
        view.List = std::move(list);
        return err;
      });
}

Answer GetsByGroupView(web::Context& c) {
  return TreeView<model::IssueGroupViewQuery, response::GroupViewIssues>(
      c, &service::IssueQuery::GroupViewQueryObj, [](service::IssueQuery& q, response::GroupViewIssues& view) {
        std::vector<response::IssueGroup> list;
        utils::Error err = q.GetsByGroupViewFilter(list);
        view.List = std::move(list);
        return err;
      });
}

Answer Get(web::Context& c) {
  // Any failure to find the issue, a missing one included, is a server error.
  auto issue = Load<model::Issue>(c, PathId(c), Refusal("ServerError"));
  if (!issue) return issue.answer();
  // The context reads ahead from the row: what the issue lists, not more.
  // The row moves into the list and out again, where a braced list would
  // copy it twice.
  std::vector<model::Issue> rows;
  rows.push_back(std::move(*issue));
  const service::IssueFormat format = service::GetIssueFormatByResults(CallerOf(c), rows);
  return OkWith(format.Format(std::move(rows.front())));
}

Answer GetSubtask(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  // An issue that is not there has no subtasks: the list is empty.
  auto issue = Load<model::Issue>(c, *id);
  if (!issue) return OkWith(std::vector<response::IssueSubtaskTree>{});
  return OkWith(service::GetSubtask(CallerOf(c), *issue, 0));
}

// A query parameter that, when given, must be a decimal number.
bool OptionalId(const web::Context& c, std::string_view key, std::optional<std::uint64_t>& out) {
  std::string text = c.Query(key).value_or("");
  if (text.empty()) return true;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  out = ParseId(text);
  return true;
}

Answer Autocomplete(web::Context& c) {
  service::IssueAutocompleteQuery query;
  query.keyword = c.Query("keyword").value_or("");
  if (query.keyword.empty()) return OkWithValue(boost::json::array());
  query.type_key = c.Query("type_key").value_or("");
  if (!OptionalId(c, "module_id", query.module_id) || !OptionalId(c, "sprint_id", query.sprint_id) ||
      !OptionalId(c, "project_id", query.project_id))
    return ParamError();
  std::vector<response::IssueInfo> rows;
  if (utils::Error err = service::IssueAutocomplete(CallerOf(c), query, rows)) return err;
  return OkWith(std::move(rows));
}

// ---------------------------------------------------------------- writes

Answer Add(web::Context& c) {
  // A record that lacks what an issue needs gets the validation answer (ret
  // 104) before the engine is asked.
  auto in = Bind<model::IssueAdd>(c, {From::kEngine, OnBadInput::kInvalid});
  if (!in) return in.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  // An issue is created only in the request's project.
  if (static_cast<std::uint64_t>(in->ProjectId) != *project) return NoProjectPermission();
  model::Issue created;
  if (utils::Error err = service::IssueAdd(UserId(c), Language(c), *in, created)) return err;
  if (in->FromModule == "gantt") {
    model::GanttMoveTo move;
    move.ProjectID = in->ProjectId;
    move.ID = created.ID;
    move.TargetAboveID = in->TargetAboveID;
    move.TargetUnderID = in->TargetUnderID;
    move.TargetGroupId = 0;
    // The issue stays created when its placement fails; no event follows.
    if (utils::Error err = service::GetGanttLogic(CallerOf(c)).MoveTo(move)) return err;
  }
  Publish(c, event::IssueAdd{}, {.IssueId = created.ID, .Issue = created}, ScopeOf(created));
  return OkWith(Formatted(c, created));
}

Answer Update(web::Context& c) {
  auto issue = Load<model::Issue>(c, PathId(c));
  if (!issue) return issue.answer();
  auto posted = Changes<model::IssueUpdate>(c);
  if (!posted) return posted.answer();
  posted->erase("id");
  if (posted->empty()) return OkWith(Formatted(c, std::move(*issue)));

  model::Issue before;
  service::IssueChangeMap change = service::IssueChangeMapOf(*posted);
  if (utils::Error err = service::IssueUpdate(UserId(c), issue->ID, change, before)) return err;
  model::Issue after = Reread(c, issue->ID);
  Publish(c, event::IssueUpdate{},
          {.IssueId = before.ID, .RequestData = change, .UpdatePreIssue = before, .UpdatedIssue = after},
          ScopeOf(before));
  return OkWith(Formatted(c, std::move(after)));
}

// One change of a batch: the issue's id and the change set.
struct BatchChange {
  std::uint64_t id = 0;
  boost::json::object values;
};

Answer BatchUpdate(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  boost::system::error_code ec;
  boost::json::value body = boost::json::parse(c.Body(), ec);
  if (ec) return ParamError(ec.message());
  if (!body.is_array()) return ParamError("the body is not a list of objects");
  if (body.as_array().size() > kMaxListEntries) return ParamError("more than " + std::to_string(kMaxListEntries) + " entries");

  // Every change names an issue of the project, each issue once; one that
  // does not refuses the whole batch before anything is written.
  std::vector<BatchChange> changes;
  Ids ids;
  for (const auto& item : body.as_array()) {
    if (!item.is_object()) return ParamError("the body is not a list of objects");
    const boost::json::value* id_value = item.as_object().if_contains("id");
    if (!id_value) continue;
    const std::string id_text = utils::Interface2Str(*id_value);
    const std::uint64_t id = ParseId(id_text);
    if (id == 0 || std::to_string(id) != id_text) return ParamError("id: " + id_text.substr(0, 32));
    BatchChange change{id, item.as_object()};
    binding::KeepRecordKeys(binding::ShapeOf<model::IssueUpdate>(), change.values);
    change.values.erase("id");
    changes.push_back(std::move(change));
    ids.push_back(id);
  }
  Result<Ids> distinct = IdList(ids);
  if (!distinct) return distinct.answer();
  if (distinct->size() != ids.size()) return ParamError("an issue is named twice");
  auto issues = LoadAll<model::Issue>(c, *distinct, ParamError("id"));
  if (!issues) return issues.answer();

  event::IssueBatchUpdatePayload payload;
  for (BatchChange& item : changes) {
    service::IssueChangeMap change = service::IssueChangeMapOf(item.values);
    model::Issue before;
    if (service::IssueUpdate(UserId(c), item.id, change, before)) continue;
    change["id"] = item.id;
    payload.UpdateData.push_back(std::move(change));
    payload.IssueUpdateObjs.push_back(std::move(before));
  }
  std::vector<model::Issue> changed = payload.IssueUpdateObjs;
  Publish(c, event::IssueBatchUpdate{}, std::move(payload));
  return OkWith(std::move(changed));
}

Answer Delete(web::Context& c) {
  auto issue = Load<model::Issue>(c, PathId(c));
  if (!issue) return issue.answer();
  model::Issue deleted;
  if (utils::Error err = service::IssueDelete(issue->ID, &deleted)) {
    if (err.key().empty()) return response::FailWithMessage("");
    return err;
  }
  Publish(c, event::IssueDelete{}, {.IssueId = deleted.ID, .DeletePreIssue = deleted}, ScopeOf(deleted));
  return PlainOk();
}

Answer BatchDelete(web::Context& c) {
  std::vector<std::uint64_t> listed;
  if (orm::Error err = orm::json::Decode(c.Body(), listed)) {
    return response::Result(response::kRetInvalid, boost::json::object(), err.message());
  }
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  Result<Ids> ids = IdList(listed);
  if (!ids) return ids.answer();
  // An issue that is not one of the project's names itself after "id: ".
  auto issues = LoadAll<model::Issue>(c, *ids, [](std::uint64_t id) -> Answer {
    return utils::Error::Key("ParamError").Detail("id: " + std::to_string(id), "");
  });
  if (!issues) return issues.answer();
  for (std::uint64_t id : *ids) service::IssueDelete(id);
  event::IssueBatchDeletePayload deleted{.DeletePreIssues = *issues};
  for (const model::Issue& issue : *issues) deleted.IssueIdArr.push_back(issue.ID);
  Publish(c, event::IssueBatchDelete{}, std::move(deleted), EventScope{.project_id = project->ID});
  return PlainOk();
}

}  // namespace

std::vector<NamedHandler> IssueHandlers() {
  return {
      {"issueApi.Gets", Gets},
      {"issueApi.GetsBySubtaskView", GetsBySubtaskView},
      {"issueApi.GetsByGroupView", GetsByGroupView},
      {"issueApi.Get", Get},
      {"issueApi.GetSubtask", GetSubtask},
      {"issueApi.Autocomplete", Autocomplete},
      {"issueApi.Add", Add},
      {"issueApi.Update", Update},
      {"issueApi.BatchUpdate", BatchUpdate},
      {"issueApi.Delete", Delete},
      {"issueApi.BatchDelete", BatchDelete},
  };
}

}  // namespace morvane::api
