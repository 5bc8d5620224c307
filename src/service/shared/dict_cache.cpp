/*
 * Keeps one process-wide, immutable set of dictionaries and replaces it part by part. A loader
 * takes a number from a shared counter, reads its rows, builds a new list and map, and hands them
 * to Commit, which swaps in a set that shares the other parts. Readers take the current set and do
 * not wait for a database read. One table ties the reload keys to their loaders and JSON lists;
 * single reloads, full reloads and the lists for browsers go through it. The activity texts can be
 * connected to the same set.
 */
#include "service/shared/dict_cache.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "dao/ai_dao.hpp"
#include "dao/dict_dao.hpp"
#include "dao/dict_form_dao.hpp"
#include "dao/org_dao.hpp"
#include "dao/permission_global.hpp"
#include "dao/project_dao.hpp"
#include "dao/template_dao.hpp"
#include "dao/user.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "service/activity/activity.hpp"
#include "service/activity/activity_dict.hpp"
#include "service/shared/org_format.hpp"
#include "service/shared/project_context.hpp"
#include "service/shared/setting.hpp"
#include "service/shared/user_format.hpp"
#include "utils/snapshot.hpp"

namespace morvane::service {
namespace {

using response::Dict;

// The current set.
utils::Snapshot<DictSet>& Current() {
  // Built at the first call, so code that runs during static initialisation of another unit can
  // already use it.
  static utils::Snapshot<DictSet> current;
  return current;
}
// Serialises the installs, so that two loaders never lose each other's part.
std::mutex& InstallMutex() {
  static std::mutex mu;
  return mu;
}
// Numbers the loads in the order their reads start.
std::atomic<std::uint64_t> g_loads{0};

template <std::size_t I>
using PartOf = DictSet::Part<I>;

// Installs a part unless a load that started later has installed its own.
template <std::size_t I>
void Commit(std::shared_ptr<PartOf<I>> part) {
  // Held from the load to the store: the new set is a copy of the current one, and a store by
  // another loader in between would be undone by ours.
  std::lock_guard<std::mutex> lock(InstallMutex());
  std::shared_ptr<const DictSet> current = Current().load();
  // If load 7 and then load 8 of the same dictionary start, and 8 installs first, 7 finds 8 > 7
  // and drops its older rows. An unloaded part has number 0 and the counter hands out 1 first, so
  // a first load passes.
  if (current->At<I>().load > part->load) return;
  Current().store(std::make_shared<const DictSet>(current->With<I>(std::move(part))));
}

// The default argument records the place of the LogFailed call. Dictionaries that go through Load
// therefore log the same source line, and the key tells them apart.
void LogFailed(std::string_view key, const orm::Error& err, std::source_location l = std::source_location::current()) {
  LogError("dictionary load failed, the cached list stays", {{"dict", std::string(key)}, {"err", err.message()}}, l);
}

// Rows that share an ID overwrite each other in the map, so the last in list order wins there,
// while the list keeps them all. The same holds for the other two entry makers with their own
// fields.
struct ById {
  template <class Row, class Map>
  void operator()(const Row& row, Map& map) const {
    map[row.ID] = row;
  }
};
struct ByKey {
  template <class Row, class Map>
  void operator()(const Row& row, Map& map) const {
    map[row.Key] = row;
  }
};
struct ByType {
  template <class Row, class Map>
  void operator()(const Row& row, Map& map) const {
    map[row.Type] = row;
  }
};

// One loader: number the load, read the rows without any lock, build the new
// list and map, install them. A failed read leaves the dictionary as it was.
template <auto Member, class Read, class Entry>
void Load(std::string_view key, Read&& read, Entry entry) {
  constexpr std::size_t I = DictSet::IndexOf<Member>();
  auto part = std::make_shared<PartOf<I>>();
  // Taken before the read, so that a higher number means a read that began later. Numbered
  // afterwards, a slow read with old rows could outrank a newer one.
  part->load = ++g_loads;
  orm::Error err;
  part->list = read(&err);
  if (err) {
    LogFailed(key, err);
    return;
  }
  // An absent list leaves the new map empty, but the part is installed all the same, so that a
  // dictionary whose rows are all gone does not keep its old entries.
  if (part->list)
    for (const auto& row : *part->list) entry(row, part->map);
  Commit<I>(std::move(part));
}

// The 18 plain dictionaries: the rows of the data-access object's list read.
template <auto Member, class Dao, class Entry>
void LoadRows(std::string_view key, const Dao& dao, Entry entry) {
  constexpr std::size_t I = DictSet::IndexOf<Member>();
  using List = typename DictSet::ListType<I>::value_type;
  // Load runs the read before it returns, so the captures by reference do not outlive the
  // parameters.
  Load<Member>(
      key,
      [&](orm::Error* err) {
        List rows;
        *err = dao.Gets(rows);
        // Present even without rows, unlike the lists that pass through PresentOrAbsent. After a
        // failed read the value does not matter, because Load checks the error before it uses the
        // list.
        return std::optional<List>(std::move(rows));
      },
      entry);
}

// Turns a list without entries into an absent one. A failed read that yields no rows gives the
// same result, so only the read's error tells the two apart.
template <class T>
std::optional<std::vector<T>> PresentOrAbsent(std::vector<T> list) {
  if (list.empty()) return std::nullopt;
  return list;
}

// Holds no state of its own: each lookup takes the set that is current at that moment, so two
// lookups for one text can fall on either side of a reload.
class CacheActivityDict final : public ActivityDict {
 public:
  bool User(std::uint64_t id, response::UserFormatted& out) const override {
    return Find<&response::DictMap::Users>(id, out);
  }
  bool Project(std::uint64_t id, response::ProjectMainBasicResponse& out) const override {
    return Find<&response::DictMap::Projects>(id, out);
  }
  bool Org(std::uint64_t id, response::MainOrgResponse& out) const override {
    return Find<&response::DictMap::Orgs>(id, out);
  }
  bool IssueType(const std::string& key, model::DictIssueType& out) const override {
    return Find<&response::DictMap::IssueTypes>(key, out);
  }
  bool IssuePriority(const std::string& key, model::DictIssuePriority& out) const override {
    return Find<&response::DictMap::IssuePriority>(key, out);
  }
  bool IssueStatus(const std::string& key, model::DictIssueStatus& out) const override {
    return Find<&response::DictMap::IssueStatuses>(key, out);
  }
  bool IssueResolve(const std::string& key, model::DictIssueResolve& out) const override {
    return Find<&response::DictMap::IssueResolve>(key, out);
  }
  bool IssueComplex(const std::string& key, model::DictIssueComplex& out) const override {
    return Find<&response::DictMap::IssueComplex>(key, out);
  }
  void Reload(std::string_view set) const override { ReloadDictData(set); }

