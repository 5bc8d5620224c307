// The issue write events reach the families with their payloads.

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <string>
#include <vector>

#include "event/event.hpp"
#include "event/issue_batch_publish.hpp"
#include "event/issue_publish.hpp"

namespace morvane::event {
namespace {

class IssuePublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDispatchMode(DispatchMode::kDirect);
    SetRuleRowsReader([](std::uint64_t) { return std::vector<RuleRow>{}; });
  }
  void TearDown() override {
    SetDispatchMode(DispatchMode::kAuto);
    SetRuleRowsReader(nullptr);
  }

  // Captures what the notification family receives for the event.
  template <class P>
  std::vector<P>& Capture(std::string_view name) {
    static std::vector<P> seen;
    seen.clear();
    // The other families answer nothing here: no database is open.
    for (Family* f : {&ActivityFamily(), &WebhookFamily()})
      f->Register(std::string(name), [](const RequestSnapshot&, const Payload&) { return utils::Error(); });
    NotifyFamily().Register(std::string(name), [](const RequestSnapshot& s, const Payload& p) {
      if (const P* v = p.As<P>()) {
        seen.push_back(*v);
        EXPECT_EQ(s.CurrentUserID, v->CurrentUserId);
      }
      return utils::Error();
    });
    return seen;
  }
};

// No database here: the acting user is the anonymous one.
TEST_F(IssuePublishTest, PayloadsCarryTheIssues) {
  model::Issue before;
  before.ID = 5;
  before.ProjectId = 7;
  before.Summary = "old";
  model::Issue after = before;
  after.Summary = "new";

  auto& added = Capture<IssuePayload>("IssueAdd");
  PublishIssueAdd(model::User{}, "en", after, 1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].IssueId, 5u);
  EXPECT_EQ(added[0].ProjectId, 7u);
  EXPECT_EQ(added[0].IsGantt, 1);

  auto& updated = Capture<IssueUpdatePayload>("IssueUpdate");
  PublishIssueUpdate(model::User{}, "en", {{"summary", "new"}}, before, after);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].UpdatePreIssue.Summary, "old");
  EXPECT_EQ(updated[0].UpdatedIssue.Summary, "new");
  EXPECT_EQ(updated[0].RequestData.at("summary"), boost::json::value("new"));

  auto& recovered = Capture<IssueBatchRecoverPayload>("IssueBatchRecover");
  PublishIssueBatchRecover(model::User{}, "en", 7, {before, after});
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].MovedIssues.size(), 2u);

  auto& subtask = Capture<IssueAddSubtaskPayload>("IssueAddSubtask");
  model::Issue child;
  child.ID = 9;
  PublishIssueAddSubtask(model::User{}, "en", before, child);
  ASSERT_EQ(subtask.size(), 1u);
  EXPECT_EQ(subtask[0].IssueId, 5u);
  EXPECT_EQ(subtask[0].IssueSubtaskId, 9u);
}

// The acting user is the record the caller hands over (a handler's signed-in
// user): the payload carries it as given, nothing is read again. Its id stays
// 0, as the snapshot would read a user with another one from the database.
TEST_F(IssuePublishTest, TheActingUserIsTheCallersRecord) {
  model::User ada;
  ada.DisplayName = "Ada";
  ada.Email = "ada@example.test";
  model::Issue issue;
  issue.ID = 5;
  issue.ProjectId = 7;

  auto& added = Capture<IssuePayload>("IssueAdd");
  PublishIssueAdd(ada, "en", issue);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].CurrentUser.DisplayName, "Ada");
  EXPECT_EQ(added[0].CurrentUser.Email, "ada@example.test");

  auto& commented = Capture<IssueCommentPayload>("IssueCommentAdd");
  model::IssueComment comment;
  comment.ProjectId = 7;
  PublishIssueCommentAdd(ada, "en", issue, comment);
  ASSERT_EQ(commented.size(), 1u);
  EXPECT_EQ(commented[0].CurrentUser.DisplayName, "Ada");
}

}  // namespace
}  // namespace morvane::event
