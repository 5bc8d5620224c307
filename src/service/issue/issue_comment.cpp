/*
 * Lists, stores and deletes the comments of issues, where a reply is a row of the same table that
 * names the comment it answers. Both listings build a query, hand it to one paging helper and turn
 * each row into its answer form, which takes the author from the dictionary cache. Storing and
 * deleting run inside a write transaction that locks the comment concerned first and then changes
 * rows and reply counter together. The counter matters for reading too: replies are only loaded
 * for a comment whose counter is not 0.
 */
#include "service/issue/issue_comment.hpp"

#include <set>
#include <string>

#include "dao/issue.hpp"
#include "dao/issue_rows.hpp"
#include "dao/issue_side.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "model/paginator/records.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/issue_write.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {

using model::IssueComment;
using response::CommentInfo;

namespace {

using C = IssueComment::Col;

// Deepest chain of replies that a deletion follows.
constexpr int kReplyDepthLimit = 1000;

// The comment row, locked for the rest of the transaction; the not-found
// error when there is none.
orm::Error LockComment(orm::Session& s, std::uint64_t id, IssueComment& out) { return dao::LockIssueComment(s, id, out); }

// A date bound of a member list: the Unix seconds of the text, 0 for a text
// that does not read or for the zero date.
std::int64_t DateBound(const std::string& text) {
  // The bound 0 acts differently at each end: as a start it excludes no comment with a time of 0
  // or later, as an end it excludes every comment with a time above 0.
  std::optional<std::int64_t> stamp = utils::ParseDateTime(text, "YmdHis");
  if (!stamp || *stamp == utils::kZeroTimeUnix) return 0;
  return *stamp;
}

CommentPage PageOf(orm::From<IssueComment> query, const model::CommentQuery& q) {
  CommentPage out;
  std::vector<IssueComment> rows;
  paginator::PageResult page = paginator::Paginate(std::move(query), rows, q.Sort, q.Order,
                                                   static_cast<std::int64_t>(q.Page),
                                                   static_cast<std::int64_t>(q.PageSize));
  // The failure is only logged. Callers get a page with no rows and a total of 0, which looks the
  // same to them as a listing without matches.
  if (!page.ok()) {
    if (auto logger = GlobalLogger) logger->Error("Paginate failed: " + page.error.message());
    return out;
  }
  out.page = page.paging.CurrentPage;
  out.page_size = page.paging.PerPage;
  out.page_count = page.paging.TotalPage;
  out.total = page.paging.TotalCount;
  out.list.reserve(rows.size());
  for (const auto& row : rows) out.list.push_back(FormatComment(row));
  return out;
}

// The ids of every comment below `root` (its replies, their replies, ...),
// read in the transaction; a chain longer than the limit ends the walk.
orm::Error ReplyTree(orm::Session& s, std::uint64_t root, std::vector<std::uint64_t>& ids) {
  // The root counts as seen but is not added to `ids`, so the caller puts it there itself. If 6
  // and 7 answer 5, and 8 answers 6, the levels are {5}, {6, 7} and {8}, and `ids` gains 6, 7 and
  // 8.
  std::set<std::uint64_t> seen{root};
  std::vector<std::uint64_t> level{root};
  for (int depth = 0; !level.empty() && depth < kReplyDepthLimit; ++depth) {
    std::vector<IssueComment> replies;
    if (orm::Error e = s.Model<IssueComment>()
                           .Select({std::string(C::ID)})
                           .Where(std::string(C::ReplyId) + " IN (?)", orm::In(level))
                           .Find(replies)) {
      return e;
    }
    level.clear();
    for (const auto& r : replies) {
      // Only an id met for the first time goes to the next level, so replies that point at each
      // other in a circle cannot keep the walk going.
      if (seen.insert(r.ID).second) {
        level.push_back(r.ID);
        ids.push_back(r.ID);
      }
    }
  }
  return {};
}

}  // namespace

