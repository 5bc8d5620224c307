// issueCommentApi. Every comment and issue that a request names must lie in
// the project that the request's permission check was made for.

#include "api/v2/issue/comment.hpp"

#include "dao/issue.hpp"
#include "dao/issue_side.hpp"
#include "event/issue_batch_publish.hpp"
#include "orm/json.hpp"
#include "records/request/issue.hpp"
#include "records/response/issue.hpp"
#include "service/issue/issue_comment.hpp"
#include "service/project/project_id.hpp"
#include "service/account/user_auth.hpp"

namespace morvane::api {
namespace {

// The path parameter "id" as a positive id.
Result<std::uint64_t> PathId(web::Context& c) {
  Result<std::int64_t> id = CheckID(c);
  if (!id || *id <= 0) return ParamError();
  return static_cast<std::uint64_t>(*id);
}

// The comment of the path, answered "DataNotFound" when there is none.
Result<model::IssueComment> PathComment(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  model::IssueComment comment;
  if (orm::Error e = dao::GetIssueCommentDao().Get(*id, comment); e || comment.ID == 0) {
    return utils::Error::Key(e && !e.IsNotFound() ? "ServerError" : "DataNotFound");
  }
  return comment;
}

Answer AddComments(web::Context& c) {
  const std::uint64_t project_id = service::GetProjectID(c);
  const std::uint64_t user_id = UserId(c);
  model::CommentAdd body;
  if (std::string err = ShouldBind(c, body); !err.empty()) return utils::Error::Text(err, utils::Error::kRetInvalid);
  model::Issue issue;
  if (orm::Error e = dao::GetIssueDao().Get(body.IssueId, issue); e || issue.ID == 0) {
    return utils::Error::Key(e && !e.IsNotFound() ? "ServerError" : "DataNotFound");
  }
  if (static_cast<std::uint64_t>(issue.ProjectId) != project_id) return ParamError();
  if (auto refused = InScope(c, static_cast<std::uint64_t>(issue.ProjectId))) return *refused;
  body.ProjectId = project_id;
  model::IssueComment stored;
  if (utils::Error e = service::AddComment(user_id, body, stored)) {
    if (e.key() == "ParamError" || e.key() == "DataNotFound") return e;
    return utils::Error::Key("ServerError");
  }
  event::PublishIssueCommentAdd(user_id, service::GetUserLang(c), issue, stored);
  return OkWith(stored, c);
}

Answer Comments(web::Context& c) {
  model::CommentQuery query;
  (void)ShouldBindQuery(c, query);  // what does not bind stays zero
  if (utils::Error err = Validate(c, query)) return err;
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  model::Issue issue;
  if (orm::Error e = dao::GetIssueDao().Get(*id, issue); e || issue.ID == 0) {
    return utils::Error::Key(e && !e.IsNotFound() ? "ServerError" : "DataNotFound");
  }
  if (static_cast<std::uint64_t>(issue.ProjectId) != query.ProjectId) return ParamError();
  if (auto refused = InScope(c, query.ProjectId)) return *refused;
  service::CommentPage page = service::GetComments(issue.ID, query);
  response::Comments out;
  out.List = std::move(page.list);
  out.Total = page.total;
  out.Page = query.Page;
  out.PageSize = query.PageSize;
  return OkWith(out, c);
}

Answer SubComments(web::Context& c) {
  model::SubCommentQuery query;
  (void)ShouldBindQuery(c, query);
  if (utils::Error err = Validate(c, query)) return err;
  Result<model::IssueComment> comment = PathComment(c);
  if (!comment) return comment.answer();
  if (comment->ProjectId != query.ProjectId) return ParamError();
  if (auto refused = InScope(c, query.ProjectId)) return *refused;
  response::SubComments out;
  out.List = service::GetSubComments(comment->ID, static_cast<std::int64_t>(query.Page),
                                     static_cast<std::int64_t>(query.PageSize));
  out.Total = static_cast<std::int64_t>(comment->ReplyCount);
  out.Page = query.Page;
  out.PageSize = query.PageSize;
  return OkWith(out, c);
}

Answer RemoveComments(web::Context& c) {
  const std::uint64_t project_id = service::GetProjectID(c);
  const std::uint64_t user_id = UserId(c);
  Result<model::IssueComment> comment = PathComment(c);
  if (!comment) return comment.answer();
  if (comment->ProjectId != project_id) return ParamError();
  if (auto refused = InScope(c, comment->ProjectId)) return *refused;
  if (comment->CreateById != user_id) return utils::Error::Key("NoPermission");
  // The reply tree and the counter of the answered comment go in one transaction.
  model::IssueComment deleted;
  if (utils::Error e = service::DeleteComment(comment->ID, &deleted)) {
    return utils::Error::Key(e.key() == "DataNotFound" ? "DataNotFound" : "ServerError");
  }
  model::Issue issue;
  if (dao::GetIssueDao().Get(deleted.IssueId, issue)) issue = model::Issue{};
  event::PublishIssueCommentDelete(user_id, service::GetUserLang(c), deleted.ProjectId, issue, deleted);
  return response::Ok(Lang(c));
}

}  // namespace

std::vector<NamedHandler> IssueCommentHandlers() {
  return {{"issueCommentApi.AddComments", AddComments},
          {"issueCommentApi.Comments", Comments},
          {"issueCommentApi.SubComments", SubComments},
          {"issueCommentApi.RemoveComments", RemoveComments}};
}

}  // namespace morvane::api
