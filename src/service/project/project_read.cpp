/*
 * Answers questions about projects and the people in them by running a query and formatting the
 * rows. Membership is resolved first, as a list of project ids from the role rows, and that list
 * narrows the project query or is looked up directly. GetProject and GetProjects also add the
 * user's own context to each project, through one issue query that is pointed at project after
 * project. Functions that return a plain list give an empty one when the read of their rows fails,
 * so a caller cannot tell a failure from no match.
 */
#include "service/project/project_read.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "dao/member_dao.hpp"
#include "dao/org_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/project_role.hpp"
#include "global/database.hpp"
#include "model/paginator/records.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/issue/issue_filter.hpp"
#include "service/issue/issue_table.hpp"
#include "service/shared/org_format.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/project_context.hpp"
#include "utils/convert.hpp"

namespace morvane::service {
namespace {

using model::Project;

orm::Column ProjectColumn(std::string_view name) { return orm::Column(Project::Meta(), name); }

// The user's saved filters of the project, highest order weight first, with
// the live count of the two filters whose number depends on who asks.
std::vector<model::IssueFilter> UserFilters(IssueQuery& query, std::uint64_t user_id, std::uint64_t project_id) {
  std::vector<model::IssueFilter> filters;
  // A failed read counts as no saved filters, and whatever it had fetched is discarded.
  if (GetUserProjectFilters(user_id, project_id, "order_weight desc", filters)) filters.clear();
  // The same query serves a whole list of projects, so both project fields are set anew here;
  // otherwise the counts below would be those of the previous project.
  query.ProjectId = project_id;
  query.Caller.project_id = project_id;
  for (auto& f : filters) {
    if (f.Key == "AssignMy" || f.Key == "MyUnFinish") f.Count = static_cast<std::uint64_t>(query.GetCountByFilter(f));
  }
  return filters;
}

// The issue query of the user's context lists: no request payload, the user's
// id, the project set per project.
IssueQuery ContextQuery(const IssueCaller& caller, std::uint64_t user_id) {
  IssueQuery query = GetIssueQuery(caller);
  query.QueryObj = {};
  query.Caller.user_id = user_id;
  return query;
}

// Filters, category labels and permission keys of the user in the project.
template <class Answer>
void FillUserContext(Answer& out, IssueQuery& query, std::uint64_t user_id) {
  // `out` needs its ID filled already, since the filters, labels and permission keys are all
  // looked up by it.
  const std::uint64_t project_id = out.ID;
  out.CurrentUserFilters = UserFilters(query, user_id, project_id);
  out.Categories = GetProjectCategoryLabel(project_id);
  out.Perms = GetProjectPermsByUserID(user_id, project_id);
}

std::vector<response::ProjectMainResponse> FormatAll(std::vector<Project> rows) {
  std::vector<response::ProjectMainResponse> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back(FormatProject(std::move(row)));
  return out;
}

std::vector<response::ProjectMainResponse> ProjectsByIds(const std::vector<std::uint64_t>& ids) {
  std::vector<Project> rows;
  if (ids.empty() || dao::GetProjectMainDao().GetsByIDArr(ids, rows)) return {};
  return FormatAll(std::move(rows));
}

std::vector<orm::Value> Values(const std::vector<std::uint64_t>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

Error GetProject(std::uint64_t project_id, const IssueCaller& caller, response::ProjectInfoResponse& out) {
  // Reset first and assigned last, so a failed read leaves no data of an earlier call.
  out = {};
  Project row;
  if (orm::Error e = dao::GetProjectMainDao().Get(project_id, row)) return e;
  response::ProjectInfoResponse info = PerfectProjectInfo(FormatProject(std::move(row)));
  IssueQuery query = ContextQuery(caller, caller.user_id);
  FillUserContext(info, query, caller.user_id);
  out = std::move(info);
  return {};
}

Error GetProjects(bool all, std::uint64_t user_id, const IssueCaller& caller, std::uint64_t archived,
                  std::string_view keyword, std::string_view order_by, std::string_view sort,
                  std::vector<response::ProjectMainResponse>& out) {
  out.clear();
  // The lowered text is both what gets checked and what reaches the sort: "Name" becomes "name".
  std::string column = utils::LowerAscii(order_by);
  if (column.empty()) column = "order_weight";
  // Only the table's columns: the association "project_roles" names none.
  if (!ProjectColumn(column).valid()) return Error::Key("ParamError").Detail("order_by not allow", ": ");
  std::string direction = utils::LowerAscii(sort);
  if (direction.empty()) direction = "desc";
  if (direction != "asc" && direction != "desc") return Error::Key("ParamError").Detail("sort not allow", ": ");

  orm::From<Project> query(*GlobalDB);
  if (archived != 0) query.Where(orm::Cond::Eq(ProjectColumn("archived"), archived));
  if (!keyword.empty()) {
    const std::string pattern = "%" + std::string(keyword) + "%";
    // The two matches form one condition, so the archived filter still applies to both: with
    // keyword "ab" and state 1, an archived project matches when its name or its key fits "%ab%".
    query.Where(orm::Cond::Like(ProjectColumn("name"), pattern) || orm::Cond::Like(ProjectColumn("key"), pattern));
  }
  query.OrderBy(orm::Sort{column, direction});
  // Projects may share an order weight; the id settles their order, so the list does not shuffle
  // between reads.
  if (column == "order_weight") query.OrderBy(orm::Sort{"id", "asc"});

  out = all ? GetProjectsByFilter(std::move(query)) : GetJoinProjectByFilter(user_id, std::move(query));
  IssueQuery context = ContextQuery(caller, user_id);
  for (auto& project : out) FillUserContext(project, context, user_id);
  return {};
}

ProjectPage GetProjectsByPaging(std::int64_t page, std::int64_t page_size, std::string_view order,
                                std::string_view sort, const std::string& keywords,
                                const std::string& archived_list) {
  orm::From<Project> query(*GlobalDB);
  // LOCATE finds an empty string at position 1, so empty keywords let rows through; unlike LIKE,
  // it takes % and _ as plain characters.
  query.Where("(LOCATE(?, `name`) > 0 OR LOCATE(?, `description`) > 0)", keywords, keywords);
  if (!archived_list.empty()) {
    std::vector<orm::Value> parts;
    for (std::size_t start = 0;;) {
      std::size_t comma = archived_list.find(',', start);
      // For "1,2" the first round takes "1" and moves `start` to 2; the second finds no comma, so
      // the length reaches past the end and substr gives the rest, "2". A trailing comma adds an
      // empty value to the list.
      parts.emplace_back(archived_list.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    query.Where(orm::Cond::In(ProjectColumn("archived"), std::move(parts)));
  }
  std::vector<Project> rows;
  // Here `sort` is the column and `order` the direction, while in GetProjects `sort` is the
  // direction.
  paginator::PageResult result = paginator::Paginate(std::move(query), rows, sort.empty() ? "id" : sort,
                                                     order.empty() ? "desc" : order, page, page_size);
  ProjectPage out;
  out.paging = result.paging;
  for (auto& row : rows) out.list.push_back(FormatProjectBasic(std::move(row)));
  return out;
}

std::vector<response::ProjectMainResponse> GetProjectsByFilter(orm::From<Project> query) {
  std::vector<Project> rows;
  if (query.Find(rows)) return {};
  return FormatAll(std::move(rows));
}

std::vector<response::ProjectMainResponse> GetJoinProjectByFilter(std::uint64_t user_id, orm::From<Project> query) {
  if (user_id == 0) return {};
  std::vector<std::uint64_t> ids = dao::GetProjectUserRoleDao().GetProjectIdArrByUserID(user_id);
  // Without a membership the answer is empty at once; going on without the id condition would list
  // projects the user never joined.
  if (ids.empty()) return {};
  query.Where(orm::Cond::In(ProjectColumn("id"), Values(ids)));
  return GetProjectsByFilter(std::move(query));
}

std::vector<response::ProjectMainResponse> GetProjectsNewestFirst(bool all, std::uint64_t user_id) {
  orm::From<Project> query(*GlobalDB);
  query.Order("id desc");
  return all ? GetProjectsByFilter(query) : GetJoinProjectByFilter(user_id, query);
}

orm::Error GetOrgProjects(std::uint64_t org_id, std::vector<Project>& out) {
  return orm::From<Project>(*GlobalDB).Where("org_id = ?", org_id).Find(out);
}

orm::Error FirstProjectNameContaining(const std::string& text, const std::vector<std::uint64_t>* among,
                                      Project& out) {
  orm::Cond where = orm::Cond::Like(ProjectColumn("name"), "%" + text + "%");
  if (among) where = orm::Cond::And({std::move(where), orm::Cond::In(ProjectColumn("id"), Values(*among))});
  return orm::From<Project>(*GlobalDB).Where(where).First(out);
}

orm::Error GetUnarchivedProjects(std::vector<Project>& out) {
  return GlobalDB->Model<Project>().Where("archived <> ?", 1).Find(out);
}

orm::Error ProjectRowExists(orm::Session& s, std::int64_t project_id, bool& exists) {
  std::int64_t n = 0;
  orm::Error e = s.Model<Project>().Where("id = ?", project_id).Count(n);
  // A count that failed may leave 0 here, so the returned error must be checked before `exists` is
  // believed.
  exists = n > 0;
  return e;
}

orm::Error MoveOrgProjects(orm::Session& s, std::uint64_t from_org_id, std::uint64_t to_org_id,
                           const std::string& to_org_path) {
  // Unscoped reaches the soft-deleted rows too, which would otherwise keep the old organisation's
  // id. The id and the path change in one update, so a moved row never pairs one organisation's id
  // with another's path.
  return s.Model<Project>()
      .Unscoped()
      .Where("org_id = ?", from_org_id)
      .Update({{"org_id", to_org_id}, {"org_path", to_org_path}});
}

std::vector<response::ProjectMainResponse> GetManageableProjectsByUserId(std::uint64_t user_id) {
  if (user_id == 0) return {};
  // Goes from the user's roles to the projects where one of them carries the permission: with
  // roles 3 and 8 and the key on role 8 alone, the result is role 8's project.
  std::vector<std::uint64_t> roles = dao::GetProjectUserRoleDao().GetAllRoleIdArrByUserID(user_id);
  if (roles.empty()) return {};
  std::vector<std::uint64_t> projects;
  if (dao::GetProjectRoleRelationDao().GetProjectIdArrByRoleIDArr(roles, {kPermProjectManage}, projects)) return {};
  return ProjectsByIds(projects);
}

std::vector<std::uint64_t> GetManageableProjectIdArrByUserId(std::uint64_t user_id) {
  std::vector<std::uint64_t> ids;
  // Goes through the formatted projects, so an id whose project row was not read is left out.
  for (const auto& project : GetManageableProjectsByUserId(user_id)) ids.push_back(project.ID);
  return ids;
}

std::vector<response::ProjectMainResponse> GetJoinProjects(std::uint64_t user_id) {
  if (user_id == 0) return {};
  return ProjectsByIds(dao::GetProjectUserRoleDao().GetProjectIdArrByUserID(user_id));
}

std::vector<response::MainOrgResponse> GetJoinOrganizations(std::uint64_t user_id) {
  std::set<std::uint64_t> ids;
  for (const auto& p : GetJoinProjects(user_id)) {
    // Projects without an organisation are passed over, and the set keeps an organisation once
    // however many projects share it.
    if (p.OrgID > 0) ids.insert(static_cast<std::uint64_t>(p.OrgID));
  }
  std::vector<response::MainOrgResponse> out;
  if (ids.empty()) return out;
  std::vector<model::Org> orgs;
  // Reads the organisations without a filter and picks from them below; the sort by id fixes the
  // order of the answer.
  if (dao::GetMainOrgDao().Gets(orgs)) return out;
  std::sort(orgs.begin(), orgs.end(), [](const model::Org& a, const model::Org& b) { return a.ID < b.ID; });
  for (const model::Org& org : orgs) {
    if (ids.count(org.ID)) out.push_back(FormatOrg(org));
  }
  return out;
}

std::vector<response::ProjectMainResponse> GetMemberJoinProject(std::uint64_t current_user_id,
                                                                std::uint64_t member_id) {
  if (current_user_id == 0 || member_id == 0) return {};
  const dao::ProjectUserRoleDao members = dao::GetProjectUserRoleDao();
  const std::vector<std::uint64_t> mine = members.GetProjectIdArrByUserID(current_user_id);
  const std::set<std::uint64_t> own(mine.begin(), mine.end());
  std::vector<std::uint64_t> shared;
  // Walking the member's ids keeps their order: own projects 1, 2, 3 and the member's 3, 5, 1
  // share 3, 1.
  for (std::uint64_t id : members.GetProjectIdArrByUserID(member_id))
    if (own.count(id)) shared.push_back(id);
  return ProjectsByIds(shared);
}

std::vector<std::uint64_t> GetMemberIdArr(std::uint64_t user_id) {
  if (user_id == 0) return {};
  const dao::ProjectUserRoleDao members = dao::GetProjectUserRoleDao();
  return members.GetUserIdArrByProjectIdArr(members.GetProjectIdArrByUserID(user_id));
}

std::vector<response::UserFormatted> GetMembers(std::uint64_t user_id) {
  std::vector<response::UserFormatted> out;
  const std::vector<std::uint64_t> ids = GetMemberIdArr(user_id);
  if (ids.empty()) return out;
  // The shared pointer must stay in scope for the loop, since `users` refers into the dictionary
  // it holds.
  std::shared_ptr<const DictSet> dict = GetDictSet();
  const auto& users = dict->Get<&response::DictMap::Users>().map;
  for (std::uint64_t id : ids) {
    if (id == 0) continue;
    // An id with no entry in the dictionary is dropped without an error, so the list can be
    // shorter than the ids.
    if (auto it = users.find(id); it != users.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace morvane::service
