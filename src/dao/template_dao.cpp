/*
 * Writes to project templates, template labels and role permission rows, each paired with the
 * cache it makes stale, plus uncached filter reads. Template updates drop the one whole-table
 * list, and only when rows changed; bulk permission inserts clear the table's module. The
 * permission list is the read cached here.
 */
#include "dao/template_dao.hpp"

namespace morvane::dao {

using namespace model;

orm::Error ProjectTemplateDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  // A local count is needed because Dropped drops the cached list only when it is given a count
  // above zero; passing on a null rows would leave the old list cached after a successful update.
  std::int64_t n = 0;
  ProjectTemplate found;
  if (BaseDao::Get(id, found)) GlobalLogger->Error("更新 " + tableName + " failed");
  orm::Error e = Dropped(UpdateByMapNoCache(found.ID, values, &n), &n);
  if (rows) *rows = n;
  return e;
}

orm::Error ProjectTemplateDao::GetByWhere(const ProjectTemplate& filter, ProjectTemplate& out) const {
  orm::Error e = FirstMatch(filter, out);
  if (e) LogQueryFailed(tableName, e);
  return e;
}

orm::Error ProjectTemplateDao::GetsByWhere(const ProjectTemplate& filter, std::vector<ProjectTemplate>& out) const {
  orm::Error e = Q().Match(filter).Order("order_weight desc").Find(out);
  if (e) LogQueryFailed(tableName, e);
  return e;
}

orm::Error ProjectTplLabelDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  ProjectTplLabel found;
  if (BaseDao::Get(id, found)) GlobalLogger->Error("更新 " + tableName + " failed");
  return BaseDao::UpdateByMap(found.ID, values, rows);
}

orm::Error ProjectTplRoleRelationDao::GetsByProjectTplIDRoleID(std::uint64_t tpl_id, std::uint64_t role_id,
                                                               std::vector<ProjectTplRoleRelation>& out) const {
  ProjectTplRoleRelation f;
  f.ProjectTplID = tpl_id;
  f.RoleID = role_id;
  // The key holds both ids, so the list for template 3 and role 0 (all its roles) is kept apart
  // from the one for template 3 and role 5.
  return CachedMatch(CacheKey(tableName, "GetsByProjectTplIDRoleID", tpl_id, role_id), f, out, "");
}

orm::Error ProjectTplRoleRelationDao::Inserts(std::vector<ProjectTplRoleRelation>& rows) const {
  orm::Error e = DB->Insert(rows);
  if (e) {
    LogInsertFailed(tableName, e);
    return e;
  }
  ClearModule();
  return {};
}

orm::Error ProjectTplRoleRelationDao::Insert(std::uint64_t id, std::uint64_t tpl_id, std::uint64_t role_id,
                                             const std::string& perm_key, ProjectTplRoleRelation& out) const {
  out = ProjectTplRoleRelation{};
  out.ID = id;
  out.ProjectTplID = tpl_id;
  out.RoleID = role_id;
  out.PermKey = perm_key;
  return BaseDao::Insert(out);
}

orm::Error ProjectTplRoleRelationDao::DeleteByWhere(std::uint64_t id, std::uint64_t tpl_id, std::uint64_t role_id,
                                                    const std::string& perm_key, std::int64_t* rows) const {
  ProjectTplRoleRelation f;
  // Zero or empty parts put no condition on the delete: template 4 with the rest zero or empty
  // removes every permission row of template 4.
  f.ID = id;
  f.ProjectTplID = tpl_id;
  f.RoleID = role_id;
  f.PermKey = perm_key;
  return BaseDao::DeleteByWhere(f, rows);
}

}  // namespace morvane::dao
