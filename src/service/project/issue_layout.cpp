/*
 * Reads the global form layout of an issue type and copies it, either to another type in the same
 * global table or into a project's own tables. Both copies start from GetIssueDefaultFormLayout
 * and build fresh rows field by field. The copy between types hands over its items in a single
 * insert within the caller's session, while the project copy inserts row by row and may end up
 * partial. EnsureProjectIssueFormLayout starts the project copy on demand, and ProjectFormTypes
 * tells that copy which form types to leave alone.
 */
#include "service/project/issue_layout.hpp"

#include <map>
#include <set>

#include "dao/cache.hpp"
#include "dao/dict_form_dao.hpp"
#include "dao/gantt_dao.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"

namespace morvane::service {
namespace {

using model::DictIssueUI;
using model::DictIssueUITab;
using model::ProjectIssueFormLayout;
using model::ProjectIssueFormTab;

// The form types of which the project already holds tabs or items of the type.
std::set<std::string> ProjectFormTypes(std::uint64_t project_id, const std::string& issue_type_key) {
  std::set<std::string> out;
  std::vector<ProjectIssueFormLayout> items;
  std::vector<ProjectIssueFormTab> tabs;
  orm::From<ProjectIssueFormLayout>(*GlobalDB)
      .Where("project_id = ? AND issue_type_key = ?", project_id, issue_type_key)
      .Select({"form_type"})
      .Find(items);
  orm::From<ProjectIssueFormTab>(*GlobalDB)
      .Where("project_id = ? AND issue_type_key = ?", project_id, issue_type_key)
      .Select({"form_type"})
      .Find(tabs);
  // Either kind of row makes a form type count as present, so a form with tabs but no items does
  // not get a second set of tabs.
  for (const auto& i : items) out.insert(i.FormType);
  for (const auto& t : tabs) out.insert(t.FormType);
  return out;
}

void ClearTableCache(const std::string& table) { dao::GetMainCacheKeyDao().ClearCache(table); }

}  // namespace

IssueDefaultFormLayout GetIssueDefaultFormLayout(const std::string& issue_type_key) {
  IssueDefaultFormLayout out;
  if (issue_type_key.empty()) return out;
  DictIssueUI filter;
  filter.IssueTypeKey = issue_type_key;
  dao::GetDictIssueUIDao().GetsByWhere(filter, out.items);
  dao::GetDictIssueUITabDao().GetsByTypeKey(issue_type_key, out.tabs);
  return out;
}

orm::Error CopyIssueDefaultFormLayout(orm::Session& s, const std::string& new_key, const std::string& source_key) {
  if (new_key.empty()) return {};
  IssueDefaultFormLayout source = GetIssueDefaultFormLayout(source_key);
  std::vector<DictIssueUI> rows;
  rows.reserve(source.items.size());
  for (const auto& item : source.items) {
    // TabID is not carried over, because the source's tab ids name tabs of the source type; ID
    // stays unset too, so that the insert creates a new row.
    DictIssueUI row;
    row.SchemeID = item.SchemeID;
    row.TplID = item.TplID;
    row.FormType = item.FormType;
    row.FieldID = item.FieldID;
    row.OrderWeight = item.OrderWeight;
    row.Required = item.Required;
    row.IssueTypeKey = new_key;
    rows.push_back(std::move(row));
  }
  return s.Insert(rows);
}

void InitIssueDefaultFormLayout(const std::string& new_key, const std::string& source_key) {
  if (orm::Error e = dao::WriteTransaction({dao::GetDictIssueUIDao().TableName()}, [&](orm::Session& s) {
        return CopyIssueDefaultFormLayout(s, new_key, source_key);
      })) {
    GlobalLogger->Error("InitIssueDefaultFormLayout err:", {{"err", e.message()}});
  }
}

ProjectIssueFormLayoutCopy InitProjectIssueFormLayoutByeDict(std::uint64_t project_id,
                                                             const std::string& issue_type_key,
                                                             const std::string& source_key) {
  ProjectIssueFormLayoutCopy out;
  if (project_id == 0 || issue_type_key.empty()) return out;
  IssueDefaultFormLayout source = GetIssueDefaultFormLayout(source_key);
  // A second copy would repeat the tabs and items of the form types the
  // project already has.
  const std::set<std::string> present = ProjectFormTypes(project_id, issue_type_key);

  // Maps a global tab id to the id of its project copy, which is why the tabs are inserted before
  // the items. If global tab 7 is stored as 31, an item on tab 7 goes to 31; an item whose tab is
  // not in the map, for instance because its insert failed, gets tab 0.
  std::map<std::uint64_t, std::uint64_t> new_tab_id;
  for (const auto& tab : source.tabs) {
    if (present.count(tab.FormType)) continue;
    ProjectIssueFormTab row;
    row.Name = tab.Name;
    row.FormType = tab.FormType;
    row.OrderWeight = tab.OrderWeight;
    row.ProjectID = project_id;
    row.IssueTypeKey = issue_type_key;
    if (GlobalDB->Insert(row)) continue;
    new_tab_id[tab.ID] = row.ID;
    out.tabs.push_back(std::move(row));
  }
  if (!out.tabs.empty()) ClearTableCache(dao::GetProjectIssueFormTabDao().TableName());

  const std::size_t n = source.items.size();
  for (std::size_t i = 0; i < n; ++i) {
    const DictIssueUI& item = source.items[i];
    if (present.count(item.FormType)) continue;
    ProjectIssueFormLayout row;
    row.FormType = item.FormType;
    row.FieldID = item.FieldID;
    row.Required = item.Required;
    auto tab = new_tab_id.find(item.TabID);
    row.TabID = tab == new_tab_id.end() ? 0 : tab->second;
    row.ProjectID = project_id;
    row.IssueTypeKey = issue_type_key;
    // The global list runs lowest weight first and the project's highest first, so the weights are
    // turned round: of three items the first gets 10002 and the last 10000. Skipped items leave a
    // gap but do not disturb the order.
    row.OrderWeight = n - i + 9999;
    if (orm::Error e = GlobalDB->Insert(row)) {
      GlobalLogger->Error("InitProjectIssueFormLayoutByeDict err:", {{"err", e.message()}});
      continue;
    }
    out.items.push_back(std::move(row));
  }
  if (!out.items.empty()) ClearTableCache(dao::GetProjectIssueFormLayoutDao().TableName());
  return out;
}

bool EnsureProjectIssueFormLayout(std::uint64_t project_id, const std::string& issue_type_key,
                                  const std::string& form_type) {
  if (project_id == 0 || issue_type_key.empty()) return false;
  std::vector<ProjectIssueFormLayout> items;
  // A failed read must not pass for an empty layout, so it ends here without a copy.
  if (dao::GetProjectIssueFormLayoutDao().GetsByTypeKeyAndFormType(project_id, issue_type_key, form_type, items))
    return false;
  if (!items.empty()) return false;
  ProjectIssueFormLayoutCopy copy = InitProjectIssueFormLayoutByeDict(project_id, issue_type_key, issue_type_key);
  // The copy covers every form type not yet present, so the result can be true on account of a
  // form type other than the one asked for.
  return !copy.items.empty() || !copy.tabs.empty();
}

}  // namespace morvane::service
