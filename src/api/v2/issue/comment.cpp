// issueCommentApi. Every comment and issue that a request names is loaded
// through the kit, so it lies in the project that the request's permission
// check was made for; a comment is removed only by its author.

#include "api/v2/issue/comment.hpp"

#include "records/request/issue.hpp"
#include "records/response/issue.hpp"
#include "service/issue/issue_comment.hpp"

namespace morvane::api {
namespace {

// The issue as stored now; the empty record when there is none.
model::Issue Reread(web::Context& c, std::uint64_t id) {
  Result<model::Issue> issue = Load<model::Issue>(c, id);
  return issue ? std::move(*issue) : model::Issue{};
}

Answer AddComments(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto body = Bind<model::CommentAdd>(c, {From::kEngine, OnBadInput::kInvalid, false});
  if (!body) return body.answer();
  // The issue is the body's; the path's "id" is not read.
  auto issue = Load<model::Issue>(c, body->IssueId);
  if (!issue) return issue.answer();
  body->ProjectId = *project;
  model::IssueComment stored;
  if (utils::Error e = service::AddComment(UserId(c), *body, stored)) {
    if (e.key() == "ParamError" || e.key() == "DataNotFound") return e;
    return Failed(e, Cause::kHidden);
  }
  Publish(c, event::IssueCommentAdd{}, {.Issue = *issue, .Comment = stored},
          EventScope{.project_id = stored.ProjectId, .issue_id = issue->ID});
  return OkWith(std::move(stored));
}

Answer Comments(web::Context& c) {
  // What does not bind stays zero; the rules are checked all the same.
  auto query = Bind<model::CommentQuery>(c, {From::kQuery, OnBadInput::kKeep});
  if (!query) return query.answer();
  auto issue = Load<model::Issue>(c, PathId(c));
  if (!issue) return issue.answer();
  return OkWith(service::CommentsAnswer(service::GetComments(issue->ID, *query), *query));
}

Answer SubComments(web::Context& c) {
  auto query = Bind<model::SubCommentQuery>(c, {From::kQuery, OnBadInput::kKeep});
  if (!query) return query.answer();
  auto comment = Load<model::IssueComment>(c, PathId(c));
  if (!comment) return comment.answer();
  response::SubComments out;
  out.List = service::GetSubComments(comment->ID, static_cast<std::int64_t>(query->Page),
                                     static_cast<std::int64_t>(query->PageSize));
  out.Total = static_cast<std::int64_t>(comment->ReplyCount);
  out.Page = query->Page;
  out.PageSize = PageSizeOf(query->PageSize);
  return OkWith(std::move(out));
}

Answer RemoveComments(web::Context& c) {
  auto comment = Load<model::IssueComment>(c, PathId(c));
  if (!comment) return comment.answer();
  if (comment->CreateById != UserId(c)) return Refusal("NoPermission");
  // The reply tree and the counter of the answered comment go in one transaction.
  model::IssueComment deleted;
  if (utils::Error e = service::DeleteComment(comment->ID, &deleted)) {
    return e.key() == "DataNotFound" ? Refusal("DataNotFound") : Failed(e, Cause::kHidden);
  }
  Publish(c, event::IssueCommentDelete{}, {.Issue = Reread(c, deleted.IssueId), .Comment = deleted},
          EventScope{.project_id = deleted.ProjectId, .issue_id = deleted.IssueId});
  return Ok();
}

}  // namespace

std::vector<NamedHandler> IssueCommentHandlers() {
  return {{"issueCommentApi.AddComments", AddComments},
          {"issueCommentApi.Comments", Comments},
          {"issueCommentApi.SubComments", SubComments},
          {"issueCommentApi.RemoveComments", RemoveComments}};
}

}  // namespace morvane::api
