#include "dao/org_dao.hpp"

namespace morvane::dao {

using model::MainOss;
using model::MainPlugin;
using model::Org;

namespace {

// A write's result, dropping the direct list when it changed a row.
template <class Dao>
orm::Error DropListOnChange(const Dao& dao, orm::Error e, std::int64_t n, std::int64_t* rows) {
  if (!e && n > 0) dao.DropList();
  if (rows) *rows = n;
  return e;
}

}  // namespace

orm::Error MainOrgDao::GetByName(const std::string& name, Org& out) const {
  std::vector<Org> all;
  return LookUpRow(Gets(all), all, &Org::Name, name, out);
}

orm::Error MainOrgDao::GetByPath(const std::string& path, Org& out) const {
  std::vector<Org> all;
  return LookUpRow(Gets(all), all, &Org::Path, path, out);
}

orm::Error MainOrgDao::Insert(Org& r) const { return DropListOnChange(*this, InsertNoCache(r), 1, nullptr); }

orm::Error MainOrgDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = UpdateByMapNoCache(id, values, &n);
  return DropListOnChange(*this, std::move(e), n, rows);
}

orm::Error MainOrgDao::Delete(std::uint64_t id, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = DeleteNoCache(id, &n);
  return DropListOnChange(*this, std::move(e), n, rows);
}

orm::Error MainOssDao::GetByType(const std::string& type, MainOss& out) const {
  std::vector<MainOss> all;
  return LookUpRow(Gets(all), all, &MainOss::Type, type, out);
}

orm::Error MainOssDao::Insert(MainOss& r) const { return DropListOnChange(*this, InsertNoCache(r), 1, nullptr); }

orm::Error MainOssDao::Update(const MainOss& r, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = UpdateByObjNoCache(r.ID, r, &n);
  return DropListOnChange(*this, std::move(e), n, rows);
}

orm::Error MainOssDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = UpdateByMapNoCache(id, values, &n);
  return DropListOnChange(*this, std::move(e), n, rows);
}

orm::Error MainOssDao::Delete(std::uint64_t id, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = DeleteNoCache(id, &n);
  return DropListOnChange(*this, std::move(e), n, rows);
}

orm::Error MainPluginDao::GetByName(const std::string& name, MainPlugin& out) const {
  std::vector<MainPlugin> all;
  return LookUpRow(Gets(all), all, &MainPlugin::Name, name, out);
}

}  // namespace morvane::dao
