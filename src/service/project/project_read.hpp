#pragma once

// Reads of projects and their members: one project in full for a user, the
// project list with a keyword and a checked ordering, the administration's
// paged list, the projects of a prepared query (all of them or the user's),
// the projects a user may manage or shares with another user, and the users
// a user shares projects with. Every project comes formatted (FormatProject,
// FormatProjectBasic); a read that fails gives an empty part or list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/paginator/paginator.hpp"
#include "orm/query.hpp"
#include "records/project.hpp"
#include "records/response/common.hpp"
#include "records/response/project.hpp"
#include "service/shared/error.hpp"
#include "service/issue/issue_presenter.hpp"

namespace morvane::service {

// The key of the project-role permission that lets its holders manage the project.
inline constexpr const char* kPermProjectManage = "PermProjectManage";

// One project as `caller.user_id` sees it: formatted with its detail, options
// and dictionaries, the user's saved filters of the project (highest order
// weight first, live counts for "AssignMy" and "MyUnFinish"), its category
// labels and the user's permission keys in it. The error of the project read
// (not found included) leaves `out` empty.
Error GetProject(std::uint64_t project_id, const IssueCaller& caller, response::ProjectInfoResponse& out);

// The projects of the archived state (0: any) whose name or key contains the
// keyword, in the order of `order_by` (a column of the project table, any
// case; "order_weight" when empty, then id ascending) and `sort` ("asc" or
// "desc" in any case; "desc" when empty); every project when `all`, else those
// `user_id` has joined, each with the user's context as in GetProject. An order
// column or direction outside those is the "ParamError" failure with
// ": order_by not allow" or ": sort not allow", and nothing is read.
Error GetProjects(bool all, std::uint64_t user_id, const IssueCaller& caller, std::uint64_t archived,
                  std::string_view keyword, std::string_view order_by, std::string_view sort,
                  std::vector<response::ProjectMainResponse>& out);

// The administration's page: projects whose name or description contains the
// keywords (empty: all), with an archived value among the comma-separated
// list (empty: any), paged by the shared paginator with `sort` as column and
// `order` as direction (defaults "id" and "desc").
struct ProjectPage {
  std::vector<response::ProjectMainBasicResponse> list;
  paginator::Paging paging;
};
ProjectPage GetProjectsByPaging(std::int64_t page, std::int64_t page_size, std::string_view order,
                                std::string_view sort, const std::string& keywords,
                                const std::string& archived_list);

// The projects that a prepared query on the project table finds, in its
// order, formatted; and the same narrowed to the user's projects.
std::vector<response::ProjectMainResponse> GetProjectsByFilter(orm::From<model::Project> query);
std::vector<response::ProjectMainResponse> GetJoinProjectByFilter(std::uint64_t user_id,
                                                                  orm::From<model::Project> query);

// Every project (`all`), else the user's projects, newest first, formatted.
std::vector<response::ProjectMainResponse> GetProjectsNewestFirst(bool all, std::uint64_t user_id);
// The organisation's projects, unordered.
orm::Error GetOrgProjects(std::uint64_t org_id, std::vector<model::Project>& out);
// The first project by id whose name contains the text, among the listed
// projects (nullptr: among all); the not-found error when there is none.
orm::Error FirstProjectNameContaining(const std::string& text, const std::vector<std::uint64_t>* among,
                                      model::Project& out);
// The projects that are not archived, unordered.
orm::Error GetUnarchivedProjects(std::vector<model::Project>& out);
// Inside the caller's transaction: whether the project's row exists (and is not deleted).
orm::Error ProjectRowExists(orm::Session& s, std::int64_t project_id, bool& exists);
// Inside the caller's transaction: every project of an organisation, the
// deleted ones too, moved to another organisation.
orm::Error MoveOrgProjects(orm::Session& s, std::uint64_t from_org_id, std::uint64_t to_org_id,
                           const std::string& to_org_path);

// The projects in which a role of the user grants "PermProjectManage".
std::vector<response::ProjectMainResponse> GetManageableProjectsByUserId(std::uint64_t user_id);
std::vector<std::uint64_t> GetManageableProjectIdArrByUserId(std::uint64_t user_id);

// The projects the user has joined, and their organisations (each once, by
// id), formatted.
std::vector<response::ProjectMainResponse> GetJoinProjects(std::uint64_t user_id);
std::vector<response::MainOrgResponse> GetJoinOrganizations(std::uint64_t user_id);

// The member's projects that the current user has joined too, in the member's order.
std::vector<response::ProjectMainResponse> GetMemberJoinProject(std::uint64_t current_user_id,
                                                                std::uint64_t member_id);

// The users of the user's projects (the user included), as the dictionary
// presents them; GetMemberIdArr gives their ids unfiltered.
std::vector<response::UserFormatted> GetMembers(std::uint64_t user_id);
std::vector<std::uint64_t> GetMemberIdArr(std::uint64_t user_id);

}  // namespace morvane::service
