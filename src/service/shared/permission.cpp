/*
 * Answers which permission keys a user holds, puts them to the access policy, and changes role
 * assignments. A caller takes keys from GetGlobalPermsByUserID or GetProjectPermsByUserID and the
 * evaluator from NewPolicyEnforcer, then hands both to AnyKeyAllows. Global keys come through a
 * near cache shared by the whole process, while project keys are asked of the data-access object
 * on each call. The project role writers end in AddMembership (one row, looked up first),
 * ReplaceMemberships (a whole set in one transaction) or a plain insert of a key grant.
 */
#include "service/shared/permission.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "dao/member_dao.hpp"
#include "dao/near_cache.hpp"
#include "dao/permission_global.hpp"
#include "dao/project_role.hpp"
#include "dao/transaction.hpp"
#include "dao/user.hpp"
#include "global/config.hpp"
#include "global/logger.hpp"
#include "global/paths.hpp"
#include "orm/json.hpp"
#include "service/shared/issue_outsiders.hpp"
#include "service/policy/files.hpp"

namespace morvane::service {

using model::PermissionGlobalRole;
using model::PermissionGlobalRoleRelation;
using model::PermissionGlobalUserRole;
using model::ProjectRoleRelation;
using model::ProjectUserRole;

namespace {

// A configured path below the program folder (an absolute one stands as it is).
// The program folder does not change while the process runs.
std::string BelowProgramFolder(const std::string& configured) {
  // A function-local static, so GetProjectDir runs once, at the first call. With the folder
  // /srv/app, "conf/model.conf" becomes /srv/app/conf/model.conf.
  static const std::string program_folder = GetProjectDir();
  // Joining an empty path would give the program folder itself; an unset path has to stay empty.
  if (configured.empty()) return "";
  return (std::filesystem::path(program_folder) / configured).string();
}

policy::PolicyFiles& Files() {
  // One instance for the process, built at first use, so all threads get their evaluators from the
  // same parsed files.
  static policy::PolicyFiles files;
  return files;
}

std::string RoleText(const PermissionGlobalRole& role) { return orm::json::Encode(role); }

// Replaces the rows of `filter` (one project and one role, or one project and
// one user) by one row per id, the id in `member`, in one transaction; the new
// rows name `create_by` as their author.
orm::Error ReplaceMemberships(const ProjectUserRole& filter, std::uint64_t ProjectUserRole::*member,
                              const std::vector<std::uint64_t>& ids, std::uint64_t create_by) {
  // A zero id would widen the delete to every project, role or user.
  if (filter.ProjectID == 0 || (filter.RoleID == 0 && filter.UserID == 0))
    return orm::Error::Invalid("project_user_role replace needs a project and a role or user");
  // Each row is a copy of the filter with the one free id filled in. With project 3 and role 5 in
  // the filter, `member` pointing at UserID and ids 8 and 9, the rows are (project 3, role 5, user
  // 8) and (project 3, role 5, user 9). An empty `ids` gives no rows, so the transaction then only
  // deletes.
  std::vector<ProjectUserRole> rows;
  for (std::uint64_t id : ids) {
    ProjectUserRole& row = rows.emplace_back(filter);
    row.*member = id;
    row.CreateBy = create_by;
  }
  const std::string& table = dao::GetTableNameByStruct<ProjectUserRole>();
  // Filled inside the transaction but used after it, hence declared outside the lambda.
  std::vector<std::uint64_t> assistants_changed;
  // The table list goes through WithOutsiderTables because the transaction also runs
  // DropOutsiderRows, not just the replacement in project_user_role. An error returned at any step
  // undoes the steps before it.
  orm::Error e = dao::WriteTransaction(WithOutsiderTables({table}), [&](orm::Session& s) -> orm::Error {
    // The old rows must be read before the delete, since afterwards nothing tells who was a
    // member.
    std::vector<ProjectUserRole> before;
    if (orm::Error read = s.Model<ProjectUserRole>().Match(filter).Find(before)) return read;
    if (orm::Error del = s.Model<ProjectUserRole>().Match(filter).Delete()) return del;
    // The new rows go in before DropOutsiderRows runs, so that it works against the new
    // memberships. Run earlier, it would find users who keep their place without a row.
    for (auto& row : rows)
      if (orm::Error ins = s.Insert(row)) return ins;
    // Who left the project leaves its follows and assistant places too.
    OutsiderScope left;
    left.project_id = filter.ProjectID;
    // Lists each earlier member, those just inserted again included, and a user once per row held.
    for (const auto& held : before) left.user_ids.push_back(held.UserID);
    return DropOutsiderRows(s, left, assistants_changed);
  });
  // Only after the transaction has succeeded: a cache dropped earlier could be filled again from
  // the old rows, and after a rollback there is nothing to drop.
  if (!e) DropAssistantCaches(assistants_changed);
  if (e)
    GlobalLogger->Error("project_user_role replace failed, the memberships are unchanged",
                        {{"projectID", filter.ProjectID}, {"roleID", filter.RoleID}, {"userID", filter.UserID},
                         {"err", e.message()}});
  return e;
}

// One membership row unless the user holds the role in the project already
// (then `had`, and `out` is the existing row).
orm::Error AddMembership(std::uint64_t project_id, std::uint64_t user_id, std::uint64_t role_id, ProjectUserRole& out,
                         bool& had) {
  // Both outputs are reset first, so a failed lookup leaves a zero row and `had` false rather than
  // what the caller passed in.
  out = ProjectUserRole{};
  had = false;
  auto dao = dao::GetProjectUserRoleDao();
  // Holds all roles of the user in this project; the loop picks the wanted one. A user with roles
  // 2 and 5 who is given 5 gets the existing row back, and one given 7 gets a new row.
  std::vector<ProjectUserRole> held;
  if (orm::Error e = dao.GetsByProjectIDUserID(project_id, user_id, held)) return e;
  for (const auto& r : held)
    if (r.RoleID == role_id) {
      out = r;
      had = true;
      return {};
    }
  out.ProjectID = project_id;
  out.UserID = user_id;
  out.RoleID = role_id;
  orm::Error e = dao.Insert(out);
  // A failed insert must not leave an id in `out` that names no stored row.
  if (e) out.ID = 0;
  return e;
}

}  // namespace

// ---------------------------------------------------------------- the evaluator

std::shared_ptr<const PolicyEnforcer> NewPolicyEnforcer() {
  // The full paths of the configured ones, made again only when the
  // configuration names other files.
  struct Paths {
    // The configured texts are kept beside the full paths made from them, because the comparison
    // below is between configured texts.
    std::string configured_model, configured_policy, model, policy;
    bool made = false;
  };
  // One copy per thread, so the check needs no lock although many requests may pass here at once.
  thread_local Paths paths;
  const std::string& configured_model = GlobalConfig.AccessPolicy.ModelPath;
  const std::string& configured_policy = GlobalConfig.AccessPolicy.PolicyPath;
  // `made` is false only until a thread's first call. Later calls compare two strings and go
  // straight to Files().Get, which is still asked each time because the files themselves may have
  // changed under the same names.
  if (!paths.made || paths.configured_model != configured_model || paths.configured_policy != configured_policy) {
    paths.configured_model = configured_model;
    paths.configured_policy = configured_policy;
    paths.model = BelowProgramFolder(configured_model);
    paths.policy = BelowProgramFolder(configured_policy);
    paths.made = true;
  }
  std::string error;
  // The message and the evaluator are separate results: the message is logged when there is one,
  // and the pointer is returned as it came, null included.
  std::shared_ptr<const PolicyEnforcer> e = Files().Get(paths.model, paths.policy, error);
  if (!error.empty()) GlobalLogger->Error("access policy load failed: " + error);
  return e;
}

bool ParamsMatch(std::string_view request, std::string_view pattern) { return policy::ParamsMatch(request, pattern); }

bool KeyMatch(std::string_view key, std::string_view pattern) { return policy::KeyMatch(key, pattern); }

bool AnyKeyAllows(const PolicyEnforcer* enforcer, const std::vector<std::string>& keys, std::string_view object,
                  std::string_view method) {
  // Callers may pass the pointer from NewPolicyEnforcer unchecked; null refuses here instead of
  // being dereferenced.
  if (!enforcer) return false;
  // Stops at the first key allowed. With keys A, B and C where B is allowed, C is never asked.
  return std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& key) { return enforcer->Enforce(key, object, method); });
}

