// issueApi: the batch operations. Every issue (and recycle record) a request
// names is loaded through the kit before anything is written, so the whole
// request is refused when one of them is missing or lies outside the
// request's project. The answers name what happened issue by issue; a
// request that did nothing is not answered as a success.

#include "api/v2/issue/issue_batch.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value_from.hpp>

#include <memory>
#include <string>
#include <utility>

#include "records/issue.hpp"
#include "records/request/issue.hpp"
#include "records/system.hpp"
#include "service/issue/attachment.hpp"
#include "service/issue/issue_batch.hpp"
#include "service/issue/issue_delete.hpp"
#include "service/issue/issue_update.hpp"

namespace morvane::api {
namespace {

template <class Row>
std::vector<std::uint64_t> IdsOf(const std::vector<Row>& rows) {
  std::vector<std::uint64_t> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(r.ID);
  return out;
}

// The issues a list of the body names: at least one, each once, every one of
// the request's project.
Result<Ids> GivenIssues(web::Context& c, const std::optional<std::vector<std::uint64_t>>& list) {
  Result<Ids> ids = IdList(list.value_or(std::vector<std::uint64_t>{}));
  if (!ids) return ids;
  if (ids->empty()) return ParamError("no issue is named");
  auto issues = LoadAll<model::Issue>(c, *ids);
  if (!issues) return issues.answer();
  return ids;
}

Answer BatchMoveToProject(web::Context& c) {
  auto body = Bind<model::BatchMoveProject>(c, {From::kBody, OnBadInput::kInvalid, false});
  if (!body) return body.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto ids = GivenIssues(c, body->IdArr);
  if (!ids) return ids.answer();
  service::IssueMoveArg arg = service::MoveArgOf(UserId(c), *body);
  arg.IssueIDArr = *ids;
  // The right to add issues in the target project is checked by the move.
  std::vector<model::Issue> moved;
  if (utils::Error err = service::IssueBatchMoveProject(arg, *project, &moved)) return err;
  Publish(c, event::IssueBatchMoveProject{}, {.Arg = service::EventArgOf(arg), .MovedIssues = moved},
          EventScope{.project_id = *project});
  return OkWithValue(boost::json::object{{"moved", boost::json::value_from(IdsOf(moved))}});
}

Answer BatchRecover(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto ids = BodyIds(c, OnBadInput::kInvalid);
  if (!ids) return ids.answer();
  if (ids->empty()) return ParamError("no recycle record is named");
  // Recycle records of this project's bin only; any other refuses the request.
  auto copies = LoadAll<model::IssueRecycle>(c, *ids);
  if (!copies) return copies.answer();
  std::vector<model::Issue> restored;
  utils::Error err = service::IssueBatchRecover(*ids, restored, *project);
  // What was restored before a failure stays restored, and is told.
  if (!restored.empty()) {
    Publish(c, event::IssueBatchRecover{}, {.MovedIssues = restored}, EventScope{.project_id = *project});
  }
  if (err) {
    return err.WithData(std::make_shared<const boost::json::value>(
        boost::json::object{{"restored", boost::json::value_from(IdsOf(restored))}}));
  }
  return OkWith(std::move(restored));
}

Answer BatchChange(web::Context& c) {
  auto body = Bind<model::BatchChange>(c, {From::kBody, OnBadInput::kInvalid, false});
  if (!body) return body.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto ids = GivenIssues(c, body->IdArr);
  if (!ids) return ids.answer();
  // The keys of a single issue's change; those that no change may write
  // ("id", "project_id", ...) are dropped like unknown ones.
  boost::json::object values;
  for (const auto& [key, value] : body->Data) {
    if (!service::IsIssueWriteProtected(key)) values[key] = value;
  }
  binding::KeepRecordKeys(binding::ShapeOf<model::IssueUpdate>(), values);
  values.erase("id");
  if (values.empty()) return ParamError("no issue key is changed");
  const service::IssueChangeMap change = service::IssueChangeMapOf(values);

  service::BatchChangeReport report;
  utils::Error err = service::IssueBatchChange(UserId(c), *ids, change, *project, report);
  if (!report.changed.empty()) {
    event::IssueBatchUpdateArg arg;
    arg.UserID = UserId(c);
    arg.IssueIDArr = report.changed;
    arg.Data = change;
    Publish(c, event::IssueBatchChange{}, {.Arg = std::move(arg), .ChangePreIssues = report.before},
            EventScope{.project_id = *project});
  }
  if (err) return err;  // names the issues that changed and those that did not
  return OkWithValue(boost::json::object{{"changed", boost::json::value_from(report.changed)}, {"failed", boost::json::array()}});
}

Answer BatchSendMail(web::Context& c) {
  auto body = Bind<model::BatchSendmail>(c, {From::kBody, OnBadInput::kInvalid, false});
  if (!body) return body.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto ids = GivenIssues(c, body->IssueIdArr);
  if (!ids) return ids.answer();
  auto users = IdList(body->ToUserIdArr.value_or(std::vector<std::uint64_t>{}));
  if (!users) return users.answer();
  if (utils::Error err = service::IssueBatchSendmail(*ids, body->Address, *users, UserId(c), Language(c), *project)) {
    if (!err.key().empty()) return err;
    return utils::Error::Text(err.text().empty() ? err.message() : err.text());  // the failure's own text
  }
  // The mail is no event of a project.
  Publish(c, event::IssueBatchSendmail{}, {.IssueIdArr = *ids, .Address = body->Address, .ToUserIdArr = *users},
          EventScope{});
  return Ok();
}

Answer DeleteAttachment(web::Context& c) {
  auto issue = Load<model::Issue>(c, PathId(c));
  if (!issue) return issue.answer();
  const std::string uuid(c.Param("uuid"));
  model::MainFileAttachment deleted;
  // An attachment that is not this issue's is refused like a missing one.
  if (utils::Error err = service::DeleteAttachmentByIssueAndUuid(uuid, issue->ID, deleted)) {
    return err.IsNotFound() ? NotFound() : Failed(err, Cause::kHidden);
  }
  return PlainOk(boost::json::value_from(deleted));
}

// Publishes the batch change of two fixed issues (1 closes, 2 becomes very
// important) without changing them, for the event handlers' tests; only the
// issues of the request's project take part.
Answer Test(web::Context& c) {
  const std::pair<std::uint64_t, service::IssueChangeMap> fixed[] = {
      {1, {{"id", std::uint64_t{1}}, {"resolve_key", "close"}}},
      {2, {{"id", std::uint64_t{2}}, {"priority_key", "very_import"}}},
  };
  event::IssueBatchUpdatePayload payload;
  for (const auto& [id, change] : fixed) {
    Result<model::Issue> issue = Load<model::Issue>(c, id);
    if (!issue) continue;
    payload.UpdateData.push_back(change);
    payload.IssueUpdateObjs.push_back(std::move(*issue));
  }
  if (!payload.IssueUpdateObjs.empty()) Publish(c, event::IssueBatchUpdate{}, std::move(payload));
  c.Data(200, "text/plain; charset=utf-8", "");
  return Answer::Answered();
}

}  // namespace

std::vector<NamedHandler> IssueBatchHandlers() {
  return {
      {"issueApi.BatchMoveToProject", BatchMoveToProject},
      {"issueApi.BatchRecover", BatchRecover},
      {"issueApi.BatchChange", BatchChange},
      {"issueApi.BatchSendMail", BatchSendMail},
      {"issueApi.DeleteAttachment", DeleteAttachment},
      {"issueApi.Test", Test},
  };
}

}  // namespace morvane::api
