/*
 * Runs a project's automation rules when an event is published. The family's single operation
 * passes snapshot, event and payload to EventLoop, which builds one rule context and hands each
 * enabled trigger that lists the event to the rule runner. A per-thread depth counter bounds loops
 * nested inside running rules, so it has to be raised before a trigger starts.
 */
#include "event/rule.hpp"

#include <cstdio>
#include <string>

#include "global/logger.hpp"
#include "service/automation/rule_engine.hpp"

namespace morvane::event {
namespace {

thread_local int loop_depth = 0;

struct DepthGuard {
  DepthGuard() { ++loop_depth; }
  ~DepthGuard() { --loop_depth; }
};

}  // namespace

// The snapshot's issue wins even if the payload names another one; payload types without a branch
// here give 0.
std::uint64_t EventIssueID(const RequestSnapshot& snapshot, const Payload& payload) {
  if (snapshot.CurrentIssueID) return snapshot.CurrentIssueID;
  if (const auto* p = payload.As<IssuePayload>()) return p->IssueId;
  if (const auto* p = payload.As<IssueUpdatePayload>()) return p->IssueId;
  if (const auto* p = payload.As<IssueDeletePayload>()) return p->IssueId;
  if (const auto* p = payload.As<IssueSetMasterPayload>()) return p->IssueId;
  if (const auto* p = payload.As<IssueAddSubtaskPayload>()) return p->IssueId;
  if (const auto* p = payload.As<IssueRemoveSubtaskPayload>()) return p->IssueId;
  if (const auto* p = payload.As<IssueAddSubtasksPayload>()) return p->IssueId;
  if (const auto* p = payload.As<IssueCommentPayload>()) return p->Issue.ID;
  return 0;
}

bool EventLoop(const RequestSnapshot& snapshot, const Payload& payload, std::uint64_t project_id,
               std::string_view event) {
  // Tested before the guard counts this call: depths 0 to 4 run, and a call that finds 5 is
  // dropped.
  if (loop_depth >= kRuleDepthLimit) {
    if (GlobalLogger)
      GlobalLogger->Error("Rule.EventLoop depth limit reached, rules not run",
                          {{"event", event}, {"project_id", project_id}});
    return false;
  }
  DepthGuard guard;
  service::RuleContext context;
  context.UserID = snapshot.CurrentUserID;
  context.IssueID = EventIssueID(snapshot, payload);
  context.ProjectID = project_id;
  context.Lang = snapshot.Lang;
  const service::RuleRunner runner(context);
  bool listening = false;
  for (const RuleRow& row : ReadRuleRows(project_id)) {
    if (row.Rule.ProjectID != project_id || !RuleIsOn(row.Rule)) continue;
    for (const auto& trigger : row.Triggers) {
      if (trigger.Enable != 1) continue;
      listening = true;
      std::string_view list = trigger.TriggerEvents;
      for (std::size_t start = 0;;) {
        std::size_t comma = list.find(',', start);
        // Whole entries are compared, blanks included. In "IssueAdd,IssueUpdate" the comma is at
        // 8, so the entries start at 0 and 9.
        if (list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == event)
          runner.RunTrigger(trigger, event);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
  }
  return listening;
}

NamedOperation RuleEventLoopOperation() {
  return [](const RequestSnapshot& snapshot, std::string_view event, const Payload& payload) -> utils::Error {
    EventLoop(snapshot, payload, snapshot.CurrentProjectID, event);
    return {};
  };
}

Family& RuleFamily() {
  static Family family("Rule");
  // Being static, this installs the operation once, so a later replacement isn't overwritten by
  // the next call.
  static const bool installed = (family.AnswerEvery(RuleEventLoopOperation()), true);
  (void)installed;
  return family;
}

}  // namespace morvane::event
