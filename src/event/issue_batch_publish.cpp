/*
 * Builds the payloads for issue comments and for moving, changing or mailing many issues, and
 * hands each to Trigger with a matching snapshot. The records are copied into the payload, so
 * callers may change or drop theirs afterwards. The project put in the snapshot decides which
 * project's rules can react.
 */
#include "event/issue_batch_publish.hpp"

#include "event/event.hpp"
#include "event/issue_publish.hpp"

namespace morvane::event {

using model::Issue;

namespace {

// Shared by both comment events, so their payloads have the same shape; the caller chooses the
// project because the two take it from different places.
IssueCommentPayload CommentPayload(const model::User& by, std::uint64_t project_id, const Issue& issue,
                                   const model::IssueComment& comment) {
  IssueCommentPayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.ProjectId = project_id;
  p.Issue = issue;
  p.Comment = comment;
  return p;
}

}  // namespace

void PublishIssueCommentAdd(const model::User& by, const std::string& lang, const Issue& issue,
                            const model::IssueComment& comment) {
  // The comment's own project is used for both payload and snapshot.
  Trigger(IssueCommentAdd{}, CommentPayload(by, comment.ProjectId, issue, comment),
          MakeSnapshot(by.ID, lang, comment.ProjectId, issue.ID));
}

void PublishIssueCommentDelete(const model::User& by, const std::string& lang, std::uint64_t project_id,
                               const Issue& issue, const model::IssueComment& comment) {
  // The project comes from the caller, and the snapshot's issue from the comment rather than from
  // issue.
  Trigger(IssueCommentDelete{}, CommentPayload(by, project_id, issue, comment),
          MakeSnapshot(by.ID, lang, project_id, comment.IssueId));
}

void PublishIssueBatchMoveProject(const model::User& by, const std::string& lang, std::uint64_t project_id,
                                  const BatchMoveProjectArg& arg, const std::vector<Issue>& moved) {
  IssueBatchMoveProjectPayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.ProjectId = project_id;
  p.Arg = arg;
  p.MovedIssues = moved;
  // No issue id is passed, so CurrentIssueID stays 0: the event concerns several issues.
  Trigger(IssueBatchMoveProject{}, std::move(p), MakeSnapshot(by.ID, lang, project_id));
}

void PublishIssueBatchChange(const model::User& by, const std::string& lang, std::uint64_t project_id,
                             const IssueBatchUpdateArg& arg, const std::vector<Issue>& before) {
  IssueBatchChangePayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.ProjectId = project_id;
  p.Arg = arg;
  p.ChangePreIssues = before;
  Trigger(IssueBatchChange{}, std::move(p), MakeSnapshot(by.ID, lang, project_id));
}

void PublishIssueBatchSendmail(const model::User& by, const std::string& lang, const std::vector<std::uint64_t>& ids,
                               const std::string& address, const std::vector<std::uint64_t>& to_user_ids) {
  IssueBatchSendmailPayload p;
  p.CurrentUserId = by.ID;
  p.CurrentUser = by;
  p.IssueIdArr = ids;
  p.Address = address;
  p.ToUserIdArr = to_user_ids;
  // With project 0 CheckEventIsDispatch answers false, so the rule family gets no task for this
  // event.
  Trigger(IssueBatchSendmail{}, std::move(p), MakeSnapshot(by.ID, lang, 0, 0));
}

}  // namespace morvane::event
