// The issue write events, published through the kit in the issue's place,
// reach the families with their payloads and the caller as their head.

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

#include "api/kit.hpp"
#include "event/event.hpp"
#include "request_context/user_auth.hpp"
#include "web/engine.hpp"

namespace morvane::event {
namespace {

using api::EventScope;
using api::Publish;
using api::ScopeOf;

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

  // A request of the signed-in `user` (the anonymous one when not given).
  web::Context& Request(const model::User& user = {}) {
    context_.emplace(&engine_, web::Request{});
    request::SetSignedIn(*context_, {}, user, false);
    return *context_;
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

  web::Engine engine_;
  std::optional<web::Context> context_;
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
  Publish(Request(), IssueAdd{}, {.IssueId = after.ID, .Issue = after, .IsGantt = 1}, ScopeOf(after));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].IssueId, 5u);
  EXPECT_EQ(added[0].ProjectId, 7u);
  EXPECT_EQ(added[0].IsGantt, 1);

  auto& updated = Capture<IssueUpdatePayload>("IssueUpdate");
  Publish(Request(), IssueUpdate{},
          {.IssueId = before.ID, .RequestData = {{"summary", "new"}}, .UpdatePreIssue = before, .UpdatedIssue = after},
          ScopeOf(before));
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].UpdatePreIssue.Summary, "old");
  EXPECT_EQ(updated[0].UpdatedIssue.Summary, "new");
  EXPECT_EQ(updated[0].RequestData.at("summary"), boost::json::value("new"));

  auto& recovered = Capture<IssueBatchRecoverPayload>("IssueBatchRecover");
  Publish(Request(), IssueBatchRecover{}, {.MovedIssues = {before, after}}, EventScope{.project_id = 7});
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].MovedIssues.size(), 2u);

  auto& subtask = Capture<IssueAddSubtaskPayload>("IssueAddSubtask");
  model::Issue child;
  child.ID = 9;
  Publish(Request(), IssueAddSubtask{},
          {.IssueId = before.ID, .Issue = before, .IssueSubtaskId = child.ID, .IssueSubtask = child}, ScopeOf(before));
  ASSERT_EQ(subtask.size(), 1u);
  EXPECT_EQ(subtask[0].IssueId, 5u);
  EXPECT_EQ(subtask[0].IssueSubtaskId, 9u);
}

// The acting user is the request's signed-in user: the payload carries its
// record as the request holds it, nothing is read again. Its id stays 0, as
// the snapshot would read a user with another one from the database.
TEST_F(IssuePublishTest, TheActingUserIsTheCallersRecord) {
  model::User ada;
  ada.DisplayName = "Ada";
  ada.Email = "ada@example.test";
  model::Issue issue;
  issue.ID = 5;
  issue.ProjectId = 7;

  auto& added = Capture<IssuePayload>("IssueAdd");
  Publish(Request(ada), IssueAdd{}, {.IssueId = issue.ID, .Issue = issue}, ScopeOf(issue));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].CurrentUser.DisplayName, "Ada");
  EXPECT_EQ(added[0].CurrentUser.Email, "ada@example.test");

  auto& commented = Capture<IssueCommentPayload>("IssueCommentAdd");
  model::IssueComment comment;
  comment.ProjectId = 7;
  Publish(Request(ada), IssueCommentAdd{}, {.Issue = issue, .Comment = comment},
          EventScope{.project_id = comment.ProjectId, .issue_id = issue.ID});
  ASSERT_EQ(commented.size(), 1u);
  EXPECT_EQ(commented[0].CurrentUser.DisplayName, "Ada");
}

}  // namespace
}  // namespace morvane::event
