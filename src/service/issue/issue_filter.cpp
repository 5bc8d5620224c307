#include "service/issue/issue_filter.hpp"

#include <string>

#include "dao/issue_side.hpp"
#include "dao/project_job_dao.hpp"
#include "orm/query.hpp"
#include "service/project/dict_cache.hpp"
#include "service/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {

namespace {

// Whether the filter of another user is shared with the user: with the whole
// project, or with a list of user ids whose pieces are compared whole.
bool SharedWith(const model::IssueFilter& f, std::uint64_t user_id) {
  if (f.ShareScope == "project") return true;
  if (f.ShareScope != "uid") return false;
  const std::string me = std::to_string(user_id);
  std::string_view rest = f.ShareObj;
  while (true) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == me) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

Error GetUserFilters(std::uint64_t user_id, std::uint64_t project_id, std::string_view order, std::string_view sort,
                     std::int64_t /*read*/, std::vector<model::IssueFilter>& out) {
  out.clear();
  // An empty direction is descending without a column and ascending with one.
  const std::string_view fallback = sort.empty() ? "desc" : "asc";
  orm::Sort checked = orm::CheckSort(model::IssueFilter::Meta(), sort, order.empty() ? fallback : order, "id", "desc");
  Error err = dao::GetIssueFilterDao().GetsByUserID(user_id, project_id, checked.column + " " + checked.direction, out);
  const auto dict = GetDictSet();
  const auto& projects = dict->Get<&response::DictMap::Projects>().map;
  const std::string format = Setting("datetime_format");
  for (auto& f : out) {
    auto it = projects.find(f.ProjectID);
    f.ProjectName = it == projects.end() ? std::string() : it->second.Name;
    f.CreatedAtText = utils::GetFormatDateTime(static_cast<std::int64_t>(f.CreatedAt), format);
  }
  return err;
}

Error GetUserProjectFilters(std::uint64_t user_id, std::uint64_t project_id, const std::string& ordering,
                            std::vector<model::IssueFilter>& out) {
  out.clear();
  std::vector<model::IssueFilter> all;
  if (orm::Error e = dao::GetIssueFilterDao().GetsByProjectIdOrderBy(project_id, ordering, all)) return e;
  for (const auto& f : all)
    if (f.UserID != user_id && SharedWith(f, user_id)) out.push_back(f);
  for (const auto& f : all)
    if (f.UserID == user_id) out.push_back(f);
  return {};
}

std::vector<std::uint64_t> CategoryLabelIds(std::uint64_t category_id) {
  return dao::GetProjectCategoryLabelDao().GetLabelIdArr(category_id);
}

}  // namespace morvane::service
