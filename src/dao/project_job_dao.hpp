#pragma once

// Access to project-level planning tables: scheduled jobs and their run log,
// the ordering rows of the Scrum backlog and closed list, Kanban boards and
// their columns, category labels and report charts.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"

namespace morvane::dao {

// A table whose per-project list is a registered read under
// "<table>/GetsBySprintID/<project>", renewed at every read, in `order`.
template <class T>
class ProjectListDao : public BaseDao<T> {
 public:
  ProjectListDao() = default;
  explicit ProjectListDao(const char* order) : order_(order) {}

  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<T>& out) const {
    T f;
    f.ProjectID = static_cast<decltype(f.ProjectID)>(project_id);
    return this->CachedMatch(CacheKey(this->tableName, "GetsBySprintID", project_id), f, out, order_);
  }
  // The first row (by id) of the project with the name.
  orm::Error GetByProjectAndName(std::uint64_t project_id, const std::string& name, T& out) const {
    T f;
    f.ProjectID = static_cast<decltype(f.ProjectID)>(project_id);
    f.Name = name;
    return this->FirstMatch(f, out);
  }
  using BaseDao<T>::Get;
  using BaseDao<T>::Insert;
  using BaseDao<T>::UpdateByMap;

 private:
  const char* order_ = "";
};

class ProjectAutorunDao : public ProjectListDao<model::ProjectAutorun> {
 public:
  ProjectAutorunDao() : ProjectListDao("order_weight desc") {}
  // The run status and last error of the job, its update stamp left as it is;
  // the read cache is the caller's to clear.
  orm::Error WriteRunStatus(std::uint64_t id, std::uint64_t status, const std::string& last_err) const;
};

class ProjectAutorunLogDao : public BaseDao<model::ProjectAutorunLog> {
 public:
  // The rows of the prepared conditions; 0 on failure.
  std::int64_t GetCountByFilter(orm::From<model::ProjectAutorunLog> conditions) const;
  // A page of the prepared query, by a column of the record (else id) and
  // "asc" or "desc" (else desc); an empty list on failure.
  orm::Error GetsByFilter(orm::From<model::ProjectAutorunLog> query, std::int64_t limit, std::int64_t offset,
                          const std::string& direction, const std::string& column,
                          std::vector<model::ProjectAutorunLog>& out) const;
  orm::Error DeleteByIdArr(const std::vector<std::uint64_t>& ids, std::int64_t* rows = nullptr) const {
    return DeleteIn("id", ids, rows);
  }
  orm::Error DeleteByAutorunIdArr(const std::vector<std::uint64_t>& ids, std::int64_t* rows = nullptr) const {
    return DeleteIn("autorun_id", ids, rows);
  }

 private:
  orm::Error DeleteIn(const char* column, const std::vector<std::uint64_t>& ids, std::int64_t* rows) const;
};

// One row per project holding the ordered issue ids of a Scrum list. The row
// of a project is cached under "<table>/GetsByProjectID/<project>" (no
// module), renewed at every read; a project without a row is not cached, so
// a row inserted later is seen at once.
template <class T>
class OrderingRowDao : public BaseDao<T> {
 public:
  orm::Error GetByProjectID(std::uint64_t project_id, T& out) const {
    const std::string key = Key(project_id);
    out = T{};
    if (!GetCache(key, out) && out.ID) {
      SetCache(key, out, this->expiration);
      return {};
    }
    out = T{};
    T f;
    f.ProjectID = static_cast<decltype(f.ProjectID)>(project_id);
    if (orm::Error e = this->Q().Match(f).FindOne(out)) {
      LogQueryFailed(this->tableName, e);
      return e;
    }
    if (out.ID) SetCache(key, out, this->expiration);
    return {};
  }
  // The ids in display order; empty when there is no row or the read fails.
  orm::Error GetIdArrByProjectID(std::uint64_t project_id, std::vector<std::uint64_t>& out) const {
    T row;
    orm::Error e = GetByProjectID(project_id, row);
    out = e ? std::vector<std::uint64_t>{} : row.IssueIdArr.items();
    return e;
  }
  // Updates the row and drops the cached row of its project.
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    orm::Error e = this->UpdateByMapNoCache(id, values, rows);
    if (!e) {
      T row;
      if (!BaseDao<T>::Get(id, row)) this->DropCacheKey(Key(row.ProjectID));
    }
    return e;
  }

 private:
  std::string Key(std::uint64_t project_id) const {
    return CacheKey(this->tableName, "GetsByProjectID", project_id);
  }
};

using ProjectBacklogWeightDao = OrderingRowDao<model::ProjectBacklogWeight>;
using ProjectCloseWeightDao = OrderingRowDao<model::ProjectCloseWeight>;

class ProjectBoardDao : public ProjectListDao<model::ProjectBoard> {
 public:
  ProjectBoardDao() : ProjectListDao("order_weight desc") {}
  // Sets is_default 2 on every other board of the project.
  orm::Error UpdateDefault(std::uint64_t project_id, std::uint64_t board_id, std::int64_t* rows = nullptr) const;
};

// Board columns: nothing cached.
class ProjectBoardColumnDao : public BaseDao<model::ProjectBoardColumn> {
 public:
  using BaseDao::Get;
  orm::Error GetsByBoardId(std::uint64_t board_id, std::vector<model::ProjectBoardColumn>& out) const;
  orm::Error GetByBoardAndName(std::uint64_t board_id, const std::string& name,
                               model::ProjectBoardColumn& out) const;
  orm::Error Insert(model::ProjectBoardColumn& r) const { return InsertNoCache(r); }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& v, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, v, rows);
  }
};

class ProjectCategoryLabelDao : public ProjectListDao<model::ProjectCategoryLabel> {
 public:
  using BaseDao::Delete;
  using BaseDao::DeleteByWhere;
  // The label ids of the row; empty when it cannot be read.
  std::vector<std::uint64_t> GetLabelIdArr(std::uint64_t id) const;
};

class ProjectChartDao : public ProjectListDao<model::ProjectChart> {
 public:
  ProjectChartDao() : ProjectListDao("order_weight desc") {}
  using BaseDao::Delete;
  // The first chart of the project with the name whose id is not `excluded_id`.
  orm::Error GetByProjectAndName(std::uint64_t project_id, const std::string& name, std::uint64_t excluded_id,
                                 model::ProjectChart& out) const;
};

inline ProjectAutorunDao GetProjectAutorunDao() { return {}; }
inline ProjectAutorunLogDao GetProjectAutorunLogDao() { return {}; }
inline ProjectBacklogWeightDao GetProjectBacklogWeightDao() { return {}; }
inline ProjectCloseWeightDao GetProjectCloseWeightDao() { return {}; }
inline ProjectBoardDao GetProjectBoardDao() { return {}; }
inline ProjectBoardColumnDao GetProjectBoardColumnDao() { return {}; }
inline ProjectCategoryLabelDao GetProjectCategoryLabelDao() { return {}; }
inline ProjectChartDao GetProjectChartDao() { return {}; }

}  // namespace morvane::dao
