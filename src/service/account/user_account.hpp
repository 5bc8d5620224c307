#pragma once

// User accounts: registration, the defaults a new user starts with (personal
// settings, per-project options, the home dashboard), password changes, the
// administration list of users, batch lookups and the answer of a sign-in.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/project_dict.hpp"
#include "records/response/account.hpp"
#include "records/response/common.hpp"
#include "orm/db.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// One default personal setting of a user.
struct DefaultUserSetting {
  std::string key;
  std::string value;
};

// The 15 default settings in their fixed order; "language" carries the
// settings map's "language" (empty when it is missing).
std::vector<DefaultUserSetting> DefaultUserSettings();

// The widgets of a user's first dashboard, as stored in its `data` column.
extern const char* const kFirstDashboardData;

// Stores a new user: the password (an MD5 hex text) hashed, an openid made
// from the e-mail address and the current time. An existing user name gives
// the stored row and the error "UserExist".
Error Register(model::User& user);

// A new account as Register makes it (a taken user name gives "UserExist"),
// with its default personal settings and first dashboard, and the rows that
// `also` writes for the stored user (what the registration consumes or
// grants), all in one transaction: on any failure nothing is written and the
// error is returned.
using RegistrationStep = std::function<Error(orm::Session&, const model::User& stored)>;
Error RegisterAccount(model::User& user, const RegistrationStep& also = {});

// Replaces the password after checking the old one ("PasswordError" when it
// does not match); `user` receives the new hash.
Error ChangePassword(model::User& user, std::string_view old_password, std::string_view new_password);
// Replaces the password without any check (a reset by an administrator or
// the command line), and ends every token the user holds.
Error ChangePasswordByDirect(model::User& user, std::string_view new_password);

// Writes the default settings the user has no row for yet (existing values
// stay); ResetUserSetting overwrites all of them.
Error InitUserSetting(std::uint64_t user_id);
Error ResetUserSetting(std::uint64_t user_id);

// The user's options row of a project, with empty display fields.
Error InitUserProjectSetting(std::uint64_t user_id, std::uint64_t project_id);

// Gives the user the first dashboard unless it has a home dashboard already;
// failures are only logged.
void InitUserDashboard(std::uint64_t user_id);
// The first dashboard of a user, not yet stored.
model::UserDashboard FirstUserDashboard(std::uint64_t user_id);
void InsertUserDashboard(std::uint64_t user_id);

// Every matching user for the administration area, unpaged: `status` (a
// number, 0 or not a number: any), `keyword` in the user name, e-mail or
// display name; ordered by the column `order` (else id) in the direction
// `sort` (else desc).
struct AdminUsers {
  std::vector<response::UserForAdmin> list;
  std::int64_t total = 0;
};
Error GetAdminUsers(const std::string& order, const std::string& sort, const std::string& status,
                    const std::string& keyword, AdminUsers& out);

// The projects of the member rows that belong to the user, by the order of
// their first row, as the project map holds them (unknown ids skipped).
std::vector<response::ProjectMainBasicResponse> GetUserJoinedProjects(
    std::uint64_t user_id, const std::vector<model::ProjectUserRole>& rows,
    const std::map<std::uint64_t, response::ProjectMainBasicResponse>& projects);

// The formatted users of the ids from the dictionary cache: repeated and
// unknown ids dropped, first occurrences in order.
std::vector<response::UserFormatted> GetBatchUser(const std::vector<std::uint64_t>& ids);

// The answer of a sign-in without its token: the formatted user with its
// global permission keys.
response::LoginResponse FormatUserInfo(const model::User& user);

}  // namespace morvane::service
