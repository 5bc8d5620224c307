/*
 * Looks up one organisation, storage profile or plugin by a text field, by handing the whole list
 * from Gets to LookUpRow. LookUpRow takes the list by reference, so the rows are there when it
 * scans, whatever order the arguments are evaluated in.
 */
#include "dao/org_dao.hpp"

namespace morvane::dao {

using model::MainOss;
using model::MainPlugin;
using model::Org;

orm::Error MainOrgDao::GetByName(const std::string& name, Org& out) const {
  std::vector<Org> all;
  return LookUpRow(Gets(all), all, &Org::Name, name, out);
}

orm::Error MainOrgDao::GetByPath(const std::string& path, Org& out) const {
  std::vector<Org> all;
  return LookUpRow(Gets(all), all, &Org::Path, path, out);
}

orm::Error MainOssDao::GetByType(const std::string& type, MainOss& out) const {
  std::vector<MainOss> all;
  return LookUpRow(Gets(all), all, &MainOss::Type, type, out);
}

orm::Error MainPluginDao::GetByName(const std::string& name, MainPlugin& out) const {
  std::vector<MainPlugin> all;
  return LookUpRow(Gets(all), all, &MainPlugin::Name, name, out);
}

}  // namespace morvane::dao
