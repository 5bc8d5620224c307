// issueApi: the parent and subtask links. Every issue a request names, the
// parent and the subtasks included, is loaded through the kit, so it lies in
// the request's project; a parent or subtask id that names no issue of the
// project is refused before anything changes. An id of 0 for the second issue
// is passed on: it changes nothing, and the request still answers and
// publishes as the link operations say.

#include "api/v2/issue/issue_link.hpp"

#include "records/issue.hpp"
#include "service/issue/issue_link.hpp"

namespace morvane::api {
namespace {

// The issue as stored now; the empty record when there is none (or for id 0).
model::Issue IssueAsStored(web::Context& c, std::uint64_t id) {
  if (id == 0) return {};
  Result<model::Issue> issue = Load<model::Issue>(c, id);
  return issue ? std::move(*issue) : model::Issue{};
}

// The second issue of a link, read leniently from the path ("abc" counts as
// 0); when it is not 0 it must be an issue of the project.
Result<std::uint64_t> LinkedIssue(web::Context& c, std::string_view name) {
  const std::uint64_t id = ParseId(c.Param(name));
  if (id == 0) return id;
  auto issue = Load<model::Issue>(c, id, NotFoundNamed(name));
  if (!issue) return issue.answer();
  return id;
}

// A link between the path's issue "id" and a second issue of the path: the
// change, then `tell` publishes the event with both rows as they are
// afterwards, in the first issue's place.
template <class Change, class Tell>
Answer PairLink(web::Context& c, std::string_view second, Change change, Tell tell) {
  auto issue = Load<model::Issue>(c, PathId(c));
  if (!issue) return issue.answer();
  auto other = LinkedIssue(c, second);
  if (!other) return other.answer();
  if (utils::Error err = change(issue->ID, *other)) return err;
  tell(IssueAsStored(c, issue->ID), IssueAsStored(c, *other));
  return Ok();
}

Answer SetMaster(web::Context& c) {
  auto tell = [&c](const model::Issue& issue, const model::Issue& master) {
    Publish(c, event::IssueSetMaster{},
            {.IssueId = issue.ID, .Issue = issue, .IssueMasterId = master.ID, .IssueMaster = master}, ScopeOf(issue));
  };
  return PairLink(c, "master_id", service::IssueSetMaster, tell);
}

Answer BatchSetMaster(web::Context& c) {
  auto master = Load<model::Issue>(c, PathId(c, "master_id"), NotFoundNamed("master_id"));
  if (!master) return master.answer();
  auto ids = BodyIds(c);
  if (!ids) return ids.answer();
  if (ids->empty()) return ParamError();
  auto issues = LoadAll<model::Issue>(c, *ids);
  if (!issues) return issues.answer();
  if (utils::Error err = service::SubIssuesSetMaster(*ids, master->ID)) return err;
  const model::Issue now = IssueAsStored(c, master->ID);
  Publish(c, event::IssueBatchMaster{}, {.SubIssueIdArr = *ids, .IssueMasterId = now.ID, .IssueMaster = now},
          ScopeOf(now));
  return Ok();
}

Answer AddSubtask(web::Context& c) {
  auto tell = [&c](const model::Issue& parent, const model::Issue& subtask) {
    Publish(c, event::IssueAddSubtask{},
            {.IssueId = parent.ID, .Issue = parent, .IssueSubtaskId = subtask.ID, .IssueSubtask = subtask},
            ScopeOf(parent));
  };
  return PairLink(c, "subtask_id", service::IssueAddSubtask, tell);
}

Answer AddSubtasks(web::Context& c) {
  auto issue = Load<model::Issue>(c, PathId(c));
  if (!issue) return issue.answer();
  auto ids = BodyIds(c);
  if (!ids) return ids.answer();
  auto subtasks = LoadAll<model::Issue>(c, *ids);
  if (!subtasks) return subtasks.answer();
  if (utils::Error err = service::IssueAddSubtasks(issue->ID, *ids)) return err;
  const model::Issue parent = IssueAsStored(c, issue->ID);
  Publish(c, event::IssueAddSubtasks{}, {.IssueId = parent.ID, .Issue = parent, .IssueSubtaskIdArr = *ids},
          ScopeOf(parent));
  return Ok();
}

Answer RemoveSubtask(web::Context& c) {
  auto tell = [&c](const model::Issue& parent, const model::Issue& subtask) {
    Publish(c, event::IssueRemoveSubtask{},
            {.IssueId = parent.ID, .Issue = parent, .IssueSubtaskId = subtask.ID, .IssueSubtask = subtask},
            ScopeOf(parent));
  };
  return PairLink(c, "subtask_id", service::IssueRemoveSubtask, tell);
}

}  // namespace

std::vector<NamedHandler> IssueLinkHandlers() {
  return {
      {"issueApi.SetMaster", SetMaster},
      {"issueApi.BatchSetMaster", BatchSetMaster},
      {"issueApi.AddSubtask", AddSubtask},
      {"issueApi.AddSubtasks", AddSubtasks},
      {"issueApi.RemoveSubtask", RemoveSubtask},
  };
}

}  // namespace morvane::api
