#pragma once

// Access to four small system tables read far more often than written:
// organisations, object-storage profiles, plugins and dashboard widget types.
// Each reads its whole table once into Redis and answers single-row lookups by
// scanning that list. The storage profiles' keys are read here for the
// server's own use; their JSON answers leave them out (secret fields).

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "dao/direct_list.hpp"
#include "records/system.hpp"

namespace morvane::dao {

// The first row of the list whose field equals the value; the zero row and
// "row not found" when there is none or the list could not be read.
template <class T, class M>
orm::Error LookUpRow(orm::Error list_error, std::vector<T>& list, M T::*field, const M& value, T& out) {
  out = T{};
  if (!list_error)
    for (auto& r : list)
      if (r.*field == value) {
        out = std::move(r);
        return {};
      }
  return orm::Error(orm::Error::Code::kNotFound, "row not found");
}

class MainOrgDao : public DirectListDao<model::Org> {
 public:
  // Every organisation in table order; direct read under "org/gets", 100 days.
  orm::Error Gets(std::vector<model::Org>& out) const {
    return Direct(out, [&](std::vector<model::Org>& o) { return Q().Find(o); }, expiration);
  }
  orm::Error Get(std::uint64_t id, model::Org& out) const { return ScanGet(*this, id, out); }
  orm::Error GetByName(const std::string& name, model::Org& out) const;
  orm::Error GetByPath(const std::string& path, model::Org& out) const;
};

class MainOssDao : public DirectListDao<model::MainOss> {
 public:
  // Every profile, highest order weight first; direct read under "main_oss/gets", 30 days.
  orm::Error Gets(std::vector<model::MainOss>& out) const {
    return Direct(out, [&](std::vector<model::MainOss>& o) { return Q().Order("order_weight desc").Find(o); });
  }
  orm::Error Get(std::uint64_t id, model::MainOss& out) const { return ScanGet(*this, id, out); }
  orm::Error GetByType(const std::string& type, model::MainOss& out) const;
  // The record's non-zero fields on the row with its id.
  orm::Error Update(const model::MainOss& r, std::int64_t* rows = nullptr) const {
    std::int64_t n = 0;
    orm::Error e = UpdateByObjNoCache(r.ID, r, &n);
    return Dropped(std::move(e), n, rows);
  }
};

class MainPluginDao : public BaseDao<model::MainPlugin> {
 public:
  using BaseDao::Delete;
  using BaseDao::GetMaxOrderWeight;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;
  // Every plugin, highest order weight first; cached under "main_plugin/gets".
  orm::Error Gets(std::vector<model::MainPlugin>& out) const { return CachedGets(out, "order_weight desc"); }
  orm::Error Get(std::uint64_t id, model::MainPlugin& out) const { return ScanGet(*this, id, out); }
  orm::Error GetByName(const std::string& name, model::MainPlugin& out) const;
};

// Widget types come from the seed data: no writes.
class MainWidgetDao : public BaseDao<model::MainWidget> {
 public:
  // Direct read under "main_widget/gets", highest order weight first, 30 days.
  orm::Error Gets(std::vector<model::MainWidget>& out) const {
    return Direct(out, [&](std::vector<model::MainWidget>& o) { return Q().Order("order_weight desc").Find(o); });
  }
  orm::Error Get(std::uint64_t id, model::MainWidget& out) const { return ScanGet(*this, id, out); }
};

inline MainOrgDao GetMainOrgDao() { return {}; }
inline MainOssDao GetMainOssDao() { return {}; }
inline MainPluginDao GetMainPluginDao() { return {}; }
inline MainWidgetDao GetMainWidgetDao() { return {}; }

}  // namespace morvane::dao
