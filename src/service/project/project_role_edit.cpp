/*
 * Changes a project's roles, their permission keys and their holders, and keeps the caches in
 * step. Names and keys are checked against the columns and the permission catalogue before a
 * transaction opens. Apart from OrderProjectRoles, which runs its own transaction, the writes go
 * through RoleWrite, which commits the caller's statements together with a change notice and then
 * refreshes this server's caches. Other servers act on the notice through the handlers that
 * WatchProjectRoleChanges registers.
 */
#include "service/project/project_role_edit.hpp"

#include <mutex>
#include <set>
#include <source_location>
#include <string_view>
#include <utility>

#include "dao/member_dao.hpp"
#include "dao/near_cache.hpp"
#include "dao/project_dao.hpp"
#include "dao/project_role.hpp"
#include "dao/transaction.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/query.hpp"
#include "service/shared/change_feed.hpp"
#include "service/shared/column_changes.hpp"
#include "service/shared/issue_outsiders.hpp"
#include "service/shared/project_cache.hpp"
#include "utils/convert.hpp"

namespace morvane::service {
namespace {

using model::ProjectRole;
using model::ProjectRoleRelation;
using model::ProjectUserRole;

constexpr std::string_view kTopicProjectRole = "project_role";

std::vector<std::string> RoleTables() {
  return {std::string(ProjectRole::kTable), std::string(ProjectRoleRelation::kTable),
          std::string(ProjectUserRole::kTable)};
}

// The default argument is evaluated at the call, so the log names the place that failed and not
// this helper.
Error RoleWriteFailed(std::string_view what, const orm::Error& e, std::source_location l = std::source_location::current()) {
  LogError(std::string(what) + " failed: " + e.message(), {}, l);
  return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
}

// The keys, each once in first order, when every one is a key of the catalogue.
Error CatalogueKeys(const std::vector<std::string>& keys, std::vector<std::string>& out) {
  out.clear();
  if (keys.empty()) return {};
  std::vector<model::ProjectPermission> catalogue;
  if (orm::Error e = dao::GetProjectPermissionDao().Gets(catalogue)) return RoleWriteFailed("project_permission read", e);
  // `known` holds the catalogue and `seen` the keys already taken: "A", "B", "A" gives "A", "B".
  // One unknown key refuses the whole list.
  std::set<std::string> known, seen;
  for (const auto& p : catalogue) known.insert(p.Key);
  for (const std::string& key : keys) {
    if (!known.count(key)) return Error::Key("ParamError").Detail("perms_arr: " + key.substr(0, 64) + " is no project permission");
    if (seen.insert(key).second) out.push_back(key);
  }
  return {};
}

// `role.ID` must be set, so a new role is inserted before its keys.
orm::Error InsertKeys(orm::Session& s, const ProjectRole& role, const std::vector<std::string>& keys) {
  std::vector<ProjectRoleRelation> rows;
  for (const std::string& key : keys) {
    ProjectRoleRelation r;
    r.ProjectID = role.ProjectID;
    r.RoleID = role.ID;
    r.PermKey = key;
    rows.push_back(std::move(r));
  }
  return s.Insert(rows);
}

// Inside a role write: the other servers drop what they hold of the project's roles.
orm::Error NoticeRoles(orm::Session& s, std::uint64_t project_id) {
  return PublishChange(s, kTopicProjectRole, std::to_string(project_id));
}

void DropHeldRoles(std::uint64_t project_id) {
  // The near-cached tables go first, so that the reloads below cannot be served from them. Project
  // 0 names no project: the tables are dropped and nothing is reloaded.
  dao::NearDropTable(ProjectRoleRelation::kTable);
  dao::NearDropTable(ProjectUserRole::kTable);
  dao::NearDropTable(ProjectRole::kTable);
  if (project_id != 0) {
    LoadDictProjectRoles(project_id);
    LoadDictProjectMembers(project_id);
  }
}

// Runs the role write with its change notice, then brings this server's
// caches in step.
Error RoleWrite(std::string_view what, std::uint64_t project_id, const std::function<orm::Error(orm::Session&)>& fn,
                const std::vector<std::string>& tables = RoleTables()) {
  if (Error e = PrepareChangeNotices()) return e;
  // The notice comes last in the same transaction, so a failing notice undoes the role rows and a
  // failing role write publishes none.
  orm::Error e = dao::WriteTransaction(tables, [&](orm::Session& s) -> orm::Error {
    if (orm::Error err = fn(s)) return err;
    return NoticeRoles(s, project_id);
  });
  if (e) return RoleWriteFailed(what, e);
  DropHeldRoles(project_id);
  return {};
}

}  // namespace

bool ProjectRoleNameUsed(std::uint64_t project_id, const std::string& name, std::uint64_t except_id) {
  if (project_id == 0 || name.empty()) return false;
  ProjectRole found;
  // A lookup that finds nothing or fails gives false. `except_id` lets a role that is being edited
  // keep its own name without a clash.
  if (dao::GetProjectRoleDao().GetByProjectAndName(project_id, name, found)) return false;
  return found.ID != 0 && found.ID != except_id;
}

Error AddProjectRole(ProjectRole& role, const std::vector<std::string>& perm_keys,
                     const std::vector<std::uint64_t>& member_ids) {
  // A fresh row takes three fields, so an id or other value in the caller's `role` never reaches
  // the insert.
  ProjectRole added;
  added.ProjectID = role.ProjectID;
  added.Name = role.Name;
  added.Description = role.Description;
  if (Error e = CheckColumnsFit(ProjectRole::Meta(), &added, {"name", "description"})) return e;
  std::vector<std::string> keys;
  if (Error e = CatalogueKeys(perm_keys, keys)) return e;
  if (Error e = RoleWrite("project_role insert", added.ProjectID, [&](orm::Session& s) -> orm::Error {
        // This insert fills `added.ID`, which the key rows and member rows below depend on.
        if (orm::Error err = s.Insert(added)) return err;
        if (orm::Error err = InsertKeys(s, added, keys)) return err;
        std::vector<ProjectUserRole> members;
        std::set<std::uint64_t> seen;
        for (std::uint64_t user_id : member_ids) {
          if (!seen.insert(user_id).second) continue;
          ProjectUserRole m;
          m.ProjectID = added.ProjectID;
          m.UserID = user_id;
          m.RoleID = added.ID;
          members.push_back(std::move(m));
        }
        return s.Insert(members);
      }))
    return e;
  // The answer carries the member ids as given, repeats included, and an empty permission list
  // rather than the stored keys. `role` is replaced last, so a failure leaves it as it was.
  added.MemberIdArr = member_ids;
  added.PermInfoArr = std::vector<model::ProjectPermission>{};
  role = std::move(added);
  return {};
}

Error ChangeProjectRole(const ProjectRole& role, const std::string& name, const std::string& description,
                        const std::vector<std::string>& perm_keys) {
  ProjectRole updated = role;
  orm::Map values;
  // An empty name or description means unchanged, so neither can be cleared through here.
  // `updated` exists for the column check; `values` holds what is written.
  if (!name.empty()) updated.Name = name, values["name"] = name;
  if (!description.empty()) updated.Description = description, values["description"] = description;
  if (Error e = CheckColumnsFit(ProjectRole::Meta(), &updated, {"name", "description"})) return e;
  std::vector<std::string> keys;
  if (Error e = CatalogueKeys(perm_keys, keys)) return e;
  if (values.empty() && keys.empty()) return {};
  return RoleWrite("project_role update", role.ProjectID, [&](orm::Session& s) -> orm::Error {
    if (!values.empty()) {
      if (orm::Error err = orm::From<ProjectRole>(s).Where("id = ?", role.ID).Update(values)) return err;
    }
    // No keys leaves the stored ones alone; otherwise the list replaces them: a role with A and B
    // given B and C loses both rows and gets new ones for B and C.
    if (keys.empty()) return {};
    if (orm::Error err = orm::From<ProjectRoleRelation>(s)
                             .Where("project_id = ?", role.ProjectID)
                             .Where("role_id = ?", role.ID)
                             .Delete())
      return err;
    return InsertKeys(s, role, keys);
  });
}

Error DeleteProjectRole(const ProjectRole& role) {
  bool deleted = false;
  std::vector<std::uint64_t> assistants_changed;
  Error e = RoleWrite(
      "project_role delete", role.ProjectID,
      [&](orm::Session& s) -> orm::Error {
        std::int64_t rows = 0;
        if (orm::Error err = orm::From<ProjectRole>(s).Where("id = ?", role.ID).Delete(&rows)) return err;
        if (rows == 0) return orm::Error::NotFound();
        deleted = true;
        if (orm::Error err = orm::From<ProjectRoleRelation>(s).Where("role_id = ?", role.ID).Delete()) return err;
        // Read before the delete, because the user ids are needed once the rows are gone.
        std::vector<ProjectUserRole> holders;
        if (orm::Error err = orm::From<ProjectUserRole>(s)
                                 .Where("role_id = ?", role.ID)
                                 .Where("project_id = ?", role.ProjectID)
                                 .Find(holders))
          return err;
        if (holders.empty()) return {};
        if (orm::Error err =
                orm::From<ProjectUserRole>(s).Where("role_id = ?", role.ID).Where("project_id = ?", role.ProjectID).Delete())
          return err;
        // By now the role's memberships are gone, so holders who have another role in the project
        // can be told from those who have none.
        OutsiderScope left;
        left.project_id = role.ProjectID;
        for (const auto& h : holders) left.user_ids.push_back(h.UserID);
        return DropOutsiderRows(s, left, assistants_changed);
      },
      WithOutsiderTables({ProjectRole::kTable, ProjectRoleRelation::kTable, ProjectUserRole::kTable}));
  // A failure before the role row was deleted, a missing role included, is answered with a bare
  // "ServerError"; a later one keeps the error with its message.
  if (e && !deleted) return Error::Key("ServerError");
  if (!e) DropAssistantCaches(assistants_changed);
  return e;
}

Error OrderProjectRoles(std::uint64_t project_id, const std::vector<std::uint64_t>& ids) {
  std::vector<ProjectRole> roles;
  if (project_id == 0 || dao::GetProjectRoleDao().GetsByProjectID(project_id, roles)) return Error::Key("ServerError");
  // One id from outside the project refuses the whole list before anything is written.
  for (std::uint64_t id : ids) {
    bool known = false;
    for (const auto& r : roles) known = known || r.ID == id;
    if (!known) return Error::Key("ParamError");
  }
  if (ids.empty()) return {};
  orm::Error e = dao::WriteTransaction(RoleTables(), [&](orm::Session& s) -> orm::Error {
    // Weights fall from 10000 in list order: for 7, 3, 9 role 7 gets 10000, role 3 gets 9999 and
    // role 9 gets 9998. Roles not listed keep their weight.
    std::int64_t weight = 10000;
    for (std::uint64_t id : ids) {
      const orm::Map values{{"order_weight", weight--}};
      if (orm::Error err = orm::From<ProjectRole>(s).Where("id = ?", id).Where("project_id = ?", project_id).Update(values))
        return err;
    }
    return {};
  });
  if (e) return RoleWriteFailed("PutWeight", e);
  LoadDictProjectRoles(project_id);
  return {};
}

Error AddProjectRoleMembers(const ProjectRole& role, const std::vector<std::uint64_t>& user_ids, std::uint64_t create_by) {
  std::vector<ProjectUserRole> holding;
  if (orm::Error e = dao::GetProjectUserRoleDao().GetsByProjectIDRoleID(role.ProjectID, role.ID, holding))
    return RoleWriteFailed("project_user_role read", e);
  // `held` starts with the present holders and grows in the loop, so one test skips both them and
  // repeats: with holder 4 and input 4, 6, 6, one row is made, for 6.
  std::set<std::uint64_t> held;
  for (const auto& h : holding) held.insert(h.UserID);
  std::vector<ProjectUserRole> rows;
  for (std::uint64_t user_id : user_ids) {
    if (!held.insert(user_id).second) continue;
    ProjectUserRole m;
    m.ProjectID = role.ProjectID;
    m.UserID = user_id;
    m.RoleID = role.ID;
    m.CreateBy = create_by;
    rows.push_back(std::move(m));
  }
  if (rows.empty()) return {};
  return RoleWrite("project_user_role insert", role.ProjectID,
                   [&](orm::Session& s) -> orm::Error { return s.Insert(rows); });
}

Error RemoveProjectRoleMembers(const ProjectRole& role, const std::vector<std::uint64_t>& user_ids) {
  if (user_ids.empty()) return {};
  std::vector<std::uint64_t> assistants_changed;
  Error e = RoleWrite(
      "project_user_role delete", role.ProjectID,
      [&](orm::Session& s) -> orm::Error {
        if (orm::Error err = orm::From<ProjectUserRole>(s)
                                 .Where("role_id = ?", role.ID)
                                 .Where("project_id = ?", role.ProjectID)
                                 .Where("user_id IN (?)", orm::In(user_ids))
                                 .Delete())
          return err;
        OutsiderScope left;
        left.project_id = role.ProjectID;
        left.user_ids = user_ids;
        return DropOutsiderRows(s, left, assistants_changed);
      },
      WithOutsiderTables({ProjectRole::kTable, ProjectRoleRelation::kTable, ProjectUserRole::kTable}));
  // The ids were gathered inside the transaction and count once it has committed.
  if (!e) DropAssistantCaches(assistants_changed);
  return e;
}

void WatchProjectRoleChanges() {
  static std::once_flag once;
  // Registers the handlers once per process, however often this is called; a second set would
  // repeat each drop and reload.
  std::call_once(once, [] {
    OnChange(kTopicProjectRole, [](std::string_view subject) -> Error {
      DropHeldRoles(utils::ParseId(subject));
      return {};
    });
    OnResync([]() -> Error {
      // A resync names no project, so the near caches go as whole tables and no project dictionary
      // is reloaded.
      DropHeldRoles(0);
      return {};
    });
  });
}

}  // namespace morvane::service
