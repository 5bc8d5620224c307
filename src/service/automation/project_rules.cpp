/*
 * Writes a project's rules and triggers, and keeps the cached copies on each server in step with
 * the tables. The add, update and delete functions check what they are given, change the database,
 * and then call RulesChanged with the project's id. That call reloads the local cache, pushes the
 * list to the members connected here and publishes a notice. Servers registered through
 * WatchRuleChanges pick the notice up and do the same reload and push. The database write has to
 * come first, because the reloads are what make it visible to the event side.
 */
#include "service/automation/project_rules.hpp"

#include <boost/json/value.hpp>

#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "dao/member_dao.hpp"
#include "dao/transaction.hpp"
#include "dao/user.hpp"
#include "dao/workflow_dao.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/automation/rule_log.hpp"
#include "service/shared/change_feed.hpp"
#include "service/shared/column_changes.hpp"
#include "service/project/dict_sync.hpp"
#include "service/shared/project_cache.hpp"
#include "service/project/project_lifecycle.hpp"
#include "utils/convert.hpp"

namespace morvane::service {
namespace {

using model::ProjectRule;
using model::ProjectRuleTrigger;

// A notice's subject: the writing server's id, ":" and the project whose
// rules or triggers changed.
constexpr std::string_view kTopicProjectRule = "project_rule";
// The reader splits a subject at its first separator, so a server id must not contain this
// character.
constexpr char kRuleNoticeSeparator = ':';

// The default location is evaluated at the call, so the log entry names the failing function and
// not this helper.
void LogFailure(const std::string& what, const std::string& error, std::uint64_t project_id, std::source_location l = std::source_location::current()) {
  LogError(what + " failed: " + error, {{"project_id", project_id}}, l);
}

// Reloads here and pushes to the members connected here.
void ReloadRulesAndPush(std::uint64_t project_id) {
  // Project 0 stands for no project here, and nothing is loaded or pushed for it.
  if (project_id == 0) return;
  LoadDictProjectRules(project_id);
  LoadDictProjectTriggers(project_id);
  PushToProjectMembers(project_id, "SyncProject", "rules",
                       boost::json::object{{"project_id", project_id}, {"list", orm::json::Put(GetRules(project_id))}});
}

// Shared by rules and triggers. The values go through a copy, so the caller's record still holds
// its old fields after a successful update.
template <class Row>
Error WriteColumns(const Row& row, const boost::json::object& changes) {
  Row written = row;
  orm::Map values;
  if (Error e = ColumnChanges(changes, written, values)) return e;
  // With no column to write this is a success that touches neither the cache nor the other
  // servers.
  if (values.empty()) return {};
  orm::Error e;
  if constexpr (std::is_same_v<Row, ProjectRule>) {
    e = dao::GetProjectRuleDao().UpdateByMap(row.ID, values);
  } else {
    e = dao::GetProjectRuleTriggerDao().UpdateByMap(row.ID, values);
  }
  if (e) {
    LogFailure(std::string(Row::kTable) + " update", e.message(), row.ProjectID);
    return e;
  }
  // The project is taken from the record as passed in, not from the changes.
  RulesChanged(row.ProjectID);
  return {};
}

}  // namespace

void FillRule(ProjectRule& rule) {
  FormatRule(rule);
  std::vector<ProjectRuleTrigger> triggers;
  if (GlobalDB) {
    orm::From<ProjectRuleTrigger> q(*GlobalDB);
    // Find answers with an error, so a failed read ends as an empty list, the same as a rule
    // without triggers.
    if (q.Where("rule_id = ?", rule.ID).Where("project_id = ?", rule.ProjectID).Find(triggers)) triggers.clear();
  }
  for (auto& t : triggers) FormatRuleTrigger(t);
  rule.Triggers = std::move(triggers);
  // Cleared first, so a record that is filled again cannot keep an earlier user when the read
  // below fails.
  rule.ModifierUser = model::User{};
  if (rule.ModifierId != 0) {
    model::User user;
    if (orm::Error e = dao::GetUserMainDao().Get(rule.ModifierId, user)) {
      if (GlobalLogger) GlobalLogger->Error("dao.GetUserMainDao.Get:" + e.message(), {{"rule", rule.ID}});
    } else {
      rule.ModifierUser = std::move(user);
    }
  }
}

Error AddRule(ProjectRule& rule) {
  // An id brought in by the caller is dropped before the insert.
  rule.ID = 0;
  if (Error e = CheckColumnsFit(ProjectRule::Meta(), &rule)) return e;
  if (orm::Error e = dao::GetProjectRuleDao().Insert(rule)) {
    LogFailure("project_rule insert", e.message(), rule.ProjectID);
    return e;
  }
  RulesChanged(rule.ProjectID);
  return {};
}

Error UpdateRule(const ProjectRule& rule, const boost::json::object& changes) { return WriteColumns(rule, changes); }

Error DeleteRules(std::uint64_t project_id, const std::vector<ProjectRule>& rules) {
  std::vector<std::uint64_t> ids;
  for (const auto& r : rules) ids.push_back(r.ID);
  if (ids.empty()) return {};
  orm::Error e = dao::WriteTransaction({ProjectRule::kTable, ProjectRuleTrigger::kTable}, [&](orm::Session& s) -> orm::Error {
    // Both deletes also filter on the project, so an id belonging to another project matches no
    // row.
    if (orm::Error err = orm::From<ProjectRule>(s).Where("project_id = ?", project_id).Where("id IN (?)", orm::In(ids)).Delete())
      return err;
    return orm::From<ProjectRuleTrigger>(s)
        .Where("project_id = ?", project_id)
        .Where("rule_id IN (?)", orm::In(ids))
        .Delete();
  });
  if (e) {
    LogFailure("project_rule delete", e.message(), project_id);
    return e;
  }
  RulesChanged(project_id);
  return {};
}

Error ListProjectTriggers(std::uint64_t project_id, std::vector<ProjectRuleTrigger>& out) {
  out.clear();
  if (project_id == 0) return {};
  return dao::GetProjectRuleTriggerDao().GetsByProjectID(project_id, out);
}

Error AddTrigger(ProjectRuleTrigger& trigger) {
  trigger.ID = 0;
  if (Error e = CheckColumnsFit(ProjectRuleTrigger::Meta(), &trigger)) return e;
  if (orm::Error e = dao::GetProjectRuleTriggerDao().Insert(trigger)) {
    LogFailure("project_rule_trigger insert", e.message(), trigger.ProjectID);
    return e;
  }
  RulesChanged(trigger.ProjectID);
  return {};
}

Error UpdateTrigger(const ProjectRuleTrigger& trigger, const boost::json::object& changes) {
  return WriteColumns(trigger, changes);
}

Error DeleteTrigger(const ProjectRuleTrigger& trigger) {
  std::int64_t deleted = 0;
  if (orm::Error e = dao::GetProjectRuleTriggerDao().Delete(trigger.ID, &deleted)) {
    LogFailure("project_rule_trigger delete", e.message(), trigger.ProjectID);
    return Error::Key("ServerError");
  }
  // The row was already gone, so nothing changed and no notice is sent.
  if (deleted == 0) return Error::Key("ServerError");
  RulesChanged(trigger.ProjectID);
  return {};
}

void RulesChanged(std::uint64_t project_id) {
  ReloadRulesAndPush(project_id);
  const std::string subject = std::string(DictSyncServerId()) + kRuleNoticeSeparator + std::to_string(project_id);
  // The write has already succeeded by now, so a failed notice is only logged and the caller still
  // gets success.
  if (Error err = PublishChange(kTopicProjectRule, subject))
    LogFailure("writing the rule change notice", err.message(), project_id);
}

void WatchRuleChanges() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnChange(kTopicProjectRule, [](std::string_view subject) -> Error {
      // This server's own notices: it is current already.
      const std::size_t at = subject.find(kRuleNoticeSeparator);
      // A subject without a separator is ignored as well. For example "a:17" read on server "b"
      // reloads project 17, while server "a" skips it.
      if (at == std::string_view::npos || subject.substr(0, at) == DictSyncServerId()) return {};
      ReloadRulesAndPush(utils::ParseId(subject.substr(at + 1)));
      return {};
    });
    // A resync names no project, so every project in the loaded dictionaries is read again; only
    // the caches are refreshed and no list is pushed.
    OnResync([]() -> Error {
      for (const auto& [project_id, set] : WalkProjectDicts()) {
        LoadDictProjectRules(project_id);
        LoadDictProjectTriggers(project_id);
      }
      return {};
    });
  });
}

}  // namespace morvane::service
