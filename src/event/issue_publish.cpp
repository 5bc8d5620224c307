/*
 * Turns changes of issues, their master and subtask links, and batch deletes and recoveries into
 * events. Each function copies the acting user and the issue records into the event's payload,
 * builds a snapshot naming the project and, for events about one main issue, that issue, and
 * passes both to Trigger. The copies matter because a family may run its task after the caller's
 * records have changed or gone.
 */
#include "event/issue_publish.hpp"

#include <boost/json/value.hpp>

#include "event/event.hpp"

namespace morvane::event {

using model::Issue;

namespace {

// The record's project id has another type than the payloads and snapshots, hence the cast. A
// result of 0 means that no rules are considered, and a negative id would wrap to a huge value.
std::uint64_t ProjectOf(const Issue& issue) { return static_cast<std::uint64_t>(issue.ProjectId); }

}  // namespace

void PublishIssueAdd(const model::User& by, const std::string& lang, const Issue& issue, std::int64_t is_gantt) {
  IssuePayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.ProjectId = ProjectOf(issue);
  p.IssueId = issue.ID;
  p.Issue = issue;
  p.IsGantt = is_gantt;
  Trigger(IssueAdd{}, std::move(p), MakeSnapshot(by.ID, lang, ProjectOf(issue), issue.ID));
}

void PublishIssueUpdate(const model::User& by, const std::string& lang,
                        const std::map<std::string, boost::json::value>& change, const Issue& before,
                        const Issue& after) {
  IssueUpdatePayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  // Project and issue id come from the state before the change. If an update moves an issue from
  // project 3 to project 5, the event is published for project 3 and the rules of 3 are checked.
  p.ProjectId = ProjectOf(before);
  p.IssueId = before.ID;
  p.RequestData = change;
  p.UpdatePreIssue = before;
  p.UpdatedIssue = after;
  Trigger(IssueUpdate{}, std::move(p), MakeSnapshot(by.ID, lang, ProjectOf(before), before.ID));
}

// The caller must have read the issue before deleting it, since the id and project are taken from
// that copy.
void PublishIssueDelete(const model::User& by, const std::string& lang, const Issue& before) {
  IssueDeletePayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.ProjectId = ProjectOf(before);
  p.IssueId = before.ID;
  p.DeletePreIssue = before;
  Trigger(IssueDelete{}, std::move(p), MakeSnapshot(by.ID, lang, ProjectOf(before), before.ID));
}

void PublishIssueBatchDelete(const model::User& by, const std::string& lang, std::uint64_t project_id,
                             const std::vector<Issue>& deleted) {
  IssueBatchDeletePayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.ProjectId = project_id;
  // Ids are added in the order of deleted, so the id at a position belongs to the record at the
  // same position in DeletePreIssues.
  for (const auto& i : deleted) p.IssueIdArr.push_back(i.ID);
  p.DeletePreIssues = deleted;
  Trigger(IssueBatchDelete{}, std::move(p), MakeSnapshot(by.ID, lang, project_id));
}

void PublishIssueSetMaster(const model::User& by, const std::string& lang, const Issue& issue, const Issue& master) {
  IssueSetMasterPayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.IssueId = issue.ID;
  p.Issue = issue;
  p.IssueMasterId = master.ID;
  p.IssueMaster = master;
  // The snapshot follows the child issue, not its new master; the project is carried by the
  // snapshot alone, as p gets none here.
  Trigger(IssueSetMaster{}, std::move(p), MakeSnapshot(by.ID, lang, ProjectOf(issue), issue.ID));
}

void PublishIssueBatchMaster(const model::User& by, const std::string& lang, const std::vector<std::uint64_t>& ids,
                             const Issue& master) {
  IssueBatchSetMasterPayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.SubIssueIdArr = ids;
  p.IssueMasterId = master.ID;
  p.IssueMaster = master;
  // Here the snapshot follows the master, because the children are given only as ids and may be
  // many.
  Trigger(IssueBatchMaster{}, std::move(p), MakeSnapshot(by.ID, lang, ProjectOf(master), master.ID));
}

void PublishIssueAddSubtask(const model::User& by, const std::string& lang, const Issue& parent,
                            const Issue& subtask) {
  IssueAddSubtaskPayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.IssueId = parent.ID;
  p.Issue = parent;
  p.IssueSubtaskId = subtask.ID;
  p.IssueSubtask = subtask;
  // For the subtask events the parent is the main issue: its project selects the rules, even if
  // the subtask belongs to another project.
  Trigger(IssueAddSubtask{}, std::move(p), MakeSnapshot(by.ID, lang, ProjectOf(parent), parent.ID));
}

void PublishIssueAddSubtasks(const model::User& by, const std::string& lang, const Issue& parent,
                             const std::vector<std::uint64_t>& subtask_ids) {
  IssueAddSubtasksPayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.IssueId = parent.ID;
  p.Issue = parent;
  // Only the ids travel, so an operation that needs the subtasks' fields has to load them itself.
  p.IssueSubtaskIdArr = subtask_ids;
  Trigger(IssueAddSubtasks{}, std::move(p), MakeSnapshot(by.ID, lang, ProjectOf(parent), parent.ID));
}

void PublishIssueRemoveSubtask(const model::User& by, const std::string& lang, const Issue& parent,
                               const Issue& subtask) {
  IssueRemoveSubtaskPayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.IssueId = parent.ID;
  p.Issue = parent;
  p.IssueSubtaskId = subtask.ID;
  p.IssueSubtask = subtask;
  Trigger(IssueRemoveSubtask{}, std::move(p), MakeSnapshot(by.ID, lang, ProjectOf(parent), parent.ID));
}

void PublishIssueBatchRecover(const model::User& by, const std::string& lang, std::uint64_t project_id,
                              const std::vector<Issue>& restored) {
  IssueBatchRecoverPayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.ProjectId = project_id;
  p.MovedIssues = restored;
  // The restored issues travel in MovedIssues, and the project is the caller's, not read from the
  // records, so an empty list still publishes an event.
  Trigger(IssueBatchRecover{}, std::move(p), MakeSnapshot(by.ID, lang, project_id));
}

}  // namespace morvane::event
