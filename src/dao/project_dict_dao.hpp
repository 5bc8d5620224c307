#pragma once

// Access to the per-project dictionaries that issues point to (labels,
// milestones, modules, sprints), the nightly statistics row of a sprint and
// day, and the ordered issue lists of a sprint. Every delete keyed by a global
// id has a project-scoped form, `DeleteInProject`.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "dao/document_dao.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"

namespace morvane::dao {

// A per-project dictionary: its list per project is cached (renewed) in `order`.
template <class T>
class ProjectDictDao : public ProjectScopedDelete<T> {
 public:
  using BaseDao<T>::Delete;
  using BaseDao<T>::Get;
  using BaseDao<T>::Insert;
  using BaseDao<T>::UpdateByMap;

  // An empty name has only the project as condition.
  orm::Error GetByProjectAndName(std::uint64_t project_id, const std::string& name, T& out) const {
    T f;
    f.ProjectID = project_id;
    f.Name = name;
    return this->FirstMatch(f, out);
  }
  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<T>& out) const {
    T f;
    f.ProjectID = project_id;
    return this->CachedMatch(CacheKey(this->tableName, "GetsBySprintID", project_id), f, out, order_);
  }

 protected:
  explicit ProjectDictDao(const char* order = "order_weight desc") : order_(order) {}

 private:
  const char* order_;
};

class ProjectLabelDao : public ProjectDictDao<model::ProjectLabel> {
 public:
  ProjectLabelDao() : ProjectDictDao("order_weight desc, id desc") {}
  using BaseDao::DeleteByWhere;
  using BaseDao::GetsByIDArr;
};

class ProjectMilestoneDao : public ProjectDictDao<model::ProjectMilestone> {
 public:
  ProjectMilestoneDao() = default;
};

class ProjectModuleDao : public ProjectDictDao<model::ProjectModule> {
 public:
  ProjectModuleDao() = default;
  using BaseDao::DeleteByWhere;
};

class ProjectSprintDao : public ProjectDictDao<model::ProjectSprint> {
 public:
  ProjectSprintDao() = default;
  // Every sprint of every project, lowest order weight first; no cache.
  orm::Error Gets(std::vector<model::ProjectSprint>& out) const { return FindAll(out, "order_weight asc"); }
  orm::Error Update(std::uint64_t id, const model::ProjectSprint& r, std::int64_t* rows = nullptr) const {
    return UpdateByObj(id, r, rows);
  }
};

class ProjectSprintDayStatisticDao : public BaseDao<model::ProjectSprintDayStatistic> {
 public:
  using BaseDao::Insert;

  orm::Error GetBySprintAndDate(std::uint64_t sprint_id, const std::string& date,
                                model::ProjectSprintDayStatistic& out) const;
  orm::Error Update(std::uint64_t id, const model::ProjectSprintDayStatistic& r, std::int64_t* rows = nullptr) const {
    return UpdateByObj(id, r, rows);
  }
};

// One sprint's ordered issue list per sort variant ("id-desc"), cached under
// an unregistered key per sprint and variant that its updates delete.
class ProjectSprintWeightDao : public BaseDao<model::ProjectSprintWeight> {
 public:
  // An absent row gives the zero row (cached too) and no error.
  orm::Error GetBySprintID(std::uint64_t sprint_id, const std::string& order, model::ProjectSprintWeight& out) const;
  orm::Error GetIdArrBySprintID(std::uint64_t sprint_id, const std::string& order,
                                std::vector<std::uint64_t>& out) const;
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;

 private:
  std::string Key(std::uint64_t sprint_id, const std::string& order) const {
    return CacheKey(tableName, "GetsBySprintID", std::to_string(sprint_id) + "-" + order);
  }
};

inline ProjectLabelDao GetProjectLabelDao() { return {}; }
inline ProjectMilestoneDao GetProjectMilestoneDao() { return {}; }
inline ProjectModuleDao GetProjectModuleDao() { return {}; }
inline ProjectSprintDao GetProjectSprintDao() { return {}; }
inline ProjectSprintDayStatisticDao GetProjectSprintDayStatisticDao() { return {}; }
inline ProjectSprintWeightDao GetProjectSprintWeightDao() { return {}; }

}  // namespace morvane::dao