// ---------------------------------------------------------------- key readers

std::vector<std::string> GetGlobalPermsByUserID(std::uint64_t user_id) {
  // Read by the permission checks of nearly every request.
  static dao::NearCache<std::uint64_t, std::vector<std::string>> near(
      {PermissionGlobalUserRole::Meta().table, PermissionGlobalRoleRelation::Meta().table});
  // The loader below runs when the cache has no list for the user. It makes two reads, the user's
  // roles and then the grants of those roles, and these are the same two tables the cache is
  // constructed with; keep both places in step.
  std::vector<std::string> keys;
  orm::Error e = near.Get(user_id, keys, [&](std::vector<std::string>& out) -> orm::Error {
    std::vector<PermissionGlobalUserRole> held;
    // The error is returned rather than swallowed, so that a failed read stays distinct from a
    // user without roles.
    if (orm::Error err = dao::GetPermissionGlobalUserRoleDao().GetsByUserID(user_id, held)) {
      GlobalLogger->Error("PermissionGlobalUserRoleDao GetsByUserID failed:", {{"err", err.message()}});
      return err;
    }
    std::vector<std::uint64_t> roles;
    for (const auto& r : held) roles.push_back(r.RoleID);
    // A user without global roles has no keys; this is a success with an empty list, and no grants
    // are asked for an empty set of roles.
    if (roles.empty()) return {};
    std::vector<PermissionGlobalRoleRelation> grants;
    if (orm::Error err = dao::GetPermissionGlobalRoleRelationDao().GetsByRoleIDArr(roles, grants)) return err;
    for (const auto& g : grants) out.push_back(g.PermGlobalKey);
    return {};
  });
  // Whatever a failed load may have put in the list must not count as held keys.
  if (e) keys.clear();
  return keys;
}

