/*
 * Keeps, per project, an immutable set of ten lists (members, roles, rules and so on) in a
 * registry in memory. GetProjectDictSet answers from the registry and loads a project at first
 * use; the LoadDictProject functions read again after a change. A load reads the database without
 * the lock, then copies the registered set, puts the new parts into the copy and swaps the
 * pointer, so a reader's set never changes under it. Load numbers decide between overlapping
 * loads, and a failed read leaves the cached part in place.
 */
#include "service/shared/project_cache.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "dao/member_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/project_dict_dao.hpp"
#include "dao/project_role.hpp"
#include "dao/workflow_dao.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "service/shared/dict_cache.hpp"

namespace morvane::service {
namespace {

using response::ProjectDictArr;
using Registry = std::unordered_map<std::uint64_t, std::shared_ptr<const ProjectDictSet>>;

// One lock for the registry; it is held only to find, copy or replace a
// project's set, never during a read of the database or while a reader builds
// its answer.
std::shared_mutex& RegistryMutex() {
  static std::shared_mutex mu;
  return mu;
}
Registry& Entries() {
  // Use it only with RegistryMutex held: shared to look up or copy, exclusive to insert, replace
  // or clear.
  static Registry entries;
  return entries;
}
// Numbers the loads in the order their reads start.
std::atomic<std::uint64_t> g_loads{0};

template <std::size_t I>
using PartOf = ProjectDictSet::Part<I>;

template <class Row, class Dao>
std::vector<Row> ReadRows(const Dao& dao, std::uint64_t project_id, Error* err) {
  // `err` is written only on failure, so the caller has to pass an empty one to tell the two
  // outcomes apart.
  std::vector<Row> rows;
  orm::Error e = dao.GetsByProjectID(project_id, rows);
  if (err && e) *err = Error(e.message());
  return rows;
}

// A part made from rows: the list (always present) and the map by id.
template <std::size_t I, class Rows>
std::shared_ptr<PartOf<I>> MakePart(std::uint64_t load, Rows rows) {
  auto part = std::make_shared<PartOf<I>>();
  part->load = load;
  // The map is filled before the rows are moved into the list; the other way round it would loop
  // over a moved-from container. Should an id occur twice, the map keeps the later row and the
  // list both.
  for (const auto& row : rows) part->map[row.ID] = row;
  part->list = std::move(rows);
  return part;
}

// Replaces one part of a registered project, or registers it with the part.
// A part that a later load has already installed stays.
template <std::size_t I>
void Commit(std::uint64_t project_id, std::shared_ptr<PartOf<I>> part) {
  std::unique_lock<std::shared_mutex> lock(RegistryMutex());
  // The lookup creates an empty slot for an unknown project; it is filled before the lock is
  // released.
  std::shared_ptr<const ProjectDictSet>& slot = Entries()[project_id];
  ProjectDictSet set = slot ? *slot : ProjectDictSet();
  // Suppose load 5 starts reading, then load 6 starts, finishes and is installed. When 5 arrives,
  // 6 <= 5 is false and the newer part stays, although 5 finished last.
  if (set.At<I>().load <= part->load) set = set.With<I>(std::move(part));
  // Swaps in a new set instead of changing the old one, which readers may still hold without a
  // lock.
  slot = std::make_shared<const ProjectDictSet>(std::move(set));
}

// Takes the lock itself, so it must not be called while RegistryMutex is held.
bool Registered(std::uint64_t project_id) { return FindProjectDict(project_id) != nullptr; }

// What each part reads, by its place in the set.
template <std::size_t I>
auto ReadPart(std::uint64_t project_id, Error* err) {
  // The branches return different types, which `auto` permits only because the untaken ones are
  // discarded at compile time. The numbers must agree with the order of parts in ProjectDictSet,
  // with kPartNames and with the LoadOnePart calls below.
  if constexpr (I == 0) return GetProjectJoinUser(project_id, err);
  else if constexpr (I == 1) return GetProjectRole(project_id, err);
  else if constexpr (I == 2) return GetProjectRule(project_id, err);
  else if constexpr (I == 3) return GetProjectRuleTrigger(project_id, err);
  else if constexpr (I == 4) return GetProjectModule(project_id, err);
  else if constexpr (I == 5) return GetProjectSprint(project_id, err);
  else if constexpr (I == 6) return GetProjectMilestones(project_id, err);
  else if constexpr (I == 7) return GetProjectVersion(project_id, err);
  else if constexpr (I == 8) return GetProjectLabel(project_id, err);
  else return GetProjectCategoryLabel(project_id, err);
}
// The last branch above takes any index from 9 up, so an eleventh part would silently read
// categories; this stops the build instead.
static_assert(ProjectDictSet::kSize == 10);

// Indexed by part number, for the log only.
const char* const kPartNames[] = {"members",    "roles",    "rules",  "triggers", "modules",
                                  "sprints",    "milestones", "versions", "labels", "categories"};

// The default location is evaluated at the call, so the log entry points to LoadPart rather than
// to this helper.
void LogFailed(std::uint64_t project_id, std::size_t part, const Error& err, std::source_location l = std::source_location::current()) {
  LogError("project dictionary load failed, the cached part stays",
           {{"project_id", std::to_string(project_id)}, {"part", kPartNames[part]}, {"err", err.message()}}, l);
}

// Reads one part; null when the read failed.
template <std::size_t I>
std::shared_ptr<PartOf<I>> LoadPart(std::uint64_t project_id) {
  // Taken before the read starts, since rows read earlier may miss a change that a later read
  // sees. A number taken after the read would let a slow, older result win.
  std::uint64_t load = ++g_loads;
  Error err;
  auto rows = ReadPart<I>(project_id, &err);
  if (err) {
    LogFailed(project_id, I, err);
    return nullptr;
  }
  return MakePart<I>(load, std::move(rows));
}

// Reads all ten parts of a project and installs those that were read.
template <std::size_t... I>
void LoadAll(std::uint64_t project_id, std::index_sequence<I...>) {
  // Braces make the reads run in order, one after another, and all of them finish before the lock
  // is taken.
  std::tuple<std::shared_ptr<PartOf<I>>...> parts{LoadPart<I>(project_id)...};
  std::unique_lock<std::shared_mutex> lock(RegistryMutex());
  std::shared_ptr<const ProjectDictSet>& slot = Entries()[project_id];
  ProjectDictSet set = slot ? *slot : ProjectDictSet();
  // Takes the part's place from its type. Null parts, whose read failed, are passed over, and each
  // of the others is compared by itself, because a single-part load may have installed a newer one
  // while this load was reading.
  auto put = [&](auto& part) {
    using P = std::remove_cvref_t<decltype(*part)>;
    if (part && set.template At<P::kIndex>().load <= part->load) set = set.template With<P::kIndex>(part);
  };
  (put(std::get<I>(parts)), ...);
  slot = std::make_shared<const ProjectDictSet>(std::move(set));
}

template <std::size_t I>
void LoadOnePart(std::uint64_t project_id) {
  // Committing one part for an unregistered project would register a set with the other nine
  // unread, so the whole project is loaded instead, after the check that it exists.
  if (!Registered(project_id)) {
    // First use: the whole entry, this part included.
    (void)GetProjectDictSet(project_id);
    return;
  }
  // A null part means the read failed and was logged; the registered set is left alone.
  if (auto part = LoadPart<I>(project_id)) Commit<I>(project_id, std::move(part));
}

}  // namespace

// ---- the readers of the parts

std::vector<response::UserFormatted> GetProjectJoinUser(std::uint64_t project_id, Error* err) {
  std::vector<response::UserFormatted> out;
  // No project, no members: an empty list without an error and without a read.
  if (project_id == 0) return out;
  dao::ProjectUserRoleDao::Rows rows;
  orm::Error e = dao::GetProjectUserRoleDao().GetsByProjectID(project_id, rows);
  if (e) {
    if (err) *err = Error(e.message());
    return out;
  }
  // Row order decides the order of members. For rows 4 (user 9), 2 (user 7) and 6 (user 7) the
  // answer is user 7, then user 9.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  // Held for the rest of the function, because `users` refers into this set.
  std::shared_ptr<const DictSet> dict = GetDictSet();
  const auto& users = dict->Get<&response::DictMap::Users>().map;
  std::set<std::uint64_t> taken;
  for (const auto& row : rows) {
    // A user with several roles has several rows but appears once, at the place of the first.
    if (!taken.insert(row.UserID).second) continue;
    // The membership rows carry only ids; the shown form comes from the user dictionary, and an id
    // unknown there is left out.
    auto it = users.find(row.UserID);
    if (it != users.end()) out.push_back(it->second);
  }
  return out;
}

// This reader and those down to GetProjectLabel differ only in row type and data-access object.
// Each call reads the database and neither consults nor fills the registry.
std::vector<model::ProjectRole> GetProjectRole(std::uint64_t project_id, Error* err) {
  return ReadRows<model::ProjectRole>(dao::GetProjectRoleDao(), project_id, err);
}
std::vector<model::ProjectRule> GetProjectRule(std::uint64_t project_id, Error* err) {
  return ReadRows<model::ProjectRule>(dao::GetProjectRuleDao(), project_id, err);
}
std::vector<model::ProjectRuleTrigger> GetProjectRuleTrigger(std::uint64_t project_id, Error* err) {
  return ReadRows<model::ProjectRuleTrigger>(dao::GetProjectRuleTriggerDao(), project_id, err);
}
std::vector<model::ProjectModule> GetProjectModule(std::uint64_t project_id, Error* err) {
  return ReadRows<model::ProjectModule>(dao::GetProjectModuleDao(), project_id, err);
}
std::vector<model::ProjectSprint> GetProjectSprint(std::uint64_t project_id, Error* err) {
  return ReadRows<model::ProjectSprint>(dao::GetProjectSprintDao(), project_id, err);
}
std::vector<model::ProjectMilestone> GetProjectMilestones(std::uint64_t project_id, Error* err) {
  return ReadRows<model::ProjectMilestone>(dao::GetProjectMilestoneDao(), project_id, err);
}
std::vector<model::ProjectVersion> GetProjectVersion(std::uint64_t project_id, Error* err) {
  return ReadRows<model::ProjectVersion>(dao::GetProjectVersionDao(), project_id, err);
}
std::vector<model::ProjectLabel> GetProjectLabel(std::uint64_t project_id, Error* err) {
  return ReadRows<model::ProjectLabel>(dao::GetProjectLabelDao(), project_id, err);
}

// ---- the cache

void InitProjectDictData() {
  {
    // Locked in a scope of its own: LoadDictProject below takes the same lock, which is not
    // recursive.
    std::unique_lock<std::shared_mutex> lock(RegistryMutex());
    Entries().clear();
  }
  std::vector<model::Project> projects;
  // When the project list cannot be read, the registry stays empty and each project is loaded at
  // its first use.
  if (orm::Error e = dao::GetProjectMainDao().GetsByWhere(model::Project{}, projects)) {
    if (GlobalLogger) GlobalLogger->Error("dao.GetProjectMainDao().GetsByWhere err:" + e.message());
    return;
  }
  for (const auto& p : projects) LoadDictProject(p.ID);
}

void LoadDictProject(std::uint64_t project_id) {
  // Zero is kept out of the registry. Whether another id names a real project is not checked here;
  // GetProjectDictSet does that before it calls.
  if (project_id == 0) return;
  LoadAll(project_id, std::make_index_sequence<ProjectDictSet::kSize>{});
}

// The ten functions from here on reload one part each, by its number in ReadPart; a changed order
// there has to be followed here.
void LoadDictProjectMembers(std::uint64_t id) { LoadOnePart<0>(id); }
void LoadDictProjectRoles(std::uint64_t id) { LoadOnePart<1>(id); }
void LoadDictProjectRules(std::uint64_t id) { LoadOnePart<2>(id); }
void LoadDictProjectTriggers(std::uint64_t id) { LoadOnePart<3>(id); }
void LoadDictProjectModules(std::uint64_t id) { LoadOnePart<4>(id); }
void LoadDictProjectSprints(std::uint64_t id) { LoadOnePart<5>(id); }
void LoadDictProjectMilestones(std::uint64_t id) { LoadOnePart<6>(id); }
void LoadDictProjectVersions(std::uint64_t id) { LoadOnePart<7>(id); }
void LoadDictProjectLabels(std::uint64_t id) { LoadOnePart<8>(id); }
void LoadDictProjectCategories(std::uint64_t id) { LoadOnePart<9>(id); }

std::shared_ptr<const ProjectDictSet> FindProjectDict(std::uint64_t project_id) {
  std::shared_lock<std::shared_mutex> lock(RegistryMutex());
  auto it = Entries().find(project_id);
  // The pointer is copied under the lock, so the caller's set stays alive and unchanged after the
  // entry is replaced or cleared.
  return it == Entries().end() ? nullptr : it->second;
}

std::shared_ptr<const ProjectDictSet> GetProjectDictSet(std::uint64_t project_id, Error* err) {
  if (auto set = FindProjectDict(project_id)) return set;
  model::Project project;
  // Asks for the project first, so that ids without a project never get an entry; zero is settled
  // without a read.
  orm::Error e = project_id == 0 ? orm::Error() : dao::GetProjectMainDao().Get(project_id, project);
  if (project_id == 0 || e || project.ID == 0) {
    // Three cases give "DataNotFound": id zero, a read without error that found no project, and a
    // not-found error. Other errors pass on their own text.
    if (err) *err = (project_id == 0 || !e || e.code() == orm::Error::Code::kNotFound) ? Error("DataNotFound")
                                                                                       : Error(e.message());
    return nullptr;
  }
  // A part that fails to load is only logged and does not set `err`, which speaks of the project
  // itself.
  LoadDictProject(project_id);
  return FindProjectDict(project_id);
}

Error GetProjectDict(std::uint64_t project_id, response::ProjectDictArr& out) {
  Error err;
  std::shared_ptr<const ProjectDictSet> set = GetProjectDictSet(project_id, &err);
  // Without a set the lists start empty and the returned error tells why.
  out = set ? set->ToLists() : response::ProjectDictArr{};
  // A list is never absent: a part without rows is [].
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<ProjectDictSet::kSize>>([&](auto I) {
    using D = boost::mp11::mp_at_c<boost::describe::describe_members<ProjectDictArr, boost::describe::mod_public>, I>;
    // Goes through the members of ProjectDictArr by position, so its first kSize public members
    // must all be optional lists.
    auto& list = out.*D::pointer;
    if (!list) list.emplace();
  });
  return err;
}

Error GetProjectDictMap(std::uint64_t project_id, response::ProjectDictMap& out) {
  Error err;
  std::shared_ptr<const ProjectDictSet> set = GetProjectDictSet(project_id, &err);
  out = set ? set->ToMaps() : response::ProjectDictMap{};
  return err;
}

std::vector<std::pair<std::uint64_t, std::shared_ptr<const ProjectDictSet>>> WalkProjectDicts() {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const ProjectDictSet>>> out;
  {
    // Only the pointers are copied under the lock; sorting by project id happens after it is
    // released, as the registry has no order of its own.
    std::shared_lock<std::shared_mutex> lock(RegistryMutex());
    out.assign(Entries().begin(), Entries().end());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

void ResetProjectDictCache() {
  // Sets already handed out stay valid with their holders; the next GetProjectDictSet loads the
  // project afresh. The load counter runs on, so numbers are not reused.
  std::unique_lock<std::shared_mutex> lock(RegistryMutex());
  Entries().clear();
}

}  // namespace morvane::service
