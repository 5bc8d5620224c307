#pragma once

// Access to the issue form layouts and their tabs, the rule templates with
// their triggers, and the status-flow diagrams (blocks and connectors) of the
// issue types.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "dao/direct_list.hpp"
#include "records/dict.hpp"

namespace morvane::dao {

class DictIssueUIDao : public BaseDao<model::DictIssueUI> {
 public:
  // Every layout row, highest order weight first; cached under "dict_issue_ui/gets".
  orm::Error Gets(std::vector<model::DictIssueUI>& out) const { return CachedGets(out, "order_weight desc"); }
  // The rows matching the filter's non-zero fields, lowest weight first, uncached.
  orm::Error GetsByWhere(const model::DictIssueUI& filter, std::vector<model::DictIssueUI>& out) const;
  orm::Error Inserts(std::vector<model::DictIssueUI>& rows) const;
  orm::Error DeleteByKeyUiType(const std::string& issue_type_key, const std::string& form_type,
                               std::int64_t* rows = nullptr) const;
  orm::Error DeleteByUiTabId(std::uint64_t tab_id, std::int64_t* rows = nullptr) const;
};

// Nothing of the tabs is cached.
class DictIssueUITabDao : public BaseDao<model::DictIssueUITab> {
 public:
  using BaseDao::Delete;
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;
  orm::Error Gets(std::vector<model::DictIssueUITab>& out) const { return FindAll(out, ""); }
  orm::Error GetsByTypeKey(const std::string& issue_type_key, std::vector<model::DictIssueUITab>& out) const;
  orm::Error GetsByTypeKeyAndFormType(const std::string& issue_type_key, const std::string& form_type,
                                      std::vector<model::DictIssueUITab>& out) const;
  // The largest order weight of the tabs of a type and form; 0 when none.
  std::uint64_t GetMaxOrderWeight(const std::string& issue_type_key, const std::string& form_type) const;

 private:
  orm::Error Matching(const model::DictIssueUITab& filter, std::vector<model::DictIssueUITab>& out) const;
};

// Rule templates. The list without triggers is a direct read under
// "dict_rule/gets" kept 100 days; every write drops it.
class DictRuleDao : public DirectListDao<model::DictRule> {
 public:
  orm::Error Gets(std::vector<model::DictRule>& out) const;
  // Every rule with its triggers, uncached.
  orm::Error GetsByPreloadTriggers(std::vector<model::DictRule>& out) const;
  orm::Error GetByPreloadTriggers(std::uint64_t id, model::DictRule& out) const;
  // Insert creates the rule and its triggers; UpdateByMap changes the rule
  // row only and Delete deletes it, its triggers staying.
};

class RuleTriggerDao : public BaseDao<model::DictRuleTrigger> {
 public:
  // The triggers of a rule; cached under "dict_rule_trigger/GetsByRuleId/<rule>", renewed.
  orm::Error GetsByRuleId(std::uint64_t rule_id, std::vector<model::DictRuleTrigger>& out) const;
};

// The blocks or connectors of the status flows, by issue type.
template <class T>
class StateFlowDao : public BaseDao<T> {
 public:
  // Cached under "<table>/GetsByIssueTypeKey/<key>", renewed at every read.
  orm::Error GetsByIssueTypeKey(const std::string& key, std::vector<T>& out) const {
    T f;
    f.IssueTypeKey = key;
    return this->CachedMatch(CacheKey(this->tableName, "GetsByIssueTypeKey", key), f, out, "");
  }
  orm::Error Inserts(std::vector<T>& rows) const {
    orm::Error e = this->DB->Insert(rows);
    if (e) LogInsertFailed(this->tableName, e);
    else this->ClearModule();
    return e;
  }
  // An empty key is refused by the mapper (a delete without condition).
  orm::Error DeleteByIssueTypeKey(const std::string& key, std::int64_t* rows = nullptr) const {
    T f;
    f.IssueTypeKey = key;
    return this->DeleteByWhere(f, rows);
  }
};

class WorkflowBlockDao : public StateFlowDao<model::DictStateFlowBlock> {
 public:
  using BaseDao::Insert;
};
using WorkflowConnectorDao = StateFlowDao<model::DictStateFlowConnector>;

inline DictIssueUIDao GetDictIssueUIDao() { return {}; }
inline DictIssueUITabDao GetDictIssueUITabDao() { return {}; }
inline DictRuleDao GetDictRuleDao() { return {}; }
inline RuleTriggerDao GetDictRuleTriggerDao() { return {}; }
inline WorkflowBlockDao GetWorkflowBlockDao() { return {}; }
inline WorkflowConnectorDao GetWorkflowConnectorDao() { return {}; }

}  // namespace morvane::dao
