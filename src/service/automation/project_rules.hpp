#pragma once

// A project's rules, their triggers and the log of trigger runs, written.
//
// The event side decides from the per-project cache which rules listen to an
// event, so every write of rules or triggers takes effect at once: the server
// that writes reloads the project's rules and triggers there, pushes the new
// list to the browsers of the project's members ({"type": "SyncProject",
// "action": "rules", "param": {"project_id", "list"}}), and leaves a change
// notice by which every other server on the database reloads and pushes the
// same.
//
// Values that their columns cannot hold are "ParamError"; a failed write is
// the database's error. Deleting rules deletes their triggers in the same
// transaction; the trigger log is never touched by rule or trigger writes
// (its rows are deleted through rule_log.hpp).

#include <boost/json/object.hpp>

#include <cstdint>
#include <vector>

#include "records/report_workflow.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// "enable" of rules and triggers.
inline constexpr std::uint64_t kRuleEnabled = 1;
inline constexpr std::uint64_t kRuleDisabled = 2;

// The rule's triggers (in stored order, each with its date texts; an empty
// list when it has none), its date texts and its last modifier (an empty user
// when unknown or unreadable).
void FillRule(model::ProjectRule& rule);

// Inserts the rule; `rule` receives its id and times.
Error AddRule(model::ProjectRule& rule);
// Writes the columns of the changes (JSON keys of the rule) to the rule.
Error UpdateRule(const model::ProjectRule& rule, const boost::json::object& changes);
// Deletes the rules, all of the project, with their triggers, in one transaction.
Error DeleteRules(std::uint64_t project_id, const std::vector<model::ProjectRule>& rules);

// Every trigger of the project, highest order weight first.
Error ListProjectTriggers(std::uint64_t project_id, std::vector<model::ProjectRuleTrigger>& out);
// Inserts the trigger; `trigger` receives its id and times.
Error AddTrigger(model::ProjectRuleTrigger& trigger);
Error UpdateTrigger(const model::ProjectRuleTrigger& trigger, const boost::json::object& changes);
// Deletes the trigger; "ServerError" when no row was deleted.
Error DeleteTrigger(const model::ProjectRuleTrigger& trigger);

// Reloads the project's rules and triggers on this server, pushes them to the
// members' browsers and tells the other servers (the writes above do so).
void RulesChanged(std::uint64_t project_id);

// Registers with the change feed: another server's notice reloads and pushes
// the project's rules here; a resync reloads those of every loaded project.
// Called once before StartChangeFeed; later calls do nothing.
void WatchRuleChanges();

}  // namespace morvane::service
