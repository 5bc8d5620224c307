// Seeding steps 9 and 10: the global permission keys with the administrator
// role (given to the administrator account), and the project permission keys.

#include <cstdint>
#include <string>
#include <vector>

#include "global/logger.hpp"
#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "service/shared/permission_keys.hpp"

namespace morvane::initialize {
namespace {

// Why the role was not created: a role with its id exists already (`exists`),
// or a read or write failed (`error`, recorded in the outcome).
struct RoleRefusal {
  bool exists = false;
  std::string error;
  explicit operator bool() const { return exists || !error.empty(); }
};

// Creates the role with its own id and grants it the keys it does not hold
// yet; refuses a role id that is taken. A failed grant is logged and the next
// key follows.
RoleRefusal CreatePermissionGlobalRole(const _mysql& m, model::PermissionGlobalRole& role,
                                       const std::vector<std::string>& keys, StepOutcome& outcome) {
  RoleRefusal refusal;
  std::int64_t n = 0;
  if (orm::Error e = orm::From<model::PermissionGlobalRole>(*m.db).Where("id = ?", role.ID).Count(n)) {
    refusal.error = e.message();
    outcome.Fail(refusal.error);
    LogError(m.log, "CreatePermissionGlobalRole failed", refusal.error);
    return refusal;
  }
  if (n > 0) {
    refusal.exists = true;
    refusal.error = "role id " + std::to_string(role.ID) + " exist";
    return refusal;
  }
  if (orm::Error e = m.db->Insert(role)) {
    refusal.error = e.message();
    outcome.Fail(refusal.error);
    LogError(m.log, "CreatePermissionGlobalRole failed", refusal.error);
    return refusal;
  }
  for (const std::string& key : keys) {
    model::PermissionGlobalRoleRelation grant;
    grant.PermGlobalKey = key;
    grant.RoleID = role.ID;
    if (!Absent<model::PermissionGlobalRoleRelation>(*m.db, "perm_global_key = ? AND role_id = ?", {key, role.ID},
                                                     outcome))
      continue;
    std::string error = InsertRow(*m.db, grant, outcome);
    if (!error.empty()) LogError(m.log, "PermissionGlobalRoleRelation init failed", error);
  }
  return refusal;
}

// Gives the user the role unless the user holds it already.
std::string AddUser2Role(const _mysql& m, std::uint64_t user_id, std::uint64_t role_id, StepOutcome& outcome) {
  std::int64_t held = 0;
  if (orm::Error e = orm::From<model::PermissionGlobalUserRole>(*m.db)
                         .Where("user_id = ? AND role_id = ?", user_id, role_id)
                         .Count(held)) {
    outcome.Fail(e.message());
    return e.message();
  }
  if (held > 0) return {};
  model::PermissionGlobalUserRole row;
  row.UserID = user_id;
  row.RoleID = role_id;
  return InsertRow(*m.db, row, outcome);
}

}  // namespace

StepOutcome _mysql::initDataDefaultGlobalRolePerm(const std::string& lang, const model::User& admin) {
  StepOutcome outcome;
  std::uint64_t id = 0;
  for (const service::PermissionKeyDef& k : service::kGlobalPermissionKeys) {
    model::PermissionGlobal row;
    row.ID = ++id;
    row.Key = std::string(k.key);
    row.Name = Tr(k.name_key, lang);
    SeedIfAbsent(*this, row, "`key` = ?", {row.Key}, "InitDbData PermissionGlobal failed", outcome);
  }

  model::PermissionGlobalRole role;
  role.ID = 1;
  role.Name = Tr("GlobalAdminRoleName", lang);
  role.IsSystem = 1;
  const std::vector<std::string> keys(service::kGlobalAdminRoleKeys.begin(), service::kGlobalAdminRoleKeys.end());
  if (RoleRefusal refusal = CreatePermissionGlobalRole(*this, role, keys, outcome)) {
    // A role 1 that exists already is what a second seeding finds: reported, not a failure.
    console() << "service.CreatePermissionGlobalRole err :" << refusal.error << "\n";
  } else if (std::string error = AddUser2Role(*this, admin.ID, role.ID, outcome); !error.empty()) {
    const std::string message = "service.AddUser2Role err:" + error;
    if (log.error) {
      log.error(message, error);
    } else if (GlobalLogger) {
      GlobalLogger->Error(message, {Field("userID", admin.ID), Field("roleID", role.ID)});
    }
  }
  LogInfo(log, "InitDbData global role and perm success");
  return outcome;
}

StepOutcome _mysql::initProjectPermission(const std::string& lang) {
  StepOutcome outcome;
  for (const service::PermissionKeyDef& k : service::kProjectPermissionKeys) {
    model::ProjectPermission row;
    row.Key = std::string(k.key);
    row.Name = Tr(k.name_key, lang);
    row.CreateBy = 0;
    SeedIfAbsent(*this, row, "`key` = ?", {row.Key}, "InitDbData ProjectPermission failed", outcome);
  }
  LogInfo(log, "InitDbData project permission success");
  return outcome;
}

}  // namespace morvane::initialize