std::vector<std::string> GetUserGlobalPerms(std::uint64_t user_id) { return GetGlobalPermsByUserID(user_id); }

bool PermissionGlobalCheck(std::uint64_t user_id, std::string_view key) {
  // Goes through the near cache, so repeated checks for one user need not read the tables again.
  const std::vector<std::string> keys = GetGlobalPermsByUserID(user_id);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool IsPermissionGlobalRole(std::uint64_t user_id) {
  // Asks for the role rows directly, not through the near cache, and counts roles rather than
  // keys: a user whose only role has no grants gives true here and an empty list from
  // GetGlobalPermsByUserID.
  return !dao::GetPermissionGlobalUserRoleDao().GetRoleIdArrByUserID(user_id).empty();
}

std::vector<std::string> GetProjectPermsByUserID(std::uint64_t user_id, std::uint64_t project_id) {
  std::vector<std::string> keys;
  // The data-access object resolves user, project and roles to keys in one call; a list left by a
  // failed read is cleared for the same reason as with the global keys.
  if (orm::Error e = dao::GetProjectRoleRelationDao().GetPermsOfUserInProject(user_id, project_id, keys)) {
    GlobalLogger->Error("GetProjectPermsByUserID failed:", {{"err", e.message()}});
    keys.clear();
  }
  return keys;
}

// ---------------------------------------------------------------- global role writers

orm::Error CreatePermissionGlobalRole(PermissionGlobalRole role, const std::vector<std::string>& keys) {
  // All roles are read and searched by id before the transaction opens, so a taken id is answered
  // with its own message and nothing is written.
  std::vector<PermissionGlobalRole> roles;
  if (orm::Error e = dao::GetPermissionGlobalRoleDao().Gets(roles)) {
    GlobalLogger->Error("dao.GetPermissionGlobalRoleDao() get id err :" + e.message(), {{"id", role.ID}});
    return e;
  }
  if (std::any_of(roles.begin(), roles.end(), [&](const auto& r) { return r.ID == role.ID; })) {
    orm::Error e = orm::Error::Refused("role id " + std::to_string(role.ID) + " exist");
    GlobalLogger->Error(e.message(), {{"id", role.ID}});
    return e;
  }
  const std::string& roles_table = dao::GetTableNameByStruct<PermissionGlobalRole>();
  const std::string& grants_table = dao::GetTableNameByStruct<PermissionGlobalRoleRelation>();
  // `role` is this function's own copy and is captured by reference; the grants below take role.ID
  // after the insert.
  return dao::WriteTransaction({roles_table, grants_table}, [&](orm::Session& s) -> orm::Error {
    if (orm::Error e = s.Insert(role)) {
      GlobalLogger->Error(" dao.GetPermissionGlobalRoleDao().Insert err:" + e.message(),
                          {Field::Json("role", RoleText(role))});
      return e;
    }
    // Keeps only the first failure. The loop goes on after it so each failing key is logged, and
    // returning it at the end is what undoes the role and the grants already inserted.
    orm::Error first;
    for (const auto& key : keys) {
      PermissionGlobalRoleRelation grant;
      grant.RoleID = role.ID;
      grant.PermGlobalKey = key;
      std::int64_t held = 0;
      // Skips a key the role already has, which also covers repeats in `keys`: for {"a", "a"} the
      // second count, made in the same session, finds the row just inserted. When the count itself
      // fails, the insert is tried all the same.
      if (orm::Error e = s.Model<PermissionGlobalRoleRelation>().Match(grant).Count(held); !e && held > 0) continue;
      grant.IsSystem = 0;
      if (orm::Error e = s.Insert(grant)) {
        GlobalLogger->Error("dao.GetPermissionGlobalRoleRelationDao().Insert err: " + e.message(),
                            {Field::Json("relation", orm::json::Encode(grant))});
        if (!first) first = e;
      }
    }
    return first;
  });
}

orm::Error AddUser2Role(std::uint64_t user_id, std::uint64_t role_id) {
  auto dao = dao::GetPermissionGlobalUserRoleDao();
  // Role first, then user, the reverse of this function's own parameters. Both are plain integers,
  // so the compiler would accept them swapped.
  if (dao.QueryRolePermCount(role_id, user_id) > 0) return {};
  PermissionGlobalUserRole row;
  row.UserID = user_id;
  row.RoleID = role_id;
  orm::Error e = dao.Insert(row);
  if (e) GlobalLogger->Error("PermissionGlobalUserRole init failed", {{"err", e.message()}});
  return e;
}

std::vector<response::SystemGlobalRoleInfo> PermissionGlobal::RolesRelationship(const UserFormatter& format) const {
  std::vector<response::SystemGlobalRoleInfo> out;
  std::vector<model::User> users;
  dao::GetUserMainDao().Gets(users);
  // Users and catalogue rows are turned into JSON once and looked up for each role, so `format`
  // runs once per user however many roles the user holds. With 4 roles that makes 3 reads up front
  // and 2 per role, 11 in all.
  std::map<std::uint64_t, boost::json::value> shown;
  for (const auto& u : users) shown.emplace(u.ID, orm::json::Put(format(u)));
  std::vector<model::PermissionGlobal> catalogue;
  dao::GetPermissionGlobalDao().Gets(catalogue);
  std::map<std::string, boost::json::value, std::less<>> by_key;
  for (const auto& c : catalogue) by_key.emplace(c.Key, orm::json::Put(c));

  std::vector<PermissionGlobalRole> roles;
  dao::GetPermissionGlobalRoleDao().Gets(roles);
  for (const auto& role : roles) {
    response::SystemGlobalRoleInfo info;
    // Copies the stored role's fields into the base part of the answer; the two lists are added to
    // it next.
    static_cast<PermissionGlobalRole&>(info) = role;
    // Engages both lists before anything is looked up, so a role without members or keys still
    // answers with empty lists.
    info.HasUsers.emplace();
    info.HasGlobalPerms.emplace();
    std::vector<PermissionGlobalUserRole> members;
    dao::GetPermissionGlobalUserRoleDao().GetsByRoleID(role.ID, members);
    for (const auto& m : members)
      if (auto it = shown.find(m.UserID); it != shown.end()) info.HasUsers->push_back(it->second);
    std::vector<PermissionGlobalRoleRelation> grants;
    dao::GetPermissionGlobalRoleRelationDao().GetsByRoleID(role.ID, grants);
    for (const auto& g : grants)
      if (auto it = by_key.find(g.PermGlobalKey); it != by_key.end()) info.HasGlobalPerms->push_back(it->second);
    out.push_back(std::move(info));
  }
  return out;
}

// ---------------------------------------------------------------- project role writers

orm::Error PermissionProject::RoleAddUser(std::uint64_t project_id, std::uint64_t role_id, std::uint64_t user_id,
                                          bool& had) const {
  // The row is needed by AddMembership but not by this caller, who learns only whether the role
  // was held.
  ProjectUserRole row;
  return AddMembership(project_id, user_id, role_id, row, had);
}

orm::Error PermissionProject::RoleAddUsers(std::uint64_t project_id, std::uint64_t role_id,
                                           const std::vector<std::uint64_t>& user_ids, std::uint64_t create_by) const {
  // UserID stays zero and so does not narrow the filter: it matches all members of the role in
  // this project, and ReplaceMemberships fills UserID in from the list.
  ProjectUserRole filter;
  filter.ProjectID = project_id;
  filter.RoleID = role_id;
  return ReplaceMemberships(filter, &ProjectUserRole::UserID, user_ids, create_by);
}

orm::Error PermissionProject::UserAddRoles(std::uint64_t project_id, std::uint64_t user_id,
                                           const std::vector<std::uint64_t>& role_ids, std::uint64_t create_by) const {
  // The mirror of RoleAddUsers: RoleID stays zero, so all roles of this user in the project are
  // replaced, while other members are untouched.
  ProjectUserRole filter;
  filter.ProjectID = project_id;
  filter.UserID = user_id;
  return ReplaceMemberships(filter, &ProjectUserRole::RoleID, role_ids, create_by);
}

orm::Error PermissionProject::UserAddRole(std::uint64_t project_id, std::uint64_t user_id, std::uint64_t role_id,
                                          ProjectUserRole& out) const {
  // Dropped, because `out` carries the row in both cases.
  bool had = false;
  return AddMembership(project_id, user_id, role_id, out, had);
}

orm::Error PermissionProject::RoleAddPerm(std::uint64_t project_id, std::uint64_t role_id, const std::string& key,
                                          ProjectRoleRelation& out) const {
  out = ProjectRoleRelation{};
  out.ProjectID = project_id;
  out.RoleID = role_id;
  out.PermKey = key;
  // Inserts without looking for an existing grant first, unlike the membership writers. On failure
  // the id is zeroed, so a nonzero id in `out` means a stored row.
  orm::Error e = dao::GetProjectRoleRelationDao().Insert(out);
  if (e) out.ID = 0;
  return e;
}

}  // namespace morvane::service
