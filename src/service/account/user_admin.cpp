/*
 * Carries out the administration's changes to users: adding, updating, deleting, recovering and
 * ordering them. Updating and deleting follow one path: collect the affected projects while the
 * old memberships still exist, write in a single transaction, and only then refresh the assistant
 * caches, the project members and the user dictionary. A refresh before the commit could load the
 * old rows again. Change notices are prepared before the transaction and published through its
 * session, so a notice that cannot be published makes the whole write fail.
 */
#include "service/account/user_admin.hpp"


#include <set>

#include "dao/member_dao.hpp"
#include "dao/transaction.hpp"
#include "dao/user.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "service/account/account_codes.hpp"
#include "service/shared/clock.hpp"
#include "service/account/user_account.hpp"
#include "service/account/user_session.hpp"
#include "service/shared/change_feed.hpp"
#include "service/shared/issue_outsiders.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/dict_sync.hpp"
#include "service/project/role_membership.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"
#include "utils/digest.hpp"

namespace morvane::service {

using model::ProjectUserRole;
using model::User;

namespace user_admin {
namespace {

const std::string& UsersTable() { return dao::GetTableNameByStruct<User>(); }
const std::string& MembersTable() { return dao::GetTableNameByStruct<ProjectUserRole>(); }

// Runs in the caller's session and stops at the first failing row, so that the caller's
// transaction can fail as a whole. Grants are taken as given: one listed twice is inserted twice,
// and an empty list is a success.
orm::Error InsertGrants(orm::Session& s, std::uint64_t user_id, const std::vector<ProjectRoleGrant>& roles,
                        std::uint64_t create_by) {
  for (const auto& g : roles) {
    ProjectUserRole row;
    row.ProjectID = g.project_id;
    row.RoleID = g.role_id;
    row.UserID = user_id;
    row.CreateBy = create_by;
    if (orm::Error e = s.Insert(row)) return e;
  }
  return {};
}

void ReloadMembers(const std::set<std::uint64_t>& projects) {
  for (std::uint64_t p : projects) LoadDictProjectMembers(p);
}

// How long an address's last code blocks a new one when an administrator
// creates its user.
constexpr std::int64_t kAdminCodeBlock = 30;

}  // namespace
}  // namespace user_admin

Error AddUserByAdmin(std::uint64_t create_by, std::string_view lang, const NewUserByAdmin& in, User& out,
                     ActivationMail& mail) {
  mail = ActivationMail::kFailed;
  if (EmailTaken(in.email)) return Error::Key("EmailExist");
  if (UsernameTaken(in.username)) return Error::Key("UsernameExist");
  std::string avatar_type = in.avatar_type;
  if (Error e = CheckAvatarType(avatar_type)) return e;

  User user;
  user.Status = 1;
  user.Username = in.username;
  user.DisplayName = in.display_name;
  user.Email = in.email;
  user.Avatar = in.avatar;
  user.AvatarType = avatar_type;
  user.Language = Setting("language");
  // The administrator's form posts the typed password; the account keeps the
  // hash of its digest, which is what the sign-in posts.
  user.Password = utils::MD5V(in.password);
  // A code sent to the address shortly before (a deleted account's) blocks a new mail.
  model::PassportEmailActive recent;
  // The lookup returns no error when it finds a row, hence the negation. With a code created at
  // 1000, a user added at 1029 gets no new mail (29 < 30), while one added at 1030 does.
  const bool blocked = !dao::GetUserEmailActiveDao().GetByEmail(in.email, recent) && recent.ID != 0 &&
                       Now() - recent.CreatedAt < user_admin::kAdminCodeBlock;
  // The grants go in as the registration's last step, so the account is not stored without the
  // roles it was created with; a failing grant takes the user, the settings and the dashboard back
  // too.
  Error created = RegisterAccount(user, [&](orm::Session& s, const User& stored) -> Error {
    return user_admin::InsertGrants(s, stored.ID, in.roles, create_by);
  });
  if (created) {
    GlobalLogger->Error("admin user add failed: " + created.message(),
                        {{"username", user.Username}, {"email", user.Email}});
    return created;
  }
  std::set<std::uint64_t> projects;
  for (const auto& g : in.roles) projects.insert(g.project_id);
  user_admin::ReloadMembers(projects);
  user.Password.clear();
  out = user;
  if (blocked) {
    mail = ActivationMail::kRecent;
    return {};
  }
  // The account is already committed here, so a mail failure is reported through `mail` alone and
  // the call still succeeds.
  mail = ResendActivation(lang, in.email, "") ? ActivationMail::kFailed : ActivationMail::kSent;
  SyncDict(kDictUsers);
  return {};
}

Error UpdateUserByAdmin(const User& user, const std::string& display_name, std::int8_t status,
                        const std::vector<ProjectRoleGrant>& roles, User& out) {
  std::set<std::uint64_t> projects;
  std::vector<ProjectUserRole> before;
  if (orm::Error e = dao::GetProjectUserRoleDao().GetsByUserID(user.ID, before)) return e;
  for (const auto& r : before) projects.insert(r.ProjectID);
  // Old and new projects are joined because both need their members reloaded: a user moved from
  // projects 1 and 2 to projects 2 and 3 gives the set 1, 2, 3.
  for (const auto& g : roles) projects.insert(g.project_id);
  orm::Map columns{{"display_name", display_name}};
  if (status != 0) columns["status"] = static_cast<std::int64_t>(status);
  // `columns` must hold the status before this test, which judges the change from it. A status of
  // 0 means unchanged, so it is not written and does not count as disabling.
  const bool disables = status != 0 && DisablesAccount(columns);
  if (disables) {
    if (Error e = PrepareChangeNotices()) return e;
  }
  std::vector<std::uint64_t> assistants_changed;
  orm::Error e = dao::WriteTransaction(
      WithOutsiderTables({user_admin::UsersTable(), user_admin::MembersTable()}), [&](orm::Session& s) -> orm::Error {
        if (orm::Error up = s.Model<User>().Where("id = ?", user.ID).Update(columns)) return up;
        if (orm::Error del = DeleteUserMemberships(s, user.ID)) return del;
        // The wanted roles have to be back before the outsider rows are dropped below: between the
        // delete and this insert, a project the user keeps would look like one that was left.
        if (orm::Error ins = user_admin::InsertGrants(s, user.ID, roles, 0)) return ins;
        // The follows and assistant places of the projects left go with them.
        OutsiderScope left;
        left.user_ids = {user.ID};
        if (orm::Error out = DropOutsiderRows(s, left, assistants_changed)) return out;
        return disables ? PublishChange(s, kTopicUser, std::to_string(user.ID)) : orm::Error{};
      });
  if (e) {
    GlobalLogger->Error("admin user update failed, the user is unchanged", {{"id", user.ID}, {"err", e.message()}});
    return e;
  }
  DropAssistantCaches(assistants_changed);
  user_admin::ReloadMembers(projects);
  out = user;
  out.DisplayName = display_name;
  if (status != 0) out.Status = status;
  out.Password.clear();
  out.Jwt.clear();
  SyncDict(kDictUsers);
  return {};
}

Error SoftDeleteUsers(const std::vector<User>& users) {
  std::vector<std::uint64_t> ids;
  std::set<std::uint64_t> projects;
  for (const auto& u : users) {
    if (u.IsSystem != 0) return Error::Key("SystemDefaultData");
    ids.push_back(u.ID);
    std::vector<ProjectUserRole> rows;
    // The memberships are read now because the transaction deletes them, and afterwards nothing
    // here would tell which projects to reload.
    if (orm::Error e = dao::GetProjectUserRoleDao().GetsByUserID(u.ID, rows)) return e;
    for (const auto& r : rows) projects.insert(r.ProjectID);
  }
  if (ids.empty()) return {};
  if (Error e = PrepareChangeNotices()) return e;
  std::vector<std::uint64_t> assistants_changed;
  orm::Error e = dao::WriteTransaction(
      WithOutsiderTables({user_admin::UsersTable(), user_admin::MembersTable()}), [&](orm::Session& s) -> orm::Error {
        // The stored is_system column is tested as well, since the flag checked above comes from
        // the caller's copy of the user.
        if (orm::Error del = s.Model<User>().Where("id IN (?)", orm::In(ids)).Where("is_system = ?", 0).Delete())
          return del;
        if (orm::Error del = DeleteUsersMemberships(s, ids)) return del;
        OutsiderScope left;
        left.user_ids = ids;
        if (orm::Error out = DropOutsiderRows(s, left, assistants_changed)) return out;
        // Every server closes the deleted users' websockets.
        for (std::uint64_t id : ids)
          if (orm::Error pe = PublishChange(s, kTopicUser, std::to_string(id))) return pe;
        return {};
      });
  if (e) {
    GlobalLogger->Error("admin user delete failed, nobody is deleted", {{"err", e.message()}});
    return e;
  }
  DropAssistantCaches(assistants_changed);
  user_admin::ReloadMembers(projects);
  SyncDict(kDictUsers);
  return {};
}

Error RecoverUser(std::uint64_t user_id) {
  std::int64_t rows = 0;
  std::vector<User> found;
  if (orm::Error e = dao::GetUserMainDao().GetsByUserIDArr({user_id}, found)) return e;
  if (found.empty()) return Error::Key("DataNotFound");
  if (orm::Error e = dao::GetUserMainDao().Recover(user_id, &rows)) return e;
  SyncDict(kDictUsers);
  return {};
}

Error PutUsersWeight(const std::vector<std::uint64_t>& id_arr) {
  std::vector<User> all;
  if (orm::Error e = dao::GetUserMainDao().Gets(all)) return e;
  std::set<std::uint64_t> known;
  for (const auto& u : all) known.insert(u.ID);
  for (std::uint64_t id : id_arr)
    if (known.count(id) == 0) return Error::Key("ParamError");
  orm::Error e = dao::WriteTransaction({user_admin::UsersTable()}, [&](orm::Session& s) -> orm::Error {
    // The list 7, 3, 7 writes 100000 for user 7, 99999 for user 3 and then 99998 for user 7, so
    // the last place wins. Unscoped lets the update reach deleted users too. Users not listed keep
    // their weight.
    for (std::size_t k = 0; k < id_arr.size(); ++k) {
      const std::int64_t weight = 100000 - static_cast<std::int64_t>(k);
      if (orm::Error up = s.Model<User>().Unscoped().Where("id = ?", id_arr[k]).Update({{"order_weight", weight}}))
        return up;
    }
    return {};
  });
  if (e) {
    GlobalLogger->Error("PutWeight err:" + e.message());
    return e;
  }
  SyncDict(kDictUsers);
  return {};
}

std::vector<ProjectUserRole> UserMemberships(std::uint64_t user_id) {
  std::vector<ProjectUserRole> rows;
  // A failed read gives an empty list, so a caller cannot tell it from a user without memberships;
  // clearing drops any rows read before the failure.
  if (dao::GetProjectUserRoleDao().GetsByUserID(user_id, rows)) rows.clear();
  return rows;
}

}  // namespace morvane::service
