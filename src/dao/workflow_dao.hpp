#pragma once

// Access to a project's automation and workflow: the status flow of each
// issue type as nodes and transitions, the project rules, their triggers and
// the flow-chart shapes of a visual trigger. Every cached read here is a
// registered read renewed at every hit.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/report_workflow.hpp"

namespace morvane::dao {

// The nodes or the edges of the status flows.
template <class T>
class StatusFlowPartDao : public BaseDao<T> {
 public:
  // The flows of every issue type of the project.
  orm::Error GetsByProject(std::uint64_t project_id, std::vector<T>& out) const {
    T f;
    f.ProjectID = project_id;
    return this->CachedMatch(CacheKey(this->tableName, "GetsByProject", project_id), f, out, "");
  }
  // The flow of one issue type.
  orm::Error GetsByIssueTypeKey(std::uint64_t project_id, const std::string& issue_type_key,
                                std::vector<T>& out) const {
    T f;
    f.ProjectID = project_id;
    f.IssueTypeKey = issue_type_key;
    return this->CachedMatch(CacheKey(this->tableName, "GetsByIssueTypeKey", project_id, issue_type_key), f, out,
                             "");
  }
  // One insert of the whole list; an empty list is an error.
  orm::Error Inserts(std::vector<T>& rows) const {
    orm::Error e = rows.empty() ? orm::Error::Invalid("empty slice found") : this->DB->Insert(rows);
    if (e) {
      LogInsertFailed(this->tableName, e);
      return e;
    }
    this->ClearModule();
    return {};
  }
  // An empty key deletes every flow of the project; project 0 as well is refused.
  orm::Error DeleteByIssueTypeKey(std::uint64_t project_id, const std::string& issue_type_key,
                                  std::int64_t* rows = nullptr) const {
    T f;
    f.ProjectID = project_id;
    f.IssueTypeKey = issue_type_key;
    return this->DeleteByWhere(f, rows);
  }
};

class ProjectStatusFlowNodeDao : public StatusFlowPartDao<model::ProjectStatusFlowNode> {
 public:
  orm::Error GetByProjectTypeStatus(std::uint64_t project_id, const std::string& issue_type_key,
                                    const std::string& status_key, model::ProjectStatusFlowNode& out) const;
};

class ProjectStatusFlowEdgeDao : public StatusFlowPartDao<model::ProjectStatusFlowEdge> {};

class ProjectRuleDao : public BaseDao<model::ProjectRule> {
 public:
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;

  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<model::ProjectRule>& out) const;
  // "id IN (?)", no order, no cache, no log.
  orm::Error GetsByIdArr(const std::vector<std::uint64_t>& ids, std::vector<model::ProjectRule>& out) const {
    return Q().Where("id IN (?)", orm::In(ids)).Find(out);
  }
};

class ProjectRuleTriggerDao : public BaseDao<model::ProjectRuleTrigger> {
 public:
  using BaseDao::Delete;
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;

  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<model::ProjectRuleTrigger>& out) const;
  // The triggers of all the rules, in one statement.
  orm::Error DeleteByRuleIdArr(const std::vector<std::uint64_t>& rule_ids, std::int64_t* rows = nullptr) const;
};

class ProjectRuleTriggerShapeDao : public BaseDao<model::ProjectRuleTriggerShape> {
 public:
  orm::Error GetsByTriggerID(std::uint64_t trigger_id, std::vector<model::ProjectRuleTriggerShape>& out) const;
};

inline ProjectStatusFlowNodeDao GetProjectStatusFlowNodeDao() { return {}; }
inline ProjectStatusFlowEdgeDao GetProjectStatusFlowEdgeDao() { return {}; }
inline ProjectRuleDao GetProjectRuleDao() { return {}; }
inline ProjectRuleTriggerDao GetProjectRuleTriggerDao() { return {}; }
inline ProjectRuleTriggerShapeDao GetProjectRuleTriggerShapeDao() { return {}; }

}  // namespace morvane::dao
