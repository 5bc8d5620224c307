#pragma once

// User accounts as the administration area manages them: creating a user
// with project roles and the activation mail, changing the display name,
// status and project roles, soft deletion and recovery, and the manual order.
// Each write of several rows is one transaction; the system accounts (the
// administrator, the open-API user) are never deleted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// A role that a user is to hold in a project.
struct ProjectRoleGrant {
  std::uint64_t project_id = 0;
  std::uint64_t role_id = 0;
};

// What became of the activation mail of a new user.
enum class ActivationMail {
  kSent,
  kRecent,  // the address was sent a code less than 30 seconds ago: no new one
  kFailed,  // the code or the mail could not be written
};

// The new user as the administrator posted it (the password as typed; the
// account keeps its digest, the form that the sign-in posts), with its settings, first dashboard and project roles in
// one transaction; then the activation mail in `lang`. "EmailExist" and
// "UsernameExist" when taken, "ParamError" for an avatar kind that is none.
struct NewUserByAdmin {
  std::string username, password, display_name, email, avatar, avatar_type;
  std::vector<ProjectRoleGrant> roles;
};
Error AddUserByAdmin(std::uint64_t create_by, std::string_view lang, const NewUserByAdmin& in, model::User& out,
                     ActivationMail& mail);

// The display name, the status (unless 0) and the project roles (replacing
// every earlier one) in one transaction; the members of every project the
// user joined or left are reloaded.
Error UpdateUserByAdmin(const model::User& user, const std::string& display_name, std::int8_t status,
                        const std::vector<ProjectRoleGrant>& roles, model::User& out);

// Marks the users deleted and removes their project memberships, in one
// transaction. A system account in the list refuses the whole list
// ("SystemDefaultData") before anything is written.
Error SoftDeleteUsers(const std::vector<model::User>& users);
// Clears the deletion mark of the user ("DataNotFound" when no row has the id).
Error RecoverUser(std::uint64_t user_id);

// Orders the users: the one at place k gets the weight 100000 - k (an id
// listed twice keeps its last place), in one transaction; an id of no user,
// deleted ones included, refuses ("ParamError") before anything is written.
Error PutUsersWeight(const std::vector<std::uint64_t>& id_arr);

// The user's membership rows.
std::vector<model::ProjectUserRole> UserMemberships(std::uint64_t user_id);

}  // namespace morvane::service
