#pragma once

// The runner of a project rule trigger's flow. A "visual" trigger holds a flow
// of shapes: a start shape, condition shapes with true and false arrows, and
// action boxes. One pass over the stored shapes follows the cursor from the
// start through the conditions and runs the action of each box it reaches,
// when the box's own condition list holds. A "script" trigger does nothing.
//
// Conditions test the event that fired the rule (its issue, project and user).
// An action that fails is written to the project's trigger log and the flow
// goes on.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/report_workflow.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// What the flow knows of the event that fired it.
struct RuleContext {
  std::uint64_t UserID = 0;     // the user whose change published the event
  std::uint64_t IssueID = 0;    // the event's issue, 0 when it has none
  std::uint64_t ProjectID = 0;  // the rule's project
  std::string Lang = "en";
};

// The trigger log's status of a failed action.
inline constexpr std::uint64_t kTriggerLogFailed = 2;

class RuleRunner {
 public:
  explicit RuleRunner(RuleContext context) : context_(std::move(context)) {}

  // "script": nothing, true; otherwise the visual flow.
  bool RunTrigger(const model::ProjectRuleTrigger& trigger, std::string_view event) const;
  bool RunTriggerByScript(const model::ProjectRuleTrigger& trigger, std::string_view event) const;
  bool RunTriggerByVisual(const model::ProjectRuleTrigger& trigger, std::string_view event) const;

  // Whether the condition list text holds: not JSON (also the empty text) is
  // false, the empty list true.
  bool CheckCondition(std::string_view text) const;
  // Whether the list holds: with an "or" among its items' logic texts when any
  // item holds, else when every item holds. Groups count by their own list.
  bool RunCondition(const std::vector<model::ProjectRuleCondition>& list) const;

  const RuleContext& context() const { return context_; }

 private:
  RuleContext context_;
};

// Decodes a condition list; the error when the text is not a JSON list of
// condition records.
utils::Error LoadCondition(std::string_view text, std::vector<model::ProjectRuleCondition>& out);

}  // namespace morvane::service
