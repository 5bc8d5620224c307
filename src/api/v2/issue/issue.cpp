// issueApi: the issue views of a project, one issue and its subtasks, the
// search box, and the writes of issues one at a time and in batches. Every
// handler that names an issue acts only on issues of the project whose
// rights the request passed with (InScope).

#include "api/v2/issue/issue.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "dao/issue.hpp"
#include "dao/user.hpp"
#include "event/event.hpp"
#include "event/issue_publish.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "records/request/issue.hpp"
#include "records/request/issue_query.hpp"
#include "records/request/planning.hpp"
#include "records/response/issue.hpp"
#include "service/planning/gantt_order.hpp"
#include "service/issue/issue_create.hpp"
#include "service/issue/issue_delete.hpp"
#include "service/issue/issue_display.hpp"
#include "service/issue/issue_list.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_table.hpp"
#include "service/issue/issue_update.hpp"
#include "service/project/project_id.hpp"
#include "service/account/user_auth.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {

constexpr std::size_t kAutocompleteLimit = 10;

// The answer of a failed binding of the whole body: ret 104 with the
// decoder's text, also as the data.
Answer BindingFailure(const std::string& text) {
  boost::json::object data;
  data["error"] = text;
  return response::Result(response::kRetInvalid, std::move(data), text);
}

// A failure of the views' engine, answered with its own text when it has no
// answer of its own.
Answer EngineFailure(const utils::Error& err) {
  if (err.key().empty() && err.text().empty()) return response::FailWithMessage(err.message());
  return err;
}

// The path's "id" read leniently: text that is no number counts as 0.
std::uint64_t LenientId(const web::Context& c) { return service::ParseId(c.Param("id")); }

// The issue as stored; the empty record when there is none.
model::Issue LoadIssue(std::uint64_t id) {
  model::Issue issue;
  if (id == 0 || dao::GetIssueDao().Get(id, issue)) issue = model::Issue{};
  return issue;
}