 private:
  // Writes the output only on a hit; on a miss the caller's value stays as it was. DictLookup
  // returns a copy, so moving out of it leaves the shared part untouched.
  template <auto Member, class Key, class Out>
  static bool Find(const Key& key, Out& out) {
    auto found = DictLookup<Member>(key);
    if (!found) return false;
    out = std::move(*found);
    return true;
  }
};

// The list of a part as pushed to browsers (secrets blanked by the encoding).
template <auto Member>
boost::json::value ListJson() {
  // The temporary pointer to the set lives until the end of this full expression and keeps the
  // list alive while it is encoded. A reference to the list taken in an earlier statement could
  // dangle after a reload.
  return orm::json::Put(GetDictSet()->Get<Member>().list);
}

struct Loader {
  std::string_view key;
  void (*load)();
  boost::json::value (*list)();
};

// The reload keys in the order of the full load.
const std::vector<Loader>& Loaders() {
  // Keys are compared exactly as spelled here, "statues" included. The order matters in a full
  // load: each loader has finished before the next one starts, so the projects are formatted after
  // the users and templates have been read.
  static const std::vector<Loader> table = {
      {"plugins", LoadDictPlugins, ListJson<&Dict::Plugins>},
      {"orgs", LoadDictOrgs, ListJson<&Dict::Orgs>},
      {"users", LoadDictUsers, ListJson<&Dict::Users>},
      {"fields", LoadDictFields, ListJson<&Dict::Fields>},
      {"field_types", LoadDictFieldTypes, ListJson<&Dict::FieldTypes>},
      {"description_templates", LoadDictIssueDescriptionTemplate, ListJson<&Dict::IssueDescriptionTemplate>},
      {"project_progress_descriptions", LoadDictProjectProgressDescription,
       ListJson<&Dict::ProjectProgressDescription>},
      {"complex", LoadDictIssueComplex, ListJson<&Dict::IssueComplex>},
      {"priority", LoadDictIssuePriority, ListJson<&Dict::IssuePriority>},
      {"resolves", LoadDictIssueResolve, ListJson<&Dict::IssueResolve>},
      {"statues", LoadDictIssueStatuses, ListJson<&Dict::IssueStatuses>},
      {"types", LoadDictIssueTypes, ListJson<&Dict::IssueTypes>},
      {"layouts", LoadDictIssueLayouts, ListJson<&Dict::IssueLayouts>},
      {"tabs", LoadDictIssueLayoutTabs, ListJson<&Dict::IssueLayoutTabs>},
      {"templates", LoadDictProjectTemplates, ListJson<&Dict::ProjectTemplates>},
      {"template_categories", LoadDictProjectTemplateDisplayCategories,
       ListJson<&Dict::ProjectTemplateDisplayCategories>},
      {"projects", LoadDictProjects, ListJson<&Dict::Projects>},
      {"widgets", LoadDictWidgets, ListJson<&Dict::Widgets>},
      {"global_perms", LoadDictGlobalPerms, ListJson<&Dict::GlobalPerms>},
      {"global_perms_roles", LoadDictGlobalPermRoles, ListJson<&Dict::GlobalPermRoles>},
      {"project_permissions", LoadDictProjectPermissions, ListJson<&Dict::ProjectPermissions>},
      {"ai_models", LoadDictAiModels, ListJson<&Dict::DictAiModels>},
  };
  return table;
}

}  // namespace

// The returned pointer pins one whole set. A caller that needs several dictionaries to agree
// should take it once and read them all from it, since a second call may return a newer set.
std::shared_ptr<const DictSet> GetDictSet() { return Current().load(); }

response::Dict GetDict() { return GetDictSet()->ToLists(); }
response::DictMap GetDictMap() { return GetDictSet()->ToMaps(); }

void ReloadDictData(std::string_view key) {
  for (const Loader& l : Loaders()) {
    if (l.key == key) {
      l.load();
      return;
    }
  }
  // An unknown key costs a run of all 22 loaders rather than an error.
  LoadAllDictData();
}

boost::json::value DictListJson(std::string_view key) {
  for (const Loader& l : Loaders()) {
    if (l.key == key) return l.list();
  }
  return nullptr;
}

// Runs the loaders one after another on the calling thread. A failed one logs and returns, so the
// rest still run. Each installs its own part, so readers can meanwhile see new dictionaries beside
// old ones.
void LoadAllDictData() {
  for (const Loader& l : Loaders()) l.load();
}

void ResetDictCache() {
  // Without the lock, a loader that had already copied the old set could store it back over the
  // empty one. The load counter keeps counting, and a load still reading at this point can install
  // its part afterwards.
  std::lock_guard<std::mutex> lock(InstallMutex());
  Current().store(std::make_shared<const DictSet>());
}

// ---- the formatted lists

std::vector<model::MainPlugin> GetDictPlugins(orm::Error* err) {
  std::vector<model::MainPlugin> rows;
  orm::Error e = dao::GetMainPluginDao().Gets(rows);
  // The error is optional; a caller that passes null gets only the rows and cannot tell a failed
  // read from an empty table.
  if (err) *err = e;
  return rows;
}

std::optional<std::vector<response::MainOrgResponse>> GetDictOrgs(orm::Error* err) {
  std::vector<model::Org> rows;
  orm::Error e = dao::GetMainOrgDao().Gets(rows);
  if (err) *err = e;
  std::vector<response::MainOrgResponse> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(FormatOrg(row));
  return PresentOrAbsent(std::move(out));
}

std::optional<std::vector<response::ProjectMainBasicResponse>> GetDictProjects(orm::Error* err) {
  std::vector<model::Project> rows;
  orm::Error e = dao::GetProjectMainDao().Gets(rows);
  if (err) *err = e;
  std::vector<response::ProjectMainBasicResponse> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(FormatProjectBasic(row));
  return PresentOrAbsent(std::move(out));
}

std::optional<std::vector<response::UserFormatted>> GetDictUser(orm::Error* err) {
  std::vector<model::User> rows;
  orm::Error e = dao::GetUserMainDao().Gets(rows);
  if (err) *err = e;
  std::vector<response::UserFormatted> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(FormatUser(row));
  return PresentOrAbsent(std::move(out));
}

// ---- the loaders

void LoadDictPlugins() {
  // Load tests and dereferences an optional list, so the plain vector is wrapped here; the other
  // three formatted reads return an optional themselves.
  Load<&Dict::Plugins>(
      "plugins", [](orm::Error* err) { return std::optional(GetDictPlugins(err)); }, ById{});
}
void LoadDictOrgs() { Load<&Dict::Orgs>("orgs", GetDictOrgs, ById{}); }
void LoadDictUsers() { Load<&Dict::Users>("users", GetDictUser, ById{}); }
void LoadDictProjects() { Load<&Dict::Projects>("projects", GetDictProjects, ById{}); }

void LoadDictFields() { LoadRows<&Dict::Fields>("fields", dao::GetDictFieldMainDao(), ById{}); }
void LoadDictFieldTypes() { LoadRows<&Dict::FieldTypes>("field_types", dao::GetDictFieldTypeDao(), ByType{}); }
void LoadDictIssueDescriptionTemplate() {
  LoadRows<&Dict::IssueDescriptionTemplate>("description_templates", dao::GetDictIssueDescriptionTemplateDao(),
                                            ById{});
}
void LoadDictProjectProgressDescription() {
  LoadRows<&Dict::ProjectProgressDescription>("project_progress_descriptions",
                                              dao::GetDictProjectProgressDescriptionDao(), ById{});
}
// This and the next four dictionaries are mapped by Key, because the activity texts look them up
// by key text and not by id.
void LoadDictIssueComplex() { LoadRows<&Dict::IssueComplex>("complex", dao::GetDictIssueComplexDao(), ByKey{}); }
void LoadDictIssuePriority() { LoadRows<&Dict::IssuePriority>("priority", dao::GetDictIssuePriorityDao(), ByKey{}); }
void LoadDictIssueResolve() { LoadRows<&Dict::IssueResolve>("resolves", dao::GetDictIssueResolveDao(), ByKey{}); }
void LoadDictIssueStatuses() { LoadRows<&Dict::IssueStatuses>("statues", dao::GetDictIssueStatusDao(), ByKey{}); }
void LoadDictIssueTypes() { LoadRows<&Dict::IssueTypes>("types", dao::GetDictIssueTypeDao(), ByKey{}); }
void LoadDictIssueLayouts() { LoadRows<&Dict::IssueLayouts>("layouts", dao::GetDictIssueUIDao(), ById{}); }
void LoadDictIssueLayoutTabs() { LoadRows<&Dict::IssueLayoutTabs>("tabs", dao::GetDictIssueUITabDao(), ById{}); }
void LoadDictProjectTemplates() {
  LoadRows<&Dict::ProjectTemplates>("templates", dao::GetProjectTemplateDao(), ById{});
}
void LoadDictProjectTemplateDisplayCategories() {
  LoadRows<&Dict::ProjectTemplateDisplayCategories>("template_categories",
                                                    dao::GetProjectTemplateDisplayCategoryDao(), ById{});
}
void LoadDictWidgets() { LoadRows<&Dict::Widgets>("widgets", dao::GetMainWidgetDao(), ById{}); }
void LoadDictGlobalPermRoles() {
  LoadRows<&Dict::GlobalPermRoles>("global_perms_roles", dao::GetPermissionGlobalRoleDao(), ById{});
}
void LoadDictProjectPermissions() {
  LoadRows<&Dict::ProjectPermissions>("project_permissions", dao::GetProjectPermissionDao(), ById{});
}
void LoadDictAiModels() { LoadRows<&Dict::DictAiModels>("ai_models", dao::GetAiModelDao(), ById{}); }

// The global permissions: the list holds each row's key text, the map maps the
// row's id to it.
void LoadDictGlobalPerms() {
  constexpr std::size_t I = DictSet::IndexOf<&Dict::GlobalPerms>();
  auto part = std::make_shared<PartOf<I>>();
  part->load = ++g_loads;
  std::vector<model::PermissionGlobal> rows;
  if (orm::Error err = dao::GetPermissionGlobalDao().Gets(rows)) {
    LogFailed("global_perms", err);
    return;
  }
  // Makes the list present even when there are no rows; the push_back below needs it to exist.
  part->list.emplace();
  for (const auto& row : rows) {
    part->list->push_back(row.Key);
    part->map[row.ID] = row.Key;
  }
  Commit<I>(std::move(part));
}

void InstallActivityDictCache() {
  SetActivityDict(std::make_shared<CacheActivityDict>());
  // The setting is asked for at each call instead of being captured once at installation.
  SetActivitySettingReader([](const std::string& key) { return Setting(key); });
}

}  // namespace morvane::service