CommentInfo FormatComment(const IssueComment& comment) {
  if (comment == IssueComment{}) return CommentInfo{};
  CommentInfo out;
  // Assigning through the base part copies all columns of the record at once; the fields that only
  // the answer has are filled below.
  static_cast<IssueComment&>(out) = comment;
  out.SubComments.emplace();
  if (auto user = DictLookup<&response::DictMap::Users>(comment.CreateById)) out.CreateUserInfo = std::move(*user);
  out.CreatedAtText =
      utils::GetFormatDateTime(static_cast<std::int64_t>(comment.CreatedAt), Setting("datetime_format"));
  return out;
}

std::vector<CommentInfo> GetSubComments(std::uint64_t comment_id, std::int64_t page, std::int64_t size) {
  std::vector<IssueComment> rows;
  if (orm::Error e = dao::GetIssueCommentDao().GetsByReplyId(comment_id, page, size, rows)) {
    if (auto logger = GlobalLogger)
      logger->Error("dao.GetIssueCommentDao().GetsByReplyId failed:" + e.message(), {{"commentId", comment_id}});
    return {};
  }
  std::vector<CommentInfo> out;
  out.reserve(rows.size());
  // Only one level is loaded: a reply that has replies itself keeps its count but carries an empty
  // `SubComments` list.
  for (const auto& row : rows) out.push_back(FormatComment(row));
  return out;
}

CommentPage GetComments(std::uint64_t issue_id, const model::CommentQuery& query) {
  orm::From<IssueComment> q(*GlobalDB);
  q.Where(std::string(C::IssueId) + " = ?", issue_id).Where(std::string(C::ReplyId) + " = ?", std::uint64_t{0});
  CommentPage out = PageOf(std::move(q), query);
  const std::int64_t sub_page = query.SubCommentPage == 0 ? 1 : static_cast<std::int64_t>(query.SubCommentPage);
  for (auto& comment : out.list) {
    // This costs one more query for each listed comment with replies. A counter wrongly at 0 would
    // hide the replies, which is why every write must keep it in step.
    if (comment.ReplyCount != 0)
      comment.SubComments = GetSubComments(comment.ID, sub_page, static_cast<std::int64_t>(query.SubCommentPageSize));
  }
  return out;
}

CommentPage GetMemberComments(std::uint64_t user_id, const model::CommentQuery& query,
                              const std::vector<std::uint64_t>* projects) {
  orm::From<IssueComment> q(*GlobalDB);
  q.Where(std::string(C::CreateById) + " = ?", user_id);
  // A comment is in the project of its issue.
  if (projects != nullptr) {
    // A null pointer means no limit by project, while an empty list means no project at all. The
    // constant false condition gives an empty result without an IN over an empty list.
    if (projects->empty()) {
      q.Where("1 = 0");
    } else {
      q.Where(std::string(C::IssueId) + " IN (SELECT id FROM issue WHERE project_id IN (?))", orm::In(*projects));
    }
  }
  // This narrows the condition above and does not replace it: a project outside `projects` yields
  // nothing.
  if (query.ProjectId != 0)
    q.Where(std::string(C::IssueId) + " IN (SELECT id FROM issue WHERE project_id = ?)", query.ProjectId);
  if (!query.StartTime.empty()) q.Where(std::string(C::CreatedAt) + " >= ?", DateBound(query.StartTime));
  if (!query.EndTime.empty()) q.Where(std::string(C::CreatedAt) + " <= ?", DateBound(query.EndTime));
  return PageOf(std::move(q), query);
}

response::Comments CommentsAnswer(CommentPage page, const model::CommentQuery& query) {
  response::Comments out;
  out.List = std::move(page.list);
  out.Total = page.total;
  out.Page = query.Page;
  // The page number goes back as requested, but the size passes through the paginator's cap, so
  // the answer can differ from the query here.
  out.PageSize = paginator::CappedPageSize(query.PageSize);
  return out;
}

