#pragma once

// Access to two per-project layouts: the Gantt chart (settings and the ordered
// issue lists of its groups) and the issue forms (fields placed on the forms
// of an issue type, and the forms' tabs).

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"

namespace morvane::dao {

// The error of a Gantt group without an ordering row (or whose list failed).
orm::Error DataNotFound();

class ProjectGanttSettingDao : public BaseDao<model::ProjectGanttSetting> {
 public:
  using BaseDao::Insert;
  using BaseDao::UpdateByObj;

  orm::Error GetByProjectID(std::uint64_t project_id, model::ProjectGanttSetting& out) const;
};

// A project's ordering rows are cached under one unregistered key, which
// every write of one of its rows deletes; other projects keep theirs.
class ProjectGanttWeightDao : public BaseDao<model::ProjectGanttWeight> {
 public:
  using BaseDao::Get;

  orm::Error GetByProjectID(std::uint64_t project_id, std::vector<model::ProjectGanttWeight>& out) const;
  orm::Error GetByGroup(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                        std::uint64_t master_id, model::ProjectGanttWeight& out) const;
  orm::Error GetWeightIdArrByGroup(std::uint64_t project_id, const std::string& group_by, std::uint64_t group_id,
                                   std::uint64_t master_id, std::vector<std::uint64_t>& out) const;
  // The rows of one kind in the groups, with their id, kind, group and parent
  // but not their lists, by id; read from the table. The chart asks for these
  // and then for the few lists it reorders by, instead of decoding every list
  // of the project.
  orm::Error GetKeysByGroups(std::uint64_t project_id, const std::string& group_by,
                             const std::vector<std::uint64_t>& group_ids, std::vector<model::ProjectGanttWeight>& out) const;
  // The rows with the ids, with only their id and list; none for no ids.
  orm::Error GetListsByIdArr(const std::vector<std::uint64_t>& ids, std::vector<model::ProjectGanttWeight>& out) const;
  orm::Error Insert(model::ProjectGanttWeight& r) const;
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;
  orm::Error Update(const model::ProjectGanttWeight& r) const;

 private:
  void DropProject(std::uint64_t project_id) const;
};

class ProjectIssueFormLayoutDao : public BaseDao<model::ProjectIssueFormLayout> {
 public:
  using BaseDao::Delete;
  using BaseDao::UpdateByMap;

  // The whole table, highest order weight first; cached, a hit is not renewed.
  orm::Error Gets(std::vector<model::ProjectIssueFormLayout>& out) const {
    return CachedGets(out, "order_weight desc");
  }
  orm::Error Get(std::uint64_t id, model::ProjectIssueFormLayout& out) const { return ScanGet(*this, id, out); }
  orm::Error GetsByTypeKeyAndFormType(std::uint64_t project_id, const std::string& issue_type_key,
                                      const std::string& form_type,
                                      std::vector<model::ProjectIssueFormLayout>& out) const;
  // Tab id 0 leaves the tab out of the condition.
  orm::Error GetByFieldIdInForm(std::uint64_t project_id, const std::string& issue_type_key,
                                const std::string& form_type, std::uint64_t tab_id, std::uint64_t field_id,
                                model::ProjectIssueFormLayout& out) const;
  // The caller's row does not receive the new id.
  orm::Error Insert(model::ProjectIssueFormLayout r) const { return BaseDao::Insert(r); }
};

class ProjectIssueFormTabDao : public BaseDao<model::ProjectIssueFormTab> {
 public:
  using BaseDao::Delete;
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;

  orm::Error GetsByTypeKeyAndUiType(std::uint64_t project_id, const std::string& issue_type_key,
                                    const std::string& form_type,
                                    std::vector<model::ProjectIssueFormTab>& out) const;
};

inline ProjectGanttSettingDao GetProjectGanttSettingDao() { return {}; }
inline ProjectGanttWeightDao GetProjectGanttWeightDao() { return {}; }
inline ProjectIssueFormLayoutDao GetProjectIssueFormLayoutDao() { return {}; }
inline ProjectIssueFormTabDao GetProjectIssueFormTabDao() { return {}; }

}  // namespace morvane::dao
