#pragma once

// The members of a project: a user is one while at least one project_user_role
// row names the user and the project, each row giving one role.

#include <cstdint>
#include <vector>

#include "records/project.hpp"
#include "records/response/common.hpp"
#include "records/response/project.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The member's roles in the project, an empty list when there are none.
std::vector<model::ProjectRole> MemberRoles(std::uint64_t project_id, std::uint64_t user_id);

// The user with its roles in the project (empty for a user who is no member).
response::Member FormatMember(const response::UserFormatted& user, std::uint64_t project_id);

// Every member of the project with its roles, in the order of the member list
// of the per-project cache.
std::vector<response::Member> ProjectMembers(std::uint64_t project_id);

// The users of the cached user list who are no member of the project, in the
// list's order.
std::vector<response::UserFormatted> UsersOutsideProject(std::uint64_t project_id);

// The ids of the project's members.
std::vector<std::uint64_t> ProjectMemberIds(std::uint64_t project_id);

// One membership row that AddMembers stored.
struct AddedMember {
  const model::User* user = nullptr;
  const model::ProjectRole* role = nullptr;
};

// Gives each user each role in the project that the user does not hold yet,
// all in one transaction (`create_by` made the rows); `added` names each row
// stored, in order. On a failure nothing is stored and `added` is empty.
Error AddMembers(std::uint64_t project_id, const std::vector<model::User>& users,
                 const std::vector<model::ProjectRole>& roles, std::uint64_t create_by,
                 std::vector<AddedMember>& added);

// Removes every role of the user in the project.
Error RemoveMember(std::uint64_t project_id, std::uint64_t user_id);

// Deletes the membership rows of the users in the project (only those of the
// role when `role_id` is not 0) and, in the same transaction, the follows and
// assistant places of the project's issues of those who hold no role there
// any more (service/shared/issue_outsiders.hpp).
Error DeleteMemberships(std::uint64_t project_id, std::uint64_t role_id, const std::vector<std::uint64_t>& user_ids);

}  // namespace morvane::service
