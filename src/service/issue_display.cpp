/*
 * Splits the dictionary's fields into those shown and those hidden for one user in one project.
 * The wanted names come from the project's option row or from the user's own row, and from a fixed
 * list when that source is empty. They are matched by name against one dictionary snapshot. Both
 * result lists point into that snapshot, so their entries share an owner that keeps it alive.
 */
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
  // A list holding just one empty name counts as no list, so [] and [""] both lead to the default
  // columns.
  if (names->empty() || (names->size() == 1 && (*names)[0].empty())) names = &DefaultDisplayFieldNames();

  const auto dict = GetDictSet();
  const auto& part = dict->Get<&response::DictMap::Fields>();
  const std::vector<const std::string*>& texts = part.texts.InOrder(part.map);
  // The lists keep the snapshot alive through one owner of their own, whose
  // counter only this thread touches; the snapshot's own counter is touched
  // by every request.
  const std::shared_ptr<const void> owner = std::make_shared<const std::shared_ptr<const DictSet>>(dict);
  shown.reserve(names->size());
  hidden.reserve(part.map.size());
  for (const std::string& name : *names) {
    // k advances with the walk over the map, so texts[k] is the text of the field at hand; this
    // relies on InOrder giving the texts in the map's order.
    std::size_t k = 0;
    for (const auto& [id, field] : part.map) {
      if (field.Name == name) {
        shown.emplace_back(owner, &field, texts[k]);
        break;
      }
      ++k;
    }
  }
  std::size_t k = 0;
  for (const auto& [id, field] : part.map) {
    if (std::find(names->begin(), names->end(), field.Name) == names->end())
      hidden.emplace_back(owner, &field, texts[k]);
    ++k;
  }
}

}  // namespace morvane::service
