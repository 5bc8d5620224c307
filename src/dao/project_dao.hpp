#pragma once

// Access to the project row and the records that hang one-to-one or
// one-to-few off a project: its long description, its options, its
// notification settings with their mail templates, and the catalogue of
// project permission keys.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"

namespace morvane::dao {

class ProjectMainDao : public BaseDao<model::Project> {
 public:
  using BaseDao::Delete;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;

  // The project with the id through the near cache (near_cache.hpp); the zero
  // record and the not-found error when absent.
  orm::Error Get(std::uint64_t id, model::Project& out) const;
  // "id IN (?)", no order, no cache; an empty list finds nothing.
  orm::Error GetsByIDArr(const std::vector<std::uint64_t>& ids, std::vector<model::Project>& out) const;
  // The first project by id with the name (key); an empty text adds no condition.
  orm::Error GetByName(const std::string& name, model::Project& out) const;
  orm::Error GetByKey(const std::string& key, model::Project& out) const;
  orm::Error Gets(std::vector<model::Project>& out) const { return Q().Find(out); }
  orm::Error GetsByWhere(const model::Project& filter, std::vector<model::Project>& out) const {
    return Q().Match(filter).Find(out);
  }
};

class ProjectMainExtraDao : public BaseDao<model::ProjectExtra> {
 public:
  using BaseDao::DeleteByWhere;
  using BaseDao::Insert;

  orm::Error GetByProjectID(std::uint64_t project_id, model::ProjectExtra& out) const;
  orm::Error Update(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    return UpdateByMap(id, values, rows);
  }
};

class ProjectOptionDao : public BaseDao<model::ProjectOption> {
 public:
  using BaseDao::UpdateByMap;

  // The project's options through the near cache (near_cache.hpp).
  orm::Error GetByProjectID(std::uint64_t project_id, model::ProjectOption& out) const;
  // Creates the project's options row (with the project's id) when it has
  // none, else writes the record's non-zero fields on the existing row.
  orm::Error Replace(std::uint64_t project_id, model::ProjectOption r) const;
  orm::Error Update(std::uint64_t id, const model::ProjectOption& r, std::int64_t* rows = nullptr) const {
    return UpdateByObj(id, r, rows);
  }
  // Project id 0 adds no condition and is refused. The cache is not touched.
  orm::Error DeleteByProjectID(std::uint64_t project_id, std::int64_t* rows = nullptr) const;
};

class ProjectNotifyDataDao : public BaseDao<model::ProjectNotifyData> {
 public:
  using BaseDao::Get;
  using BaseDao::UpdateByMap;

  // Cached per project; a hit is not renewed.
  orm::Error GetsByProjectId(std::uint64_t project_id, std::vector<model::ProjectNotifyData>& out) const;
};

class ProjectNotifyDataTplDao : public BaseDao<model::ProjectNotifyDataTpl> {
 public:
  // Cached per notification setting; a hit is not renewed.
  orm::Error GetsByNotifyDataId(std::uint64_t notify_data_id, std::vector<model::ProjectNotifyDataTpl>& out) const;
};

class ProjectPermissionDao : public BaseDao<model::ProjectPermission> {
 public:
  // Direct read of the whole catalogue (it has no writes here).
  orm::Error Gets(std::vector<model::ProjectPermission>& out) const {
    return Direct(out, [&](std::vector<model::ProjectPermission>& o) { return Q().Find(o); });
  }
};

inline ProjectMainDao GetProjectMainDao() { return {}; }
inline ProjectMainExtraDao GetProjectMainExtraDao() { return {}; }
inline ProjectOptionDao GetProjectOptionDao() { return {}; }
inline ProjectNotifyDataDao GetProjectNotifyDataDao() { return {}; }
inline ProjectNotifyDataTplDao GetProjectNotifyDataTplDao() { return {}; }
inline ProjectPermissionDao GetProjectPermissionDao() { return {}; }

}  // namespace morvane::dao
