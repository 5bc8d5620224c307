#include "service/issue_display.hpp"

#include <algorithm>

#include "dao/project_dao.hpp"
#include "dao/user_pref_dao.hpp"
#include "service/dict_cache.hpp"

namespace morvane::service {

const std::vector<std::string>& DefaultDisplayFieldNames() {
  static const std::vector<std::string> names{"type_key",   "priority_key",      "module_id",  "summary",
                                              "label_id_arr", "assignee_id",     "assistants_id_arr",
                                              "status_key", "resolve_key",       "due_date_time"};
  return names;
}

void GetDisplayFields(std::uint64_t user_id, std::uint64_t project_id, std::vector<model::DictFieldMain>& shown,
                      std::vector<model::DictFieldMain>& hidden) {
  model::ProjectOption project;
  dao::GetProjectOptionDao().GetByProjectID(project_id, project);
  GetDisplayFields(user_id, project_id, project, shown, hidden);
}

void GetDisplayFields(std::uint64_t user_id, std::uint64_t project_id, const model::ProjectOption& project,
                      std::vector<model::DictFieldMain>& shown, std::vector<model::DictFieldMain>& hidden) {
  shown.clear();
  hidden.clear();
  model::UserProjectOption own;
  dao::GetUserProjectOptionDao().GetByUserIDProjectID(user_id, project_id, own);
  std::vector<std::string> names =
      project.IsDisableUserCustomDisplayField == 1 ? project.DisplayFields.items() : own.DisplayFields.items();
  if (names.empty() || (names.size() == 1 && names[0].empty())) names = DefaultDisplayFieldNames();

  const auto dict = GetDictSet();
  const auto& fields = dict->Get<&response::DictMap::Fields>().map;
  shown.reserve(names.size());
  hidden.reserve(fields.size());
  for (const std::string& name : names)
    for (const auto& [id, field] : fields)
      if (field.Name == name) {
        shown.push_back(field);
        break;
      }
  for (const auto& [id, field] : fields)
    if (std::find(names.begin(), names.end(), field.Name) == names.end()) hidden.push_back(field);
}

}  // namespace morvane::service
