/*
 * Walks a trigger's stored shapes once with a cursor, the id of the shape to visit next, which the
 * start shape sets and condition shapes move. RunTrigger picks the path by editor, CheckCondition
 * decodes a shape's condition text through LoadCondition, and RunCondition judges the list against
 * the event in the context. Failed conditions and actions are logged and don't stop the walk. Each
 * path returns true, so the result doesn't tell whether an action ran.
 */
#include "service/automation/rule_engine.hpp"

#include <cstdio>

#include "dao/workflow_dao.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "service/automation/rule_action.hpp"
#include "service/automation/rule_condition.hpp"
#include "utils/convert.hpp"
#include "utils/files.hpp"

namespace morvane::service {
namespace {

using model::ProjectRuleCondition;
using model::ProjectRuleTrigger;
using model::ProjectRuleTriggerShape;

// A failed action in the project's trigger log.
void LogFailedAction(const ProjectRuleTrigger& trigger, const ProjectRuleTriggerShape& shape,
                     const utils::Error& err) {
  // Name and message are shortened for the row, and the error's key stands in for an empty
  // message. RuleActionLogText keeps passwords and secret-looking values out of the table.
  model::ProjectTriggerLog row;
  row.ProjectID = trigger.ProjectID;
  row.TriggerID = trigger.ID;
  row.TriggerName = std::string(utils::Utf8Prefix(trigger.Name, 40));
  row.Action = shape.Type + " " + RuleActionLogText(shape.Type, shape.Action);
  row.Status = kTriggerLogFailed;
  row.ErrMsg = std::string(utils::Utf8Prefix(err.message().empty() ? err.key() : err.message(), 128));
  LogError("Rule action " + shape.Type + " failed: " + err.message(),
           {{"trigger_id", trigger.ID}, {"shape_id", shape.ID}});
  if (GlobalDB)
    if (orm::Error e = GlobalDB->Insert(row)) LogError("Rule trigger log insert failed: " + e.message());
}

}  // namespace

utils::Error LoadCondition(std::string_view text, std::vector<ProjectRuleCondition>& out) {
  out.clear();
  orm::Error e = orm::json::Decode(text, out);
  if (e) {
    utils::PrintLine(e.message());
    // Whatever a failed decode left in the list is dropped, so callers get no partial conditions.
    out.clear();
    return e;
  }
  utils::PrintLine(orm::json::Encode(out));
  return {};
}

bool RuleRunner::RunTrigger(const ProjectRuleTrigger& trigger, std::string_view event) const {
  if (trigger.Editor == "script") return RunTriggerByScript(trigger, event);
  return RunTriggerByVisual(trigger, event);
}

bool RuleRunner::RunTriggerByScript(const ProjectRuleTrigger&, std::string_view) const { return true; }

bool RuleRunner::RunTriggerByVisual(const ProjectRuleTrigger& trigger, std::string_view) const {
  std::vector<ProjectRuleTriggerShape> shapes;
  if (dao::GetProjectRuleTriggerShapeDao().GetsByTriggerID(trigger.ID, shapes)) return true;
  std::string source, target;
  bool started = false;
  for (const ProjectRuleTriggerShape& s : shapes) {
    const std::string id = std::to_string(s.ID);
    if (s.Type == "begin") {
      source = s.Source;
      target = s.Target;
      started = !s.Source.empty();
      LogInfo(source + " source, target: " + target + " -->" + s.Label);
      continue;
    }
    // The pass never goes back, so a shape is reached only when it is stored after the one that
    // points to it. With a start target of "5" and a true arrow from 5 to 8, box 8 is reached if
    // condition 5 holds and 8 comes later.
    if (!started || target.empty() || target != id) continue;
    if (s.Type == "condition") {
      const bool held = CheckCondition(s.Condition);
      const std::string arrow = held ? "line_arrow_true" : "line_arrow_false";
      // Arrows are looked for in the whole list, so they may be stored anywhere. Without a
      // matching arrow the target stays at this condition, and no other shape's id equals it.
      for (const ProjectRuleTriggerShape& e : shapes) {
        if (e.Shape == "lane-edge" && e.Type == arrow && e.Source == id) {
          source = e.Source;
          target = e.Target;
          break;
        }
      }
      LogInfo(source + " source, target: " + target + " -->" + s.Label);
    } else if (s.Shape == "lane-rect") {
      if (!CheckCondition(s.Condition)) continue;
      RuleActor actor;
      actor.UserID = context_.UserID;
      actor.ProjectID = context_.ProjectID;  // the rule's own project
      actor.Lang = "en";
      if (!IsRuleAction(s.Type)) continue;
      utils::Error err;
      // A throwing action becomes an ordinary error, so it gets its log row and the pass goes on.
      try {
        err = RunRuleAction(s.Type, s.Action, actor);
      } catch (const std::exception& ex) {
        err = utils::Error(ex.what());
      }
      if (err) LogFailedAction(trigger, s, err);
    }
  }
  return true;
}

bool RuleRunner::CheckCondition(std::string_view text) const {
  std::vector<ProjectRuleCondition> list;
  if (utils::Error e = LoadCondition(text, list)) {
    LogError("Rule.LoadCondition err " + e.message(), {{"shape.Conditions", std::string(text)}});
    return false;
  }
  if (list.empty()) return true;
  return RunCondition(list);
}

bool RuleRunner::RunCondition(const std::vector<ProjectRuleCondition>& list) const {
  // All items are tested before the choice, as an "or" may come last: with results true and false,
  // an "or" on either plain item makes the list hold, while none makes it fail.
  bool any_or = false;
  bool any = false;
  bool all = true;
  for (const ProjectRuleCondition& item : list) {
    bool result = false;
    // An embedded list keeps its own "or", which doesn't change the choice at this level. A group
    // without items is tested like a plain item.
    if (item.IsGroup == 1 && !item.Embedded.empty()) {
      result = RunCondition(item.Embedded);
    } else {
      if (item.Logic == "or") any_or = true;
      FilterArg arg;
      arg.Type = item.Type;
      arg.Field = item.Field;
      arg.Opt = item.Opt;
      arg.Value = item.Value;
      arg.CurrentIssueID = context_.IssueID;
      arg.CurrentProjectID = context_.ProjectID;
      arg.CurrentUserID = context_.UserID;
      Condition condition;
      auto [err, held] = condition.InvokeConditionMethod(item.Type, arg);
      if (err) {
        LogError("conditionObj.InvokeConditionMethod err " + err.message(),
                 {{"type", item.Type}, Field::Json("Param", FilterArgText(arg))});
        held = false;
      }
      result = held;
    }
    any = any || result;
    all = all && result;
  }
  return any_or ? any : all;
}

}  // namespace morvane::service
