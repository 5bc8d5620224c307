#pragma once

// Access to a project's document store (categories, documents and folders
// with their soft delete and recycle bin) and to its reporting (SQL data
// sources, reports, the nightly statistics row of a project and day).
//
// Every delete keyed by a global id has a project-scoped form
// (`DeleteInProject`) that removes the row only when it belongs to the given
// project, for handlers that take both ids from a request.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/project.hpp"
#include "records/report_workflow.hpp"

namespace morvane::dao {

// Deletes the row with the id only when it belongs to the project; project or
// id 0 is refused. The module is cleared when a row went.
template <class T>
class ProjectScopedDelete : public BaseDao<T> {
 public:
  orm::Error DeleteInProject(std::uint64_t project_id, std::uint64_t id, std::int64_t* rows = nullptr) const {
    if (rows) *rows = 0;
    if (!project_id || !id) return orm::Error::Refused("delete needs a project and an id");
    T f;
    f.ID = id;
    f.ProjectID = project_id;
    return this->DeleteByWhere(f, rows);
  }
};

class ProjectFileCategoryDao : public ProjectScopedDelete<model::ProjectFileCategory> {
 public:
  using BaseDao::Delete;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;

  // Highest order weight first; cached per project, a hit is not renewed.
  orm::Error GetsByProject(std::uint64_t project_id, std::vector<model::ProjectFileCategory>& out) const;
  // The row with the id into one record: zero and no error when absent.
  orm::Error Get(std::uint64_t id, model::ProjectFileCategory& out) const;
  // The first category with the key, of any project.
  orm::Error GetByKey(const std::string& key, model::ProjectFileCategory& out) const;
  orm::Error GetByName(std::uint64_t project_id, const std::string& name, model::ProjectFileCategory& out) const;
};

class ProjectFileDao : public BaseDao<model::ProjectFile> {
 public:
  // Soft-deleted entries included.
  orm::Error GetByUuid(const std::string& uuid, model::ProjectFile& out) const;
  // The name check of a folder: the first present entry of the project with
  // the name directly in the folder; an empty folder uuid is the project's top.
  orm::Error GetByUuidAndDir(std::uint64_t project_id, const std::string& dir_uuid, const std::string& name,
                             model::ProjectFile& out) const;
  orm::Error GetDirs(std::uint64_t project_id, std::vector<model::ProjectFile>& out) const;
  // Every entry of the folder, soft-deleted ones included; none for "".
  orm::Error GetsByDirUuid(const std::string& dir_uuid, std::vector<model::ProjectFile>& out) const;
  // The 20 entries changed last.
  orm::Error GetsByUpdateLast(std::uint64_t project_id, std::vector<model::ProjectFile>& out) const;
  // At most 12 documents (no folders) the user created, optionally by name.
  orm::Error GetsByUserCreate(std::uint64_t project_id, std::uint64_t user_id, const std::string& keyword,
                              const std::string& order_field, const std::string& direction,
                              std::vector<model::ProjectFile>& out) const;
  // The recycle bin: deleted entries, not those deleted with their folder.
  orm::Error GetsByRecycle(std::uint64_t project_id, std::vector<model::ProjectFile>& out) const;
  orm::Error Insert(model::ProjectFile& r) const { return InsertNoCache(r); }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;
  // Every column of the record, zero values included.
  orm::Error Update(model::ProjectFile& r) const { return DB->Save(r); }
  // Removes the row for good.
  orm::Error UnscopedDelete(std::uint64_t id, std::int64_t* rows = nullptr) const;
  // The same, only when the entry belongs to the project (both non-zero).
  orm::Error UnscopedDeleteInProject(std::uint64_t project_id, std::uint64_t id, std::int64_t* rows = nullptr) const;
};

// Data sources and reports: named per-project lists with the same operations;
// their list keys differ.
template <class T>
class ProjectNamedListDao : public ProjectScopedDelete<T> {
 public:
  using BaseDao<T>::Delete;
  using BaseDao<T>::Get;
  using BaseDao<T>::Insert;
  using BaseDao<T>::UpdateByMap;

  // The first row of the project with the name whose id is not `excluded` (0: none).
  orm::Error GetByProjectAndName(std::uint64_t project_id, const std::string& name, std::uint64_t excluded,
                                 T& out) const {
    out = T{};
    auto q = this->Q();
    T f;
    f.ProjectID = project_id;
    f.Name = name;
    q.Match(f);
    if (excluded) q.Where("id <> ?", excluded);
    orm::Error e = q.First(out);
    if (e) out = T{};
    return e;
  }
  // Highest order weight first; cached per project, renewed.
  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<T>& out) const {
    T f;
    f.ProjectID = project_id;
    return this->CachedMatch(CacheKey(this->tableName, label_, project_id), f, out, "order_weight desc");
  }

 protected:
  explicit ProjectNamedListDao(std::string_view label) : label_(label) {}

 private:
  std::string_view label_;
};

class ProjectDatasourceDao : public ProjectNamedListDao<model::ProjectDatasource> {
 public:
  ProjectDatasourceDao() : ProjectNamedListDao("GetsBySprintID") {}
};

class ProjectReportDao : public ProjectNamedListDao<model::ProjectReport> {
 public:
  ProjectReportDao() : ProjectNamedListDao("GetsByProjectID") {}
};

class ProjectDayStatisticDao : public BaseDao<model::ProjectDayStatistic> {
 public:
  using BaseDao::Insert;

  orm::Error GetByProjectAndDate(std::uint64_t project_id, const std::string& date,
                                 model::ProjectDayStatistic& out) const;
  orm::Error Update(std::uint64_t id, const model::ProjectDayStatistic& r, std::int64_t* rows = nullptr) const {
    return UpdateByObj(id, r, rows);
  }
};

inline ProjectFileCategoryDao GetProjectFileCategoryDao() { return {}; }
inline ProjectFileDao GetProjectFileDao() { return {}; }
inline ProjectDatasourceDao GetProjectDatasourceDao() { return {}; }
inline ProjectReportDao GetProjectReportDao() { return {}; }
inline ProjectDayStatisticDao GetProjectDayStatisticDao() { return {}; }

}  // namespace morvane::dao
