// Following issues: the follow rows of a user, the followed list with the
// issues formatted, and unfollows that touch only the user's own rows.

#include <gtest/gtest.h>

#include "service/issue/issue_follow.hpp"
#include "service/issue_more_fixture.hpp"

namespace morvane::test {
namespace {

using namespace service;

class IssueFollowTest : public IssueMoreTest {
 protected:
  std::vector<std::uint64_t> Listed(std::uint64_t user) {
    std::vector<response::UserFollowResponse> list;
    IssueCaller caller;
    caller.user_id = user;
    EXPECT_FALSE(GetUserFollows(caller, user, "", list));
    std::vector<std::uint64_t> ids;
    for (const auto& f : list) ids.push_back(f.IssueID);
    return ids;
  }
};

TEST_F(IssueFollowTest, FollowListAndUnfollow) {
  const model::Issue a = Create("first");
  const model::Issue b = Create("second");
  const model::Issue c = Create("third");
  model::IssueFollow row;
  ASSERT_FALSE(UserFollowIssue(4, a.ID, &row));
  EXPECT_NE(row.ID, 0u);
  EXPECT_EQ(row.UserID, 4u);
  BatchFollowIssues(4, {b.ID, c.ID});
  model::IssueFollow again;
  ASSERT_FALSE(UserFollowIssue(4, a.ID, &again));  // following twice keeps the one row
  EXPECT_EQ(again.ID, row.ID);
  ASSERT_FALSE(UserFollowIssue(5, a.ID));
  EXPECT_EQ(Listed(4), (std::vector<std::uint64_t>{c.ID, b.ID, a.ID}));  // newest follow first

  IssueCaller caller;
  caller.user_id = 4;
  std::vector<response::UserFollowResponse> list;
  ASSERT_FALSE(GetUserFollows(caller, 4, "id asc", list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ID, row.ID);
  EXPECT_EQ(list[0].Issue.ID, a.ID);
  EXPECT_EQ(list[0].Issue.Summary, "first");
  EXPECT_EQ(list[0].Issue.IsFollowed, 1u);
  EXPECT_EQ(list[0].CreateTimeText, "");

  // A deleted issue stays in the list with an empty issue.
  Exec("DELETE FROM issue WHERE id = " + std::to_string(c.ID));
  ASSERT_FALSE(GetUserFollows(caller, 4, "", list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].IssueID, c.ID);
  EXPECT_EQ(list[0].Issue.ID, 0u);

  ASSERT_FALSE(UserUnFollowIssue(4, a.ID));
  EXPECT_EQ(Listed(4), (std::vector<std::uint64_t>{c.ID, b.ID}));
  EXPECT_EQ(Listed(5), (std::vector<std::uint64_t>{a.ID}));
  EXPECT_FALSE(UserUnFollowIssue(4, a.ID));  // nothing left to delete
  // Zero ids never widen the deletion to other users' or issues' rows.
  EXPECT_FALSE(UserUnFollowIssue(0, a.ID));
  EXPECT_FALSE(UserUnFollowIssue(4, 0));
  EXPECT_FALSE(UserBatchUnFollowIssue(4, {}));
  EXPECT_EQ(Count("issue_follow"), 3);

  ASSERT_FALSE(UserBatchUnFollowIssue(4, {b.ID, c.ID, 999}));
  EXPECT_TRUE(Listed(4).empty());
  EXPECT_EQ(Listed(5), (std::vector<std::uint64_t>{a.ID}));
}

}  // namespace
}  // namespace morvane::test
