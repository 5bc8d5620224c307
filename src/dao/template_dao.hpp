#pragma once

// Access to project templates, the categories they are shown under, and the
// parts a template carries into a project made from it (category labels,
// saved filters, labels, modules, roles and the roles' permission keys).
// Templates and display categories are cached as one whole-table list whose
// key their writes delete; the parts are cached per template in their
// table's module, renewed at every read.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/project_template.hpp"

namespace morvane::dao {

// A table cached as one direct whole-table list in `order`.
template <class T>
class WholeListDao : public BaseDao<T> {
 public:
  orm::Error Gets(std::vector<T>& out) const {
    return this->Direct(out, [&](std::vector<T>& o) { return this->Q().Order(order_).Find(o); });
  }
  orm::Error Get(std::uint64_t id, T& out) const { return BaseDao<T>::ScanGet(*this, id, out); }
  orm::Error Insert(T& r) const {
    orm::Error e = this->InsertNoCache(r);
    if (!e) DropList();
    return e;
  }
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const { return Dropped(this->DeleteNoCache(id, rows), rows); }

 protected:
  explicit WholeListDao(const char* order) : order_(order) {}
  void DropList() const { this->DropCacheKey(CacheKey(this->tableName, "gets")); }
  orm::Error Dropped(orm::Error e, std::int64_t* rows) const {
    if (!e && rows && *rows > 0) DropList();
    return e;
  }

 private:
  const char* order_;
};

class ProjectTemplateDao : public WholeListDao<model::ProjectTemplate> {
 public:
  ProjectTemplateDao() : WholeListDao("order_weight desc") {}
  // Reads the row first; when that fails nothing is updated.
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;
  orm::Error GetByWhere(const model::ProjectTemplate& filter, model::ProjectTemplate& out) const;
  orm::Error GetsByWhere(const model::ProjectTemplate& filter, std::vector<model::ProjectTemplate>& out) const;
};

class ProjectTemplateDisplayCategoryDao : public WholeListDao<model::ProjectTemplateDisplayCategory> {
 public:
  ProjectTemplateDisplayCategoryDao() : WholeListDao("order_weight asc") {}
  using BaseDao::GetMaxOrderWeight;
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    std::int64_t n = 0;
    orm::Error e = Dropped(UpdateByMapNoCache(id, values, &n), &n);
    if (rows) *rows = n;
    return e;
  }
};

// One kind of template part: listed per template in order weight.
template <class T>
class TemplatePartDao : public BaseDao<T> {
 public:
  using BaseDao<T>::Get;
  using BaseDao<T>::Insert;
  using BaseDao<T>::UpdateByMap;

  // Template 0 adds no condition: the rows of every template.
  orm::Error GetsByProjectTplID(std::uint64_t tpl_id, std::vector<T>& out) const {
    T f;
    f.ProjectTplID = tpl_id;
    return this->CachedMatch(CacheKey(this->tableName, "GetsByProjectTplID", tpl_id), f, out, "order_weight asc");
  }
  // The largest order weight of the template's rows (template 0: of all).
  std::uint64_t GetMaxOrderWeight(std::uint64_t tpl_id) const {
    auto q = this->Q();
    if (tpl_id) q.Where("project_tpl_id = ?", tpl_id);
    return this->MaxOrderWeight(std::move(q));
  }
  // Deletes only a row that could be read; the read's error otherwise.
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const {
    if (rows) *rows = 0;
    T found;
    if (orm::Error e = BaseDao<T>::Get(id, found)) return e;
    return BaseDao<T>::Delete(id, rows);
  }
  // One insert of the whole list; the module is cleared on success.
  orm::Error Inserts(std::vector<T>& rows) const {
    orm::Error e = this->DB->Insert(rows);
    if (e) {
      LogInsertFailed(this->tableName, e);
      return e;
    }
    this->ClearModule();
    return {};
  }
};

using ProjectTplCategoryLabelDao = TemplatePartDao<model::ProjectTplCategoryLabel>;
using ProjectTplFilterDao = TemplatePartDao<model::ProjectTplFilter>;
using ProjectTplModuleDao = TemplatePartDao<model::ProjectTplModule>;
using ProjectTplRoleDao = TemplatePartDao<model::ProjectTplRole>;

class ProjectTplLabelDao : public TemplatePartDao<model::ProjectTplLabel> {
 public:
  // Reads the row first; when that fails nothing is updated.
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;
};

class ProjectTplRoleRelationDao : public BaseDao<model::ProjectTplRoleRelation> {
 public:
  // Role 0 adds no condition: every permission row of the template.
  orm::Error GetsByProjectTplIDRoleID(std::uint64_t tpl_id, std::uint64_t role_id,
                                      std::vector<model::ProjectTplRoleRelation>& out) const;
  orm::Error Inserts(std::vector<model::ProjectTplRoleRelation>& rows) const;
  orm::Error Insert(std::uint64_t id, std::uint64_t tpl_id, std::uint64_t role_id, const std::string& perm_key,
                    model::ProjectTplRoleRelation& out) const;
  // All four zero or empty: no condition, refused.
  orm::Error DeleteByWhere(std::uint64_t id, std::uint64_t tpl_id, std::uint64_t role_id, const std::string& perm_key,
                           std::int64_t* rows = nullptr) const;
};

inline ProjectTemplateDao GetProjectTemplateDao() { return {}; }
inline ProjectTemplateDisplayCategoryDao GetProjectTemplateDisplayCategoryDao() { return {}; }
inline ProjectTplCategoryLabelDao GetProjectTplCategoryLabelDao() { return {}; }
inline ProjectTplFilterDao GetProjectTplFilterDao() { return {}; }
inline ProjectTplLabelDao GetProjectTplLabelDao() { return {}; }
inline ProjectTplModuleDao GetProjectTplModuleDao() { return {}; }
inline ProjectTplRoleDao GetProjectTplRoleDao() { return {}; }
inline ProjectTplRoleRelationDao GetProjectTplRoleRelationDao() { return {}; }

}  // namespace morvane::dao
