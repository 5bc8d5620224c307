#include "event/issue_batch_publish.hpp"

#include "event/event.hpp"
#include "event/issue_publish.hpp"

namespace morvane::event {

using model::Issue;

namespace {

IssueCommentPayload CommentPayload(std::uint64_t user_id, std::uint64_t project_id, const Issue& issue,
                                   const model::IssueComment& comment) {
  IssueCommentPayload p;
  p.CurrentUserId = user_id;
  p.CurrentUser = ActingUser(user_id);
  p.ProjectId = project_id;
  p.Issue = issue;
  p.Comment = comment;
  return p;
}

}  // namespace

void PublishIssueCommentAdd(std::uint64_t user_id, const std::string& lang, const Issue& issue,
                            const model::IssueComment& comment) {
  Trigger(IssueCommentAdd{}, CommentPayload(user_id, comment.ProjectId, issue, comment),
          MakeSnapshot(user_id, lang, comment.ProjectId, issue.ID));
}

void PublishIssueCommentDelete(std::uint64_t user_id, const std::string& lang, std::uint64_t project_id,
                               const Issue& issue, const model::IssueComment& comment) {
  Trigger(IssueCommentDelete{}, CommentPayload(user_id, project_id, issue, comment),
          MakeSnapshot(user_id, lang, project_id, comment.IssueId));
}

void PublishIssueBatchMoveProject(std::uint64_t user_id, const std::string& lang, std::uint64_t project_id,
                                  const BatchMoveProjectArg& arg, const std::vector<Issue>& moved) {
  IssueBatchMoveProjectPayload p;
  p.CurrentUserId = user_id;
  p.CurrentUser = ActingUser(user_id);
  p.ProjectId = project_id;
  p.Arg = arg;
  p.MovedIssues = moved;
  Trigger(IssueBatchMoveProject{}, std::move(p), MakeSnapshot(user_id, lang, project_id));
}

void PublishIssueBatchChange(std::uint64_t user_id, const std::string& lang, std::uint64_t project_id,
                             const IssueBatchUpdateArg& arg, const std::vector<Issue>& before) {
  IssueBatchChangePayload p;
  p.CurrentUserId = user_id;
  p.CurrentUser = ActingUser(user_id);
  p.ProjectId = project_id;
  p.Arg = arg;
  p.ChangePreIssues = before;
  Trigger(IssueBatchChange{}, std::move(p), MakeSnapshot(user_id, lang, project_id));
}

void PublishIssueBatchSendmail(std::uint64_t user_id, const std::string& lang, const std::vector<std::uint64_t>& ids,
                               const std::string& address, const std::vector<std::uint64_t>& to_user_ids) {
  IssueBatchSendmailPayload p;
  p.CurrentUserId = user_id;
  p.CurrentUser = ActingUser(user_id);
  p.IssueIdArr = ids;
  p.Address = address;
  p.ToUserIdArr = to_user_ids;
  Trigger(IssueBatchSendmail{}, std::move(p), MakeSnapshot(user_id, lang, 0, 0));
}

}  // namespace morvane::event
