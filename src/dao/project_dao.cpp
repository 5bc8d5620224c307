/*
 * Finds projects and their dependent records by id, project or text field. Project and option
 * reads go through near caches shared by the whole process, notification settings and templates
 * through registered cache entries, and the name, key and description lookups through FirstMatch
 * with a partly filled filter record.
 */
#include "dao/project_dao.hpp"

#include "dao/near_cache.hpp"

namespace morvane::dao {

using namespace model;

orm::Error ProjectMainDao::Get(std::uint64_t id, Project& out) const {
  // Static because the accessor hands out a fresh dao by value: one cache has to serve them all.
  // The loader names BaseDao::Get, since a plain Get would call this method again without end.
  static NearCache<std::uint64_t, Project> projects({Project::Meta().table});
  return projects.Get(id, out, [&](Project& o) { return BaseDao::Get(id, o); });
}

orm::Error ProjectMainDao::GetsByIDArr(const std::vector<std::uint64_t>& ids, std::vector<Project>& out) const {
  out.clear();
  return Q().Where("id IN (?)", orm::In(ids)).Find(out);
}

orm::Error ProjectMainDao::GetByName(const std::string& name, Project& out) const {
  Project f;
  f.Name = name;
  return FirstMatch(f, out);
}

orm::Error ProjectMainDao::GetByKey(const std::string& key, Project& out) const {
  Project f;
  f.Key = key;
  return FirstMatch(f, out);
}

orm::Error ProjectMainExtraDao::GetByProjectID(std::uint64_t project_id, ProjectExtra& out) const {
  ProjectExtra f;
  f.ProjectID = project_id;
  return FirstMatch(f, out);
}

orm::Error ProjectOptionDao::GetByProjectID(std::uint64_t project_id, ProjectOption& out) const {
  static NearCache<std::uint64_t, ProjectOption> options({ProjectOption::Meta().table});
  return options.Get(project_id, out, [&](ProjectOption& o) {
    ProjectOption f;
    f.ProjectID = project_id;
    return FirstMatch(f, o);
  });
}

orm::Error ProjectOptionDao::Replace(std::uint64_t project_id, ProjectOption r) const {
  ProjectOption found;
  orm::Error e = GetByProjectID(project_id, found);
  // Only a reported absence leads to an insert; another read error returns before any write, so a
  // failed read cannot add a second options row.
  if (e.IsNotFound()) {
    r.ID = 0;
    r.ProjectID = project_id;
    return InsertNoCache(r);
  }
  if (e) return e;
  return Update(found.ID, r);
}

orm::Error ProjectOptionDao::DeleteByProjectID(std::uint64_t project_id, std::int64_t* rows) const {
  ProjectOption f;
  f.ProjectID = project_id;
  return DeleteByWhereNoCache(f, rows);
}

orm::Error ProjectNotifyDataDao::GetsByProjectId(std::uint64_t project_id, std::vector<ProjectNotifyData>& out) const {
  ProjectNotifyData f;
  f.ProjectID = project_id;
  // The key text says GetsBySchemeId but the number is a project id; code that drops this entry by
  // name has to build the same text.
  return Registered(CacheKey(tableName, "GetsBySchemeId", project_id), out, Renew::kNo,
                    [&](std::vector<ProjectNotifyData>& o) { return Q().Match(f).Find(o); },
                    "Query project_notify_data failed");
}

orm::Error ProjectNotifyDataTplDao::GetsByNotifyDataId(std::uint64_t notify_data_id,
                                                       std::vector<ProjectNotifyDataTpl>& out) const {
  ProjectNotifyDataTpl f;
  f.NotifyDataID = notify_data_id;
  return Registered(CacheKey(tableName, "GetsByNotifyDataId", notify_data_id), out, Renew::kNo,
                    [&](std::vector<ProjectNotifyDataTpl>& o) { return Q().Match(f).Find(o); },
                    "Query project_notify_data_tpl failed");
}

}  // namespace morvane::dao