Error AddComment(std::uint64_t user_id, const model::CommentAdd& body, IssueComment& out) {
  out = IssueComment{};
  model::Issue issue;
  if (orm::Error e = dao::GetIssueDao().Get(body.IssueId, issue); e || issue.ID == 0) {
    return Error::Key(e && !e.IsNotFound() ? "ServerError" : "DataNotFound");
  }
  // The comment takes its project from the body, so this check keeps the stored project equal to
  // that of the issue.
  if (static_cast<std::uint64_t>(issue.ProjectId) != body.ProjectId) return Error::Key("ParamError");

  IssueComment comment;
  comment.ProjectId = body.ProjectId;
  comment.IssueId = body.IssueId;
  comment.Content = body.Content;
  comment.ReplyId = body.ReplyId;
  comment.CreateById = user_id;
  Error refused;
  orm::Error e = IssueWriteTransaction({"issue_comment"}, [&](orm::Session& s) -> orm::Error {
    // `refused` and `stored` start afresh inside the function, so a repeated run would carry
    // nothing over from the one before.
    refused = {};
    IssueComment stored = comment;
    bool raise = false;
    if (stored.ReplyId != 0) {
      IssueComment answered;
      // `DeleteComment` takes the same lock on the comment it removes, so the answered comment
      // cannot be deleted between this check and the counter update.
      orm::Error re = LockComment(s, stored.ReplyId, answered);
      if (re && !re.IsNotFound()) return re;
      if (!re) {
        // A reply stays within the discussion of its own issue.
        if (answered.IssueId != stored.IssueId) {
          refused = Error::Key("ParamError");
          // The returned error ends the transaction without storing anything; the key meant for
          // the caller travels in `refused`, which is therefore tested before `e` below.
          return AbortTransaction("reply to a comment of another issue");
        }
        raise = true;
      }
    }
    if (orm::Error ie = s.Insert(stored)) {
      if (auto logger = GlobalLogger)
        logger->Error("dao.GetIssueCommentDao().Insert err :" + ie.message(),
                      {{"userId", user_id}, {"req", orm::json::Encode(body)}});
      return ie;
    }
    if (raise) {
      if (orm::Error ce = dao::CounterUpdate(s, IssueComment::Meta(), stored.ReplyId, C::ReplyCount, 1)) return ce;
    }
    out = std::move(stored);
    return {};
  });
  if (refused) {
    out = IssueComment{};
    return refused;
  }
  if (e) {
    // `out` may already be filled when the transaction fails after the function has run, so it is
    // emptied again.
    out = IssueComment{};
    return Error(e).WithKey("ServerError");
  }
  return {};
}

Error DeleteComment(std::uint64_t comment_id, IssueComment* deleted) {
  if (deleted) *deleted = IssueComment{};
  IssueComment comment;
  bool found = true;
  orm::Error e = IssueWriteTransaction({"issue_comment"}, [&](orm::Session& s) -> orm::Error {
    found = true;
    orm::Error ge = LockComment(s, comment_id, comment);
    if (ge) {
      // Separates a missing comment from a failed read, since both leave the transaction as an
      // error and get different keys below.
      found = !ge.IsNotFound();
      return ge;
    }
    std::vector<std::uint64_t> ids{comment.ID};
    if (orm::Error te = ReplyTree(s, comment.ID, ids)) return te;
    if (orm::Error de = s.Model<IssueComment>().Where("id IN (?)", orm::In(ids)).Delete()) {
      LogError("dao.GetIssueCommentDao().Delete err :" + de.message(), {{"id", comment_id}});
      return de;
    }
    // Only the counter above the deleted tree needs a change, and by 1 whatever the size of the
    // tree. Deleting 5, which answers 2 and has the replies 6 and 7, removes three rows and lowers
    // the count of 2 by 1.
    if (comment.ReplyId != 0) {
      if (orm::Error ce = dao::CounterUpdate(s, IssueComment::Meta(), comment.ReplyId, C::ReplyCount, -1)) return ce;
    }
    return {};
  });
  if (e) {
    if (!found) return Error(e).WithKey("DataNotFound");
    return Error(e).WithKey("ServerError");
  }
  if (deleted) *deleted = comment;
  return {};
}

}  // namespace morvane::service
