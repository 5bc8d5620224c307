#include "service/issue/issue_display.hpp"

#include <algorithm>

#include "dao/project_dao.hpp"
#include "dao/user_pref_dao.hpp"
#include "service/shared/dict_cache.hpp"

namespace morvane::service {

const std::vector<std::string>& DefaultDisplayFieldNames() {
  static const std::vector<std::string> names{"type_key",   "priority_key",      "module_id",  "summary",
                                              "label_id_arr", "assignee_id",     "assistants_id_arr",
                                              "status_key", "resolve_key",       "due_date_time"};
  return names;
}

void GetDisplayFields(std::uint64_t user_id, std::uint64_t project_id, DisplayFieldList& shown,
                      DisplayFieldList& hidden) {
  model::ProjectOption project;
  dao::GetProjectOptionDao().GetByProjectID(project_id, project);
  GetDisplayFields(user_id, project_id, project, shown, hidden);
}

void GetDisplayFields(std::uint64_t user_id, std::uint64_t project_id, const model::ProjectOption& project,
                      DisplayFieldList& shown, DisplayFieldList& hidden) {
  shown.clear();
  hidden.clear();
  model::UserProjectOption own;
  dao::GetUserProjectOptionDao().GetByUserIDProjectID(user_id, project_id, own);
  const std::vector<std::string>* names =
      project.IsDisableUserCustomDisplayField == 1 ? &project.DisplayFields.items() : &own.DisplayFields.items();
  if (names->empty() || (names->size() == 1 && (*names)[0].empty())) names = &DefaultDisplayFieldNames();

  const auto dict = GetDictSet();
  const auto& part = dict->Get<&response::DictMap::Fields>();
  const std::vector<const std::string*>& texts = part.texts.InOrder(part.map);
  // The lists keep the snapshot alive through one owner of their own, whose
  // counter only this thread touches; the snapshot's own counter is touched
  // by every request.
  const std::shared_ptr<const void> owner = std::make_shared<const std::shared_ptr<const DictSet>>(dict);
  // One pass over the fields: each is matched against the names (a listed
  // name shows the first field of that name) or else hidden.
  std::vector<const model::DictFieldMain*> fields;
  fields.reserve(part.map.size());
  std::vector<std::size_t> at_name(names->size(), part.map.size());  // the field each name shows
  hidden.reserve(part.map.size());
  for (const auto& [id, field] : part.map) {
    const std::size_t k = fields.size();
    fields.push_back(&field);
    bool named = false;
    for (std::size_t j = 0; j < names->size(); ++j) {
      if ((*names)[j] != field.Name) continue;
      named = true;
      if (at_name[j] == part.map.size()) at_name[j] = k;
    }
    if (!named) hidden.emplace_back(owner, &field, texts[k]);
  }
  shown.reserve(names->size());
  for (std::size_t k : at_name)
    if (k < fields.size()) shown.emplace_back(owner, fields[k], texts[k]);
}

}  // namespace morvane::service
