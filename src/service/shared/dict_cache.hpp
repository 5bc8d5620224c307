#pragma once

// The process-wide dictionary cache: the global dictionaries (plugins,
// organisations, projects, users, custom fields and their types, the issue
// dictionaries, form layouts, templates, widgets, permissions, AI models), each
// as a list in its fixed order and as a map by id or key.
//
// Readers take the current set (GetDictSet) and read it without a lock; a
// loader reads its rows first and then installs a new set in which only its own
// dictionary is replaced. A read that fails is logged and leaves the dictionary
// as it was. Before the first load every list is absent and every map empty.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orm/error.hpp"
#include "records/response/common.hpp"
#include "service/shared/part_set.hpp"

namespace morvane::service {

using DictSet = PartSet<response::Dict, response::DictMap>;

// The current dictionaries (never null).
std::shared_ptr<const DictSet> GetDictSet();

// The whole cache as answered to browsers (a copy).
response::Dict GetDict();
response::DictMap GetDictMap();

// The entry of a map by its id or key, copied; nothing when absent.
//   auto user = DictLookup<&response::DictMap::Users>(id);
template <auto Member, class Key>
auto DictLookup(const Key& key) {
  std::shared_ptr<const DictSet> set = GetDictSet();
  const auto& map = set->Get<Member>().map;
  using Value = typename std::remove_cvref_t<decltype(map)>::mapped_type;
  auto it = map.find(key);
  return it == map.end() ? std::optional<Value>() : std::optional<Value>(it->second);
}

// Runs the loader whose reload key is `key` (exact and case-sensitive:
// "plugins", "orgs", "users", "fields", "field_types",
// "description_templates", "project_progress_descriptions", "complex",
// "priority", "resolves", "statues", "types", "layouts", "tabs", "templates",
// "template_categories", "projects", "widgets", "global_perms",
// "global_perms_roles", "project_permissions", "ai_models"); any other text,
// "all" and "" among them, reloads everything.
void ReloadDictData(std::string_view key);

// The list of the dictionary of a reload key as browsers receive it (the
// list's JSON, secrets blanked; null when the dictionary was never loaded or
// the key names none).
boost::json::value DictListJson(std::string_view key);

// The 22 loaders in the order of the full load. The projects come after the
// users, the templates and the template categories, whose names they show.
void LoadAllDictData();
void LoadDictPlugins();
void LoadDictOrgs();
void LoadDictUsers();
void LoadDictFields();
void LoadDictFieldTypes();
void LoadDictIssueDescriptionTemplate();
void LoadDictProjectProgressDescription();
void LoadDictIssueComplex();
void LoadDictIssuePriority();
void LoadDictIssueResolve();
void LoadDictIssueStatuses();
void LoadDictIssueTypes();
void LoadDictIssueLayouts();
void LoadDictIssueLayoutTabs();
void LoadDictProjectTemplates();
void LoadDictProjectTemplateDisplayCategories();
void LoadDictProjects();
void LoadDictWidgets();
void LoadDictGlobalPerms();
void LoadDictGlobalPermRoles();
void LoadDictProjectPermissions();
void LoadDictAiModels();

// The lists of plugins, organisations, projects and users from a new read,
// formatted, without touching the cache. The read's error goes to `err`; the
// organisations', projects' and users' lists are absent when there are no rows.
std::vector<model::MainPlugin> GetDictPlugins(orm::Error* err = nullptr);
std::optional<std::vector<response::MainOrgResponse>> GetDictOrgs(orm::Error* err = nullptr);
std::optional<std::vector<response::ProjectMainBasicResponse>> GetDictProjects(orm::Error* err = nullptr);
std::optional<std::vector<response::UserFormatted>> GetDictUser(orm::Error* err = nullptr);

// Empties every dictionary (tests).
void ResetDictCache();

// Makes the cache the source of the activity texts' dictionary lookups, and
// the settings map the source of their date format.
void InstallActivityDictCache();

}  // namespace morvane::service
