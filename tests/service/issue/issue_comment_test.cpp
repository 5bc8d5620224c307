// Comments of issues: paged replies, reply counters, refusals across issues
// and projects, deletion of a whole reply tree and a member's own comments.

#include <gtest/gtest.h>

#include "service/issue/issue_comment.hpp"
#include "service/issue_more_fixture.hpp"

namespace morvane::test {
namespace {

using namespace service;

// Writes comments through AddComment and checks how they are listed, counted, refused and deleted.
// A reply names the comment it answers in ReplyId, and that comment keeps a stored reply_count
// which adding raises and deleting lowers. Lists show top comments with one level of replies,
// paged separately from the comments themselves, while deletion follows the replies to their full
// depth.
class IssueCommentTest : public IssueMoreTest {
 protected:
  model::IssueComment Add(std::uint64_t issue, std::uint64_t reply = 0, std::uint64_t user = 4,
                          const std::string& content = "text") {
    model::CommentAdd body;
    body.ProjectId = kProject;
    body.IssueId = issue;
    body.Content = content;
    body.ReplyId = reply;
    model::IssueComment out;
    utils::Error e = AddComment(user, body, out);
    EXPECT_FALSE(e) << e.key() << " " << e.message();
    return out;
  }
  // Reads the stored counter and not the number of reply rows, so a counter that drifts from the
  // rows is noticed.
  std::uint64_t Replies(std::uint64_t id) {
    return std::stoull(Value("SELECT reply_count FROM issue_comment WHERE id = " + std::to_string(id)));
  }
};

TEST_F(IssueCommentTest, ListsTopCommentsWithPagedReplies) {
  AddUser(4, "ada");
  ReloadUsers();
  const model::Issue issue = Create("talked about");
  const model::IssueComment quiet = Add(issue.ID);
  const model::IssueComment busy = Add(issue.ID);
  std::vector<std::uint64_t> replies;
  // With pages of 10, 25 replies make pages of 10, 10 and 5, so the last page is a partial one.
  for (int i = 0; i < 25; ++i) replies.push_back(Add(issue.ID, busy.ID).ID);
  EXPECT_EQ(Replies(busy.ID), 25u);
  // A reply to a reply counts on the reply it answers and is not attached.
  Add(issue.ID, replies.back());
  EXPECT_EQ(Replies(replies.back()), 1u);
  EXPECT_EQ(Replies(busy.ID), 25u);

  model::CommentQuery q;
  q.SubCommentPageSize = 10;
  CommentPage page = GetComments(issue.ID, q);
  // Only quiet and busy count; the 26 replies are not part of the total.
  EXPECT_EQ(page.total, 2);
  ASSERT_EQ(page.list.size(), 2u);
  EXPECT_EQ(page.list[0].ID, busy.ID);  // newest first
  ASSERT_TRUE(page.list[0].SubComments);
  ASSERT_EQ(page.list[0].SubComments->size(), 10u);
  EXPECT_EQ(page.list[0].SubComments->front().ID, replies[24]);
  for (const auto& r : *page.list[0].SubComments) {
    // A reply carries a list that is present but empty, even replies[24], which has a reply of its
    // own.
    ASSERT_TRUE(r.SubComments);
    EXPECT_TRUE(r.SubComments->empty());
  }
  EXPECT_EQ(page.list[0].CreateUserInfo.Username, "ada");
  EXPECT_FALSE(page.list[0].CreatedAtText.empty());
  ASSERT_TRUE(page.list[1].SubComments);
  EXPECT_TRUE(page.list[1].SubComments->empty());
  EXPECT_EQ(page.list[1].ID, quiet.ID);

  // Replies run newest first, so page 3 holds the five oldest and ends with replies[0].
  q.SubCommentPage = 3;
  page = GetComments(issue.ID, q);
  ASSERT_EQ(page.list[0].SubComments->size(), 5u);
  EXPECT_EQ(page.list[0].SubComments->back().ID, replies[0]);
  // Page size 0 turns paging off: all 25 come back although page 3 is still set.
  q.SubCommentPageSize = 0;
  EXPECT_EQ(GetComments(issue.ID, q).list[0].SubComments->size(), 25u);

  // Caller-chosen order, checked against the comment columns.
  q.Sort = "id";
  q.Order = "asc";
  EXPECT_EQ(GetComments(issue.ID, q).list[0].ID, quiet.ID);
  // The sort text is no column name and the order no direction, so the default of newest first
  // applies again and busy leads.
  q.Sort = "id; DROP TABLE issue_comment";
  q.Order = "sideways";
  EXPECT_EQ(GetComments(issue.ID, q).list[0].ID, busy.ID);

  // Page 2 at 20 a page leaves 5 of the 25.
  EXPECT_EQ(GetSubComments(busy.ID, 2, 20).size(), 5u);
  // An author the cache does not know answers an empty user.
  const model::IssueComment stranger = Add(issue.ID, 0, 99);
  EXPECT_EQ(FormatComment(stranger).CreateUserInfo.ID, 0u);
  // A comment that was never stored, with ID 0, formats to an empty result.
  EXPECT_EQ(FormatComment(model::IssueComment{}), response::CommentInfo{});
}

TEST_F(IssueCommentTest, AddRefusesForeignIssuesAndReplies) {
  const model::Issue issue = Create("mine");
  const model::Issue other = Create("other issue");
  const model::Issue foreign = Create("foreign", 0, kOtherProject);
  const model::IssueComment elsewhere = Add(other.ID);

  struct Case {
    const char* name;
    std::uint64_t issue;
    std::uint64_t reply;
    const char* key;
  } cases[] = {
      {"issue of another project", foreign.ID, 0, "ParamError"},
      {"missing issue", 999, 0, "DataNotFound"},
      {"reply to a comment of another issue", issue.ID, elsewhere.ID, "ParamError"},
  };
  // The body names kProject each time, so the first case fails because its issue belongs
  // elsewhere. The output must keep ID 0 on a refusal.
  for (const auto& c : cases) {
    model::CommentAdd body;
    body.ProjectId = kProject;
    body.IssueId = c.issue;
    body.ReplyId = c.reply;
    body.Content = "refused";
    model::IssueComment out;
    EXPECT_EQ(AddComment(4, body, out).key(), c.key) << c.name;
    EXPECT_EQ(out.ID, 0u) << c.name;
  }
  // The content marks these attempts, so the count shows that no refused comment left a row.
  EXPECT_EQ(Count("issue_comment", "content = 'refused'"), 0);
  EXPECT_EQ(Replies(elsewhere.ID), 0u);

  // A reply to no comment is stored as given, with no count moved; empty text too.
  const model::IssueComment orphan = Add(issue.ID, 12345, 4, "");
  EXPECT_NE(orphan.ID, 0u);
  EXPECT_EQ(orphan.ReplyId, 12345u);
  EXPECT_EQ(orphan.CreateById, 4u);
  EXPECT_NE(orphan.CreatedAt, 0u);
}

TEST_F(IssueCommentTest, DeleteTakesTheWholeReplyTree) {
  const model::Issue issue = Create("tree");
  const model::IssueComment top = Add(issue.ID);
  const model::IssueComment a = Add(issue.ID, top.ID);
  const model::IssueComment b = Add(issue.ID, top.ID);
  // The tree is now top with replies a and b, and deep below a; the comment added next stands
  // apart from it.
  const model::IssueComment deep = Add(issue.ID, a.ID);
  const model::IssueComment other = Add(issue.ID);

  // A reply goes alone and lowers its comment's count; its sibling stays.
  model::IssueComment gone;
  ASSERT_FALSE(DeleteComment(b.ID, &gone));
  EXPECT_EQ(gone.ID, b.ID);
  EXPECT_EQ(Replies(top.ID), 1u);
  EXPECT_EQ(Count("issue_comment", "id = " + std::to_string(a.ID)), 1);

  ASSERT_FALSE(DeleteComment(top.ID));
  // Of five comments b went earlier, and top takes a and deep with it, which leaves one.
  EXPECT_EQ(Count("issue_comment"), 1);
  EXPECT_EQ(Count("issue_comment", "id = " + std::to_string(other.ID)), 1);
  EXPECT_EQ(Count("issue_comment", "id = " + std::to_string(deep.ID)), 0);
  EXPECT_EQ(DeleteComment(top.ID).key(), "DataNotFound");
}

TEST_F(IssueCommentTest, MemberCommentsByProjectAndTime) {
  const model::Issue issue = Create("one");
  const model::Issue foreign = Create("two", 0, kOtherProject);
  Add(issue.ID);
  // Written by user 5, so it must not appear in the results for user 4.
  Add(issue.ID, 0, 5);
  // Add is fixed to kProject, so the comment in the other project is built by hand.
  model::CommentAdd body;
  body.ProjectId = kOtherProject;
  body.IssueId = foreign.ID;
  model::IssueComment out;
  ASSERT_FALSE(AddComment(4, body, out));
  // Moves this one comment to a fixed past date, so that the time window below selects it and not
  // the fresh one.
  Exec("UPDATE issue_comment SET created_at = UNIX_TIMESTAMP('2024-05-01 10:00:00') WHERE id = " +
       std::to_string(out.ID));

  model::CommentQuery q;
  EXPECT_EQ(GetMemberComments(4, q).total, 2);
  q.ProjectId = kProject;
  EXPECT_EQ(GetMemberComments(4, q).total, 1);
  q.ProjectId = 0;
  q.StartTime = "2024-04-30 00:00:00";
  q.EndTime = "2024-05-02 00:00:00";
  CommentPage page = GetMemberComments(4, q);
  ASSERT_EQ(page.list.size(), 1u);
  EXPECT_EQ(page.list[0].ID, out.ID);
  // An end time that cannot be read selects nothing, whereas an unreadable start time, tested next
  // without an end, sets no limit and both comments return.
  q.EndTime = "not a date";
  EXPECT_EQ(GetMemberComments(4, q).total, 0);
  q.EndTime.clear();
  q.StartTime = "not a date";
  EXPECT_EQ(GetMemberComments(4, q).total, 2);
}

}  // namespace
}  // namespace morvane::test
