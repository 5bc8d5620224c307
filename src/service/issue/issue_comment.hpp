#pragma once

// The discussion of an issue: comments in Markdown, each either at the top of
// the issue's discussion ("reply_id" 0) or answering another comment of the
// same issue, whose "reply_count" counts its replies. The counter changes only
// by relative updates in the transaction that stores or deletes the reply.

#include <cstdint>
#include <vector>

#include "records/issue.hpp"
#include "records/request/issue.hpp"
#include "records/response/issue.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// One page of comments with the figures of the shared paginator (all zero
// when the page could not be read).
struct CommentPage {
  std::vector<response::CommentInfo> list;
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  std::int64_t page_count = 0;
  std::int64_t total = 0;
};

// The issue's top-level comments, paged by "page" and "page_size" in the order
// of "sort" (a comment column, else "id") and "order" ("asc" or "desc", else
// "desc"). A comment with replies carries the page "sub_comment_page" (1 when
// 0) of "sub_comment_page_size" of its newest replies; every other one an
// empty "sub_comments" list.
CommentPage GetComments(std::uint64_t issue_id, const model::CommentQuery& query);

// The replies of a comment, newest first: `size` of them from page `page` (0
// counts as 1), or all of them when `size` is 0; empty when they cannot be read.
std::vector<response::CommentInfo> GetSubComments(std::uint64_t comment_id, std::int64_t page, std::int64_t size);

// Everything the user wrote (in "project_id" unless 0, and among `projects`
// when given, created between "start_time" and "end_time" when given), paged
// as GetComments. A comment is in the project of its issue.
CommentPage GetMemberComments(std::uint64_t user_id, const model::CommentQuery& query,
                              const std::vector<std::uint64_t>* projects = nullptr);

// The answer of a page: its list and total, and "page" and "pageSize" as the
// query gave them.
response::Comments CommentsAnswer(CommentPage page, const model::CommentQuery& query);

// The comment as answered: its author from the dictionary cache, its creation
// time as text and an empty "sub_comments" list; the empty record for an
// empty comment.
response::CommentInfo FormatComment(const model::IssueComment& comment);

// Stores the comment of `user_id` on the issue of the body, which must lie in
// the body's project ("DataNotFound" when the issue does not exist,
// "ParamError" otherwise). A "reply_id" must name a comment of the same issue
// ("ParamError" for one of another issue); one that names no comment is
// stored as given. The comment and its parent's counter are written in one
// transaction ("ServerError" when it fails). `out` is the stored comment.
Error AddComment(std::uint64_t user_id, const model::CommentAdd& body, model::IssueComment& out);

// Deletes the comment with every reply below it (replies of replies too) and
// lowers the counter of the comment it answered, in one transaction. `deleted`
// receives the comment as it was. "DataNotFound" when it does not exist,
// "ServerError" when the deletion fails (nothing is deleted then).
Error DeleteComment(std::uint64_t comment_id, model::IssueComment* deleted = nullptr);

}  // namespace morvane::service
