// projectRuleApi and projectRuleTriggerApi: a project's automation rules and
// the triggers under a rule. Every rule and trigger a request names is loaded
// through the kit, so it lies in the request's project (one of another project
// answers as a missing one); a trigger must also hang under the rule of the
// path. The writes take effect on the event side at once, on every server
// (see service/automation/project_rules.hpp).

#include "api/v2/automation/rule.hpp"

#include <map>
#include <string>
#include <utility>

#include "records/request/workflow.hpp"
#include "service/automation/project_rules.hpp"
#include "service/automation/rule_log.hpp"
#include "service/shared/column_changes.hpp"

namespace morvane::api {
namespace {
// Named apart from the other handler groups of the folder, which compile with
// these in one unit.
namespace rule {

std::map<std::string, boost::json::value> AsMap(const boost::json::object& changes) {
  std::map<std::string, boost::json::value> out;
  for (const auto& [key, value] : changes) out.emplace(std::string(key), value);
  return out;
}

// A posted "enable" must name one of the two states.
bool EnableIsAState(const boost::json::object& changes) {
  const boost::json::value* v = changes.if_contains("enable");
  if (v == nullptr) return true;
  const std::uint64_t enable = PostedNumber(*v);
  return enable == service::kRuleEnabled || enable == service::kRuleDisabled;
}

// A failed write: the caller's mistake as it is, the database's as its text.
Answer WriteFailed(const utils::Error& err, std::source_location where = std::source_location::current()) {
  if (err.key() == "ParamError") return err;
  // Another refusal shows its text, or its key, in the server error's message.
  if (!err.key().empty()) return ServerErrorWithMsg(err.message().empty() ? err.key() : err.message());
  return Failed(err, Cause::kInMessage, where);
}

Answer Gets(web::Context& c) {
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  return OkWith(service::GetRules(project->ID));
}

Answer Get(web::Context& c) {
  // A rule that is not there, or not the project's, is a server error.
  auto found = Load<model::ProjectRule>(c, PathId(c), Refusal("ServerError"));
  if (!found) return found.answer();
  service::FillRule(*found);
  return OkWith(std::move(*found));
}

Answer Add(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::ProjectRuleAdd>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  if (in->ProjectID != *project) return Refusal("AuthInvalid");

  model::ProjectRule added;
  added.ProjectID = *project;
  added.Name = in->Name;
  added.Description = in->Description;
  added.IsSystem = in->IsSystem;
  added.CreateById = UserId(c);
  added.ModifierId = UserId(c);
  added.Enable = service::kRuleEnabled;
  if (utils::Error err = service::AddRule(added)) return WriteFailed(err);
  Publish(c, event::ProjectRuleAdd{}, {.ProjectID = added.ProjectID, .ProjectRule = added});
  return OkWith(std::move(added));
}

Answer Update(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto changes = Changes<model::ProjectRuleUpdate>(c);
  if (!changes) return changes.answer();
  if (const boost::json::value* posted = changes->if_contains("project_id")) {
    if (PostedNumber(*posted) != *project) return Refusal("AuthInvalid");
  }
  if (changes->empty()) return OkWithValue(boost::json::object());
  if (!EnableIsAState(*changes)) return ParamError("enable must be 1 or 2");

  auto stored = Load<model::ProjectRule>(c, *id, ServerErrorWithMsg("record not found"));
  if (!stored) return stored.answer();
  (*changes)["modifier_id"] = UserId(c);
  if (utils::Error err = service::UpdateRule(*stored, *changes)) return WriteFailed(err);
  Publish(c, event::ProjectRuleUpdate{},
          {.ProjectID = stored->ProjectID, .RequestData = AsMap(*changes), .UpdatePreProjectRule = *stored});
  boost::json::object answer = *changes;
  answer["id"] = stored->ID;
  return OkWithValue(std::move(answer));
}

Answer Delete(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  // "3,abc,5" is refused whole, as is a list with a rule of another project.
  auto rules = LoadPathList<model::ProjectRule>(c);
  if (!rules) return rules.answer();
  if (utils::Error err = service::DeleteRules(*project, *rules)) return BareError(err.message());
  for (const model::ProjectRule& gone : *rules)
    Publish(c, event::ProjectRuleDelete{}, {.ProjectID = gone.ProjectID, .ProjectRule = gone});
  return Ok();
}

}  // namespace rule

namespace trigger {

// The rule of the path ("rule_id"), in the request's project.
Result<model::ProjectRule> PathRule(web::Context& c) {
  return Load<model::ProjectRule>(c, PathId(c, "rule_id"), NotFoundNamed("rule_id"));
}

// The trigger of the path ("id") under the rule; `missing` when there is none
// in the project, "AuthInvalid" when it hangs under another rule.
Result<model::ProjectRuleTrigger> PathTrigger(web::Context& c, const model::ProjectRule& rule, const Answer& missing) {
  auto found = Load<model::ProjectRuleTrigger>(c, PathId(c), missing);
  if (!found) return found.answer();
  if (found->RuleID != rule.ID) return Refusal("AuthInvalid");
  return found;
}

bool EnableIsAState(std::uint64_t enable) {
  return enable == service::kRuleEnabled || enable == service::kRuleDisabled;
}

Answer Gets(web::Context& c) {
  auto owner = PathRule(c);
  if (!owner) return owner.answer();
  std::vector<model::ProjectRuleTrigger> triggers;
  if (utils::Error err = service::ListProjectTriggers(owner->ProjectID, triggers)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(triggers));
}

Answer Get(web::Context& c) {
  auto owner = PathRule(c);
  if (!owner) return owner.answer();
  auto found = PathTrigger(c, *owner, Refusal("ServerError"));
  if (!found) return found.answer();
  return OkWith(std::move(*found));
}

Answer Add(web::Context& c) {
  auto owner = PathRule(c);
  if (!owner) return owner.answer();
  auto in = Bind<model::ProjectRuleTriggerAdd>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  // A trigger posted without a state starts enabled, as a new rule does.
  const std::uint64_t enable = in->Enable == 0 ? service::kRuleEnabled : in->Enable;
  if (!EnableIsAState(enable)) return ParamError("enable must be 1 or 2");

  model::ProjectRuleTrigger added;
  added.ProjectID = owner->ProjectID;
  added.RuleID = owner->ID;
  added.Name = in->Name;
  added.Editor = in->Editor;
  added.Enable = enable;
  added.TriggerEvents = in->TriggerEvents;
  added.EndTime = in->EndTime;
  added.Content = in->Content;
  if (utils::Error err = service::AddTrigger(added)) return rule::WriteFailed(err);
  return OkWith(std::move(added));
}

Answer Update(web::Context& c) {
  auto owner = PathRule(c);
  if (!owner) return owner.answer();
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  auto changes = Changes<model::ProjectRuleTriggerUpdate>(c);
  if (!changes) return changes.answer();
  if (changes->empty()) return OkWithValue(boost::json::object());
  if (!rule::EnableIsAState(*changes)) return ParamError("enable must be 1 or 2");
  auto stored = PathTrigger(c, *owner, ServerErrorWithMsg("record not found"));
  if (!stored) return stored.answer();
  if (utils::Error err = service::UpdateTrigger(*stored, *changes)) return rule::WriteFailed(err);
  boost::json::object answer = *changes;
  answer["id"] = stored->ID;
  return OkWithValue(std::move(answer));
}

Answer Delete(web::Context& c) {
  auto owner = PathRule(c);
  if (!owner) return owner.answer();
  auto stored = PathTrigger(c, *owner, NotFound());
  if (!stored) return stored.answer();
  if (utils::Error err = service::DeleteTrigger(*stored)) return Failed(err, Cause::kHidden);
  return PlainOk();
}

}  // namespace trigger
}  // namespace

std::vector<NamedHandler> RuleHandlers() {
  return {
      {"projectRuleApi.Gets", rule::Gets},
      {"projectRuleApi.Get", rule::Get},
      {"projectRuleApi.Add", rule::Add},
      {"projectRuleApi.Update", rule::Update},
      {"projectRuleApi.Delete", rule::Delete},
      {"projectRuleTriggerApi.Gets", trigger::Gets},
      {"projectRuleTriggerApi.Get", trigger::Get},
      {"projectRuleTriggerApi.Add", trigger::Add},
      {"projectRuleTriggerApi.Update", trigger::Update},
      {"projectRuleTriggerApi.Delete", trigger::Delete},
  };
}

}  // namespace morvane::api
