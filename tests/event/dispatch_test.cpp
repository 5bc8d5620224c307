/*
 * Checks how a published event reaches the activity, notify, rule and webhook families, both on
 * the calling thread and through worker pools. Captured log lines show which families were tried,
 * and handlers registered under test names show what they received. The families, pools, rule
 * reader, logger and dispatch mode are global, so the fixture's TearDown puts back those that
 * later tests depend on. The pool tests use promises to fix the order of steps between the test
 * thread and the worker. The last test needs none of this and checks how a long activity detail is
 * shortened.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "event/activity.hpp"
#include "event/event.hpp"
#include "global/config.hpp"
#include "global/logger.hpp"
#include "global/worker_pool.hpp"

namespace morvane::event {
namespace {

// Pins the payload types that an event's name alone does not give away, for example that deleting
// a comment shares its payload with adding one. A change breaks the build, not a test run.
static_assert(std::is_same_v<IssueCommentDelete::Payload, IssueCommentPayload>);
static_assert(std::is_same_v<PassportRegister::Payload, UserPayload>);
static_assert(std::is_same_v<IssueBatchMaster::Payload, IssueBatchSetMasterPayload>);
static_assert(std::is_same_v<ProjectMemberUpdate::Payload, ProjectMemberUpdatePayload>);

// Counts matches that do not overlap: "aa" occurs once in "aaa". The search moves on by the length
// of part, so part must not be empty.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Standard output and a logger that writes there, the dispatch on the
// publishing thread, and the rule family restored afterwards.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_logger_ = GlobalLogger;
    AppLog cfg;
    cfg.Level = "debug";
    GlobalLogger = std::make_shared<AppLogger>(cfg, std::string());
    SetDispatchMode(DispatchMode::kDirect);
  }
  void TearDown() override {
    SetDispatchMode(DispatchMode::kAuto);
    SetRuleRowsReader(nullptr);
    // A test may have installed a handler that refers to its own local variables, so it is
    // replaced with one that does nothing before another test publishes.
    RuleFamily().AnswerEvery([](const RequestSnapshot&, const Payload&) { return utils::Error(); });
    // The loop takes the addresses of the global pointers so that reset() clears the globals
    // themselves. A pool that was never set is skipped by the check.
    for (auto* pool : {&ActivityPool, &NotifyPool, &RulePool, &WebhookPool}) {
      if (*pool) (*pool)->Stop(false);
      pool->reset();
    }
    GlobalLogger = saved_logger_;
  }

  // Catches what is written until fn returns. A test with a pool must therefore wait for its
  // worker inside fn if it wants the worker's output included.
  template <class Fn>
  std::string Captured(Fn&& fn) {
    ::testing::internal::CaptureStdout();
    fn();
    // Flushes the logger first, so that no line it still holds is lost to the capture.
    GlobalLogger->Sync();
    return ::testing::internal::GetCapturedStdout();
  }

  // One worker means tasks run one after another, in the order they were queued; the gate and the
  // throwing handler tests rely on that.
  static std::unique_ptr<WorkerPool> StartedPool() {
    auto made = WorkerPool::New(1);
    made.pool->Start();
    return std::move(made.pool);
  }

  std::shared_ptr<AppLogger> saved_logger_;
};

TEST_F(DispatchTest, EveryEventInOrderWithItsFamilies) {
  ASSERT_EQ(kEventCount, 61u);
  EXPECT_EQ(kEvents.front().name, "PassportLogin");
  EXPECT_EQ(kEvents[9].name, "IssueBatchMaster");
  EXPECT_EQ(kEvents.back().name, "ReportChartDelete");
  std::set<std::string_view> names;
  std::set<std::string> with_activity;
  for (const EventInfo& e : kEvents) {
    // insert() reports false for a name already in the set, so a duplicate event fails here.
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    if (e.families.find('A') != std::string_view::npos) with_activity.insert(std::string(e.name));
  }
  EXPECT_EQ(with_activity.size(), 41u);
  // The activity family answers exactly the events marked for it, and the
  // dictionary reload that no event bears.
  with_activity.insert("ReloadAllDictData");
  // Compared as sets, so order does not matter here. The two lists below are compared as vectors
  // and thus also expect Names() in alphabetical order.
  std::vector<std::string> table = ActivityFamily().Names();
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()), with_activity);
  EXPECT_EQ(NotifyFamily().Names(), (std::vector<std::string>{"IssueAdd", "IssueDelete", "IssueUpdate", "PassportLogin",
                                                              "PassportRegister", "PassportRegisterActive"}));
  EXPECT_EQ(WebhookFamily().Names(),
            (std::vector<std::string>{"IssueAdd", "PassportLogin", "PassportRegister", "PassportRegisterActive"}));
}

TEST_F(DispatchTest, AnEventWithoutOperationsIsReportedByEachFamily) {
  IssueBatchSetMasterPayload payload;
  payload.CurrentUserId = 3;
  payload.IssueMasterId = 8;
  RequestSnapshot snapshot;
  snapshot.CurrentUserID = 3;
  // No family has an operation for this event. Activity, notify and webhook each report that,
  // while the rule family stays silent because no rule listens.
  std::string out = Captured([&] { Trigger(IssueBatchMaster{}, payload, snapshot); });
  EXPECT_EQ(Count(out, "Trigger IssueBatchMaster, {\"CurrentUserId\":3,"), 1u) << out;
  EXPECT_EQ(Count(out, " IssueBatchMaster no found!"), 3u) << out;
  EXPECT_EQ(Count(out, " InvokeMethod Activity{"), 1u);
  EXPECT_EQ(Count(out, " InvokeMethod Notify{"), 1u);
  EXPECT_EQ(Count(out, " InvokeMethod Webhook{"), 1u);
  EXPECT_EQ(Count(out, "Rule{"), 0u);
  EXPECT_EQ(Count(out, "Trigger direct invoker IssueBatchMaster"), 1u);

  utils::Error err = InvokeMethod(NotifyFamily(), snapshot, "IssueBatchMaster", Payload::Of(payload));
  ASSERT_TRUE(err);
  // The returned message lacks the family and request details that the logged line carries between
  // the same words.
  EXPECT_EQ(err.message(), " InvokeMethod   IssueBatchMaster no found!");
}

TEST_F(DispatchTest, TheRuleFamilyRunsOnlyWhenARuleOfTheProjectListens) {
  // Stands in for the database: project 4 has three rules, and other projects have none.
  SetRuleRowsReader([](std::uint64_t project) {
    std::vector<RuleRow> rows;
    if (project != 4) return rows;
    RuleRow unset_rule;  // the rules a project is made with carry no state
    unset_rule.Rule.ID = 1;
    unset_rule.Rule.ProjectID = 4;
    model::ProjectRuleTrigger on;
    on.RuleID = 1;
    on.Enable = 1;
    // The list is split at commas into "MilestoneAdd", " MilestoneUpdate" and "ReportAdd"; the
    // second keeps its leading blank.
    on.TriggerEvents = "MilestoneAdd, MilestoneUpdate,ReportAdd";
    unset_rule.Triggers.push_back(on);
    RuleRow switched_off;  // a rule switched off silences its triggers
    switched_off.Rule.ID = 3;
    switched_off.Rule.ProjectID = 4;
    switched_off.Rule.Enable = 2;
    // push_back stored a copy, so the trigger can be changed and used again without touching the
    // first rule. It stays enabled, which leaves the rule's own state as the reason for silence.
    on.RuleID = 3;
    on.TriggerEvents = "ReportDelete";
    switched_off.Triggers.push_back(on);
    RuleRow off_trigger;
    off_trigger.Rule.ID = 2;
    off_trigger.Rule.ProjectID = 4;
    model::ProjectRuleTrigger off;
    off.RuleID = 2;
    off.Enable = 2;
    off.TriggerEvents = "MilestoneDelete";
    off_trigger.Triggers.push_back(off);
    rows.push_back(unset_rule);
    rows.push_back(off_trigger);
    rows.push_back(switched_off);
    return rows;
  });
  struct Case {
    std::uint64_t project;
    const char* event;
    bool listens;
  };
  const Case cases[] = {
      {4, "MilestoneAdd", true},      {4, "ReportAdd", true},
      {4, "MilestoneUpdate", false},  // the element after ", " keeps its blank
      {4, " MilestoneUpdate", true},  {4, "MilestoneDelete", false},  // a disabled trigger
      {4, "milestoneadd", false},     {5, "MilestoneAdd", false},     {0, "MilestoneAdd", false},
      {4, "ReportDelete", false},  // its rule is switched off
  };
  for (const Case& c : cases) EXPECT_EQ(CheckEventIsDispatch(c.project, c.event), c.listens) << c.project << c.event;

  std::vector<std::uint64_t> ran;
  // Answers whatever reaches the rule family and records the project. The payloads below are
  // default ones, so the project can come only from the snapshot.
  RuleFamily().AnswerEvery([&ran](const RequestSnapshot& s, const Payload&) {
    ran.push_back(s.CurrentProjectID);
    return utils::Error();
  });
  RequestSnapshot in_project;
  in_project.CurrentProjectID = 4;
  RequestSnapshot elsewhere;
  elsewhere.CurrentProjectID = 5;
  Captured([&] {
    Trigger(MilestoneAdd{}, MilestonePayload{}, in_project);
    Trigger(MilestoneAdd{}, MilestonePayload{}, elsewhere);
    Trigger(MilestoneDelete{}, MilestoneDeletePayload{}, in_project);
  });
  // One element, the value 4: the first event ran, project 5 has no rules, and MilestoneDelete is
  // named just by a disabled trigger.
  EXPECT_EQ(ran, std::vector<std::uint64_t>{4});
}

TEST_F(DispatchTest, ThePublishedLineLeavesSecretsOut) {
  IssuePayload issue;
  issue.CurrentUser.Username = "alice";
  issue.CurrentUser.Password = "pw-digest-123";
  issue.CurrentUser.Jwt = "jwt-token-xyz";
  UserPayload login;
  login.CurrentUser.Password = "pw-digest-456";
  login.CurrentUser.Jwt = "jwt-token-abc";
  // Both payload types embed a user, and each has to be logged without its password and token. The
  // username check proves that the user is printed at all, so the missing secrets are not missing
  // for that reason.
  std::string out = Captured([&] {
    Publish("TestSecretsLine", Payload::Of(issue), {});
    Publish("TestSecretsLine", Payload::Of(login), {});
  });
  EXPECT_EQ(Count(out, "Trigger TestSecretsLine, "), 2u);
  EXPECT_NE(out.find("\"username\":\"alice\""), std::string::npos) << out;
  for (const char* secret : {"pw-digest-123", "jwt-token-xyz", "pw-digest-456", "jwt-token-abc"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

TEST_F(DispatchTest, ASnapshotOutlivesItsRequest) {
  SetDispatchMode(DispatchMode::kPools);
  NotifyPool = StartedPool();
  std::promise<void> gate;
  // A shared_future can be copied along with the handler that captures it, which a plain future
  // cannot.
  std::shared_future<void> open = gate.get_future().share();
  std::promise<void> entered;
  NotifyFamily().Register("TestGate", [open, &entered](const RequestSnapshot&, const Payload&) {
    entered.set_value();
    open.wait();
    return utils::Error();
  });
  std::promise<std::string> seen;
  NotifyFamily().Register("TestProbe", [&seen](const RequestSnapshot& s, const Payload& p) {
    const UserPayload* u = p.As<UserPayload>();
    // As() gives null for a payload of another type, which would show up as "?" in the result.
    seen.set_value(s.Lang + "|" + std::to_string(s.CurrentUserID) + "|" + s.CurrentUser.Username + "|" +
                   (u ? u->CurrentUser.Username : "?"));
    return utils::Error();
  });
  Captured([&] {
    Publish("TestGate", Payload::Of(UserPayload{}), {});
    // Waits until the worker is inside the gate handler. Otherwise the gate task might still be
    // queued too, and the pending count below would not be exactly 1.
    entered.get_future().wait();
    {
      // The request: its values live only as long as this scope.
      struct Request {
        std::string lang = "zh_cn";
        std::uint64_t user = 42;
        // Long enough to live on the heap, so a snapshot that merely pointed at the text would be
        // caught.
        std::string name = "carol, whose name is longer than any short-string buffer";
      };
      auto request = std::make_unique<Request>();
      RequestSnapshot snapshot;
      snapshot.Lang = request->lang;
      snapshot.CurrentUserID = request->user;
      snapshot.CurrentUser.Username = request->name;
      UserPayload payload;
      payload.CurrentUser.Username = request->name;
      Publish("TestProbe", Payload::Of(std::move(payload)), std::move(snapshot));
      // Overwrites the text and then frees it while the probe is still queued, so a correct result
      // proves that payload and snapshot own their strings.
      request->name.assign(80, 'x');
      request.reset();
    }
  });
  // The probe is still waiting behind the gate: the request has ended first.
  EXPECT_EQ(NotifyPool->pending(), 1u);
  gate.set_value();
  auto result = seen.get_future();
  // The bounded wait turns a lost task into a failure, not a hang.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(),
            "zh_cn|42|carol, whose name is longer than any short-string buffer|"
            "carol, whose name is longer than any short-string buffer");
}

TEST_F(DispatchTest, AThrowingHandlerIsLoggedAndTheOthersRun) {
  NotifyFamily().Register("TestBoom", [](const RequestSnapshot&, const Payload&) -> utils::Error {
    throw std::runtime_error("boom in a handler");
  });
  // Direct mode: the exception must end in the log and not leave Publish, or the test itself would
  // fail here.
  std::string out = Captured([&] { Publish("TestBoom", Payload::Of(UserPayload{}), {}); });
  EXPECT_NE(out.find("event handler failed"), std::string::npos) << out;
  EXPECT_NE(out.find("boom in a handler"), std::string::npos);
  // The webhook family, after the notification family, still ran.
  EXPECT_NE(out.find(" InvokeMethod Webhook{"), std::string::npos);

  // On a pool the worker survives and takes the next task.
  SetDispatchMode(DispatchMode::kPools);
  NotifyPool = StartedPool();
  std::promise<void> after;
  NotifyFamily().Register("TestAfterBoom", [&after](const RequestSnapshot&, const Payload&) {
    after.set_value();
    return utils::Error();
  });
  Captured([&] {
    Publish("TestBoom", Payload::Of(UserPayload{}), {});
    // Queued behind the throwing task on the same single worker. If the exception had ended that
    // thread, the promise would never be set.
    Publish("TestAfterBoom", Payload::Of(UserPayload{}), {});
    ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  });
}

TEST(ActivityDetailFitTest, ShortensTextsByCodePointsWithAMarker) {
  service::ActivityDetails details(1);
  details[0].Field = "description";
  // Both sides are far too long together, so each has to be cut, not just the first.
  details[0].Before = {response::ActivityDetailBeforeAfter{0, std::string(50000, 'a'), "", "", ""}};
  details[0].After = {response::ActivityDetailBeforeAfter{0, std::string(50000, 'b'), "", "", ""}};
  std::string text = FitActivityDetail(details);
  EXPECT_LE(text.size(), kActivityDetailBytes);
  // The bytes E2 80 A6 are the ellipsis in UTF-8. It has to sit between the last kept letter and
  // the closing quote.
  EXPECT_NE(text.find("a\xE2\x80\xA6\""), std::string::npos);
  EXPECT_NE(text.find("b\xE2\x80\xA6\""), std::string::npos);
  EXPECT_EQ(text.rfind("[{\"id\":0,\"field\":\"description\"", 0), 0u);

  // A list too long even with short texts keeps the details that fit and marks the cut.
  service::ActivityDetails many(400);
  // 400 details with 20 labels each make 8000 entries. The word "label" alone takes 40000 bytes of
  // that, twice the limit passed below, so shortening texts cannot be enough.
  for (auto& d : many) {
    d.Field = "label_id_arr";
    d.Before.emplace(20, response::ActivityDetailBeforeAfter{1, "label", "#fff", "", ""});
    d.After.emplace();
  }
  text = FitActivityDetail(many, 20000);
  EXPECT_LE(text.size(), 20000u);
  // The cut is marked by a detail whose field name is just the ellipsis.
  EXPECT_NE(text.find("\"field\":\"\xE2\x80\xA6\""), std::string::npos);
}

}  // namespace
}  // namespace morvane::event