response::IssueInfo Formatted(const web::Context& c, model::Issue issue) {
  return service::GetIssueFormat(service::GetIssueCaller(c)).Format(std::move(issue));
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

// ---------------------------------------------------------------- reads

Answer Gets(web::Context& c) {
  Result<model::Project> project = CheckProjectID(c);
  if (!project) return project.answer();
  model::IssueQuery query;
  if (std::string err = ShouldBindQuery(c, query); !err.empty()) return ParamError(err);
  if (utils::Error err = Validate(c, query)) return err;
  if (!DecodeRaw(c, "filters_json_raw", query.FiltersJson)) return ParamError();
  if (!DecodeRaw(c, "orders_json_raw", query.OrdersJson)) return ParamError();

  service::IssueQuery issues = service::GetIssueQuery(service::GetIssueCaller(c));
  issues.QueryObj = std::move(query);
  issues.ProjectId = project->ID;
  issues.Caller.project_id = project->ID;
  issues.Caller.user_id = UserId(c);
  response::TableViewIssues view;
  if (utils::Error err = issues.GetsByTableViewFilter(view)) return EngineFailure(err);
  AddDisplayFields(c, project->ID, issues, view);
  return OkWith(view, c);
}

// The two tree views share their steps; `run` fills the answer's list.
template <class Query, class View, class Run>
Answer TreeView(web::Context& c, Query service::IssueQuery::*slot, Run run) {
  Result<model::Project> project = CheckProjectID(c);
  if (!project) return project.answer();
  Query query;
  if (std::string err = ShouldBindQuery(c, query); !err.empty()) return ParamError(err);
  if (utils::Error err = Validate(c, query)) return err;
  service::IssueQuery issues = service::GetIssueQuery(service::GetIssueCaller(c));
  issues.ProjectId = project->ID;
  issues.Caller.project_id = project->ID;
  const bool tree = query.IsTreeView == 1;
  issues.*slot = std::move(query);
  if (!tree) return ParamError("queryObj.IsTreeView not 1");
  View view;
  if (utils::Error err = run(issues, view)) return EngineFailure(err);
  AddDisplayFields(c, project->ID, issues, view);
  return OkWith(view, c);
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
  const std::uint64_t id = LenientId(c);
  if (id == 0) return ParamError();
  model::Issue issue;
  if (dao::GetIssueDao().Get(id, issue)) return utils::Error::Key("ServerError");
  if (auto refused = InScope(c, issue.ProjectId)) return *refused;
  // The context reads ahead from the row: what the issue lists, not more.
  const service::IssueFormat format = service::GetIssueFormatByResults(service::GetIssueCaller(c), {issue});
  return OkWith(format.Format(std::move(issue)), c);
}

Answer GetSubtask(web::Context& c) {
  const std::uint64_t id = LenientId(c);
  if (id == 0) return ParamError();
  const model::Issue issue = LoadIssue(id);
  if (issue.ID != 0) {
    if (auto refused = InScope(c, issue.ProjectId)) return *refused;
  }
  std::vector<response::IssueSubtaskTree> tree = service::GetSubtask(service::GetIssueCaller(c), id, 0);
  return OkWith(tree, c);
}

// A query parameter that, when given, must be a decimal number.
bool OptionalId(const web::Context& c, std::string_view key, std::optional<std::uint64_t>& out) {
  std::string text = c.Query(key).value_or("");
  if (text.empty()) return true;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  out = service::ParseId(text);
  return true;
}

Answer Autocomplete(web::Context& c) {
  const std::string keyword = c.Query("keyword").value_or("");
  if (keyword.empty()) return response::OkWithData(boost::json::array(), Lang(c));
  const orm::RecordMeta& meta = model::Issue::Meta();
  const auto column = [&](const char* name) { return orm::Column(meta, name); };
  const std::string pattern = "%" + keyword + "%";
  orm::Cond where = orm::Cond::Like(column("no"), pattern) || orm::Cond::Like(column("summary"), pattern);
  if (std::string type = c.Query("type_key").value_or(""); !type.empty()) {
    where = std::move(where) && orm::Cond::Eq(column("type_key"), type);
  }
  for (const char* key : {"module_id", "sprint_id"}) {
    std::optional<std::uint64_t> value;
    if (!OptionalId(c, key, value)) return ParamError();
    if (value) where = std::move(where) && orm::Cond::Eq(column(key), *value);
  }

  const bool unrestricted = service::UserAuth(c).IsApi() || IsAdmin(c);
  const std::vector<std::uint64_t> mine = service::UserProjectIds(UserId(c));
  std::optional<std::uint64_t> project;
  if (!OptionalId(c, "project_id", project)) return ParamError();
  if (project) {
    if (!unrestricted && std::find(mine.begin(), mine.end(), *project) == mine.end()) {
      return utils::Error::Key("NoProjectPermission");
    }
    where = std::move(where) && orm::Cond::Eq(column("project_id"), *project);
  } else if (!unrestricted) {
    if (mine.empty()) return response::OkWithData(boost::json::array(), Lang(c));
    where = std::move(where) && orm::Cond::In(column("project_id"), std::vector<orm::Value>(mine.begin(), mine.end()));
  }

  std::vector<model::Issue> rows;
  if (orm::Error err = orm::From<model::Issue>(*GlobalDB).Where(where).Limit(kAutocompleteLimit).Find(rows)) {
    return err;
  }
  const service::IssueFormat format = service::GetIssueFormat(service::GetIssueCaller(c));
  boost::json::array list;
  for (auto& row : rows) list.push_back(orm::json::Put(format.Format(std::move(row))));
  return response::OkWithData(std::move(list), Lang(c));
}

// ---------------------------------------------------------------- writes

// A change names the reporter and the assignee by the request's keys; the
// issue stores them in "reporter_id" and "assignee_id".
std::string ChangeColumn(std::string_view key) {
  if (key == "reporter_user_id") return "reporter_id";
  if (key == "assignee_user_id") return "assignee_id";
  return std::string(key);
}

service::IssueChangeMap ToChangeMap(const boost::json::object& values) {
  service::IssueChangeMap map;
  for (const auto& kv : values) map.emplace(ChangeColumn(kv.key()), kv.value());
  return map;
}

Answer Add(web::Context& c) {
  model::IssueAdd in;
  if (std::string err = BindEngine(c, in); !err.empty()) return BindingFailure(err);
  const std::string lang = service::GetUserLang(c);
  if (auto refused = InScope(c, in.ProjectId)) return *refused;
  model::Issue created;
  if (utils::Error err = service::IssueAdd(UserId(c), lang, in, created)) return err;
  if (in.FromModule == "gantt") {
    model::GanttMoveTo move;
    move.ProjectID = in.ProjectId;
    move.ID = created.ID;
    move.TargetAboveID = in.TargetAboveID;
    move.TargetUnderID = in.TargetUnderID;
    move.TargetGroupId = 0;
    // The issue stays created when its placement fails; no event follows.
    if (utils::Error err = service::GetGanttLogic(c).MoveTo(move)) return err;
  }
  event::PublishIssueAdd(UserId(c), lang, created);
  return OkWith(Formatted(c, created), c);
}

Answer Update(web::Context& c) {
  Result<model::Issue> issue = CheckIssueID(c, "id");
  if (!issue) return issue.answer();
  if (auto refused = InScope(c, issue->ProjectId)) return *refused;
  binding::PostMap posted = GetPostMapInterface(c);
  if (!posted.ok()) return ParamError(posted.error);
  ValidField<model::IssueUpdate>(posted.values);
  posted.values.erase("id");
  model::Issue before = LoadIssue(issue->ID);
  if (posted.values.empty()) return OkWith(Formatted(c, before), c);

  service::IssueChangeMap change = ToChangeMap(posted.values);
  if (utils::Error err = service::IssueUpdate(UserId(c), issue->ID, change, before)) return err;
  model::Issue after = LoadIssue(issue->ID);
  event::PublishIssueUpdate(UserId(c), service::GetUserLang(c), change, before, after);
  return OkWith(Formatted(c, after), c);
}

Answer BatchUpdate(web::Context& c) {
  boost::json::value body;
  try {
    body = boost::json::parse(c.Body());
  } catch (const std::exception& e) {
    return ParamError(e.what());
  }
  if (!body.is_array()) return ParamError("the body is not a list of objects");
  for (const auto& item : body.as_array()) {
    if (!item.is_object()) return ParamError("the body is not a list of objects");
  }
  const std::uint64_t project_id = service::ParseId(c.Param("project_id"));

  event::IssueBatchUpdatePayload payload;
  for (const auto& item : body.as_array()) {
    boost::json::object values = item.as_object();
    const boost::json::value* id_value = values.if_contains("id");
    if (!id_value) continue;
    const std::string id_text = utils::Interface2Str(*id_value);
    const std::uint64_t id = service::ParseId(id_text);
    if (id == 0 || std::to_string(id) != id_text) {
      if (auto logger = GlobalLogger) logger->Error("issue id is not a number", {{"id", id_text}});
      continue;
    }
    ValidField<model::IssueUpdate>(values);
    values.erase("id");
    if (std::uint64_t(LoadIssue(id).ProjectId) != project_id) continue;
    service::IssueChangeMap change = ToChangeMap(values);
    model::Issue before;
    if (service::IssueUpdate(UserId(c), id, change, before)) continue;
    change["id"] = id;
    payload.UpdateData.push_back(std::move(change));
    payload.IssueUpdateObjs.push_back(std::move(before));
  }
  boost::json::value data = orm::json::Put(payload.IssueUpdateObjs);
  payload.CurrentUserId = UserId(c);
  if (dao::GetUserMainDao().Get(payload.CurrentUserId, payload.CurrentUser)) payload.CurrentUser = model::User{};
  payload.ProjectId = project_id;
  event::Trigger(event::IssueBatchUpdate{}, std::move(payload), Snapshot(c, project_id));
  return response::OkWithData(std::move(data), Lang(c));
}

Answer Delete(web::Context& c) {
  const std::uint64_t id = LenientId(c);
  const model::Issue before = LoadIssue(id);
  if (before.ID != 0) {
    if (auto refused = InScope(c, before.ProjectId)) return *refused;
  }
  model::Issue deleted;
  if (utils::Error err = service::IssueDelete(id, &deleted)) {
    if (err.key().empty()) return response::FailWithMessage("");
    return err;
  }
  event::PublishIssueDelete(UserId(c), service::GetUserLang(c), deleted);
  return response::Result(response::kRetOk, boost::json::object(), "ok");
}

Answer BatchDelete(web::Context& c) {
  std::vector<std::uint64_t> ids;
  if (orm::Error err = orm::json::Decode(c.Body(), ids)) return BindingFailure(err.message());
  Result<model::Project> project = CheckProjectID(c);
  if (!project) return project.answer();
  std::vector<model::Issue> issues;
  for (std::uint64_t id : ids) {
    model::Issue issue = LoadIssue(id);
    if (std::uint64_t(issue.ProjectId) != project->ID) {
      return utils::Error::Key("ParamError").Detail("id: " + std::to_string(id), "");
    }
    issues.push_back(std::move(issue));
  }
  for (std::uint64_t id : ids) service::IssueDelete(id);
  event::PublishIssueBatchDelete(UserId(c), service::GetUserLang(c), project->ID, issues);
  return response::Result(response::kRetOk, boost::json::object(), "ok");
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
