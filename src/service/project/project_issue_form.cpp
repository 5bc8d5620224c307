/*
 * Reads and edits the tabs and fields of a project's issue forms. ReadProjectIssueForm makes sure
 * the project has layout rows, loads and sorts them, joins them with field and field type records
 * from the dictionary cache, and deals them out to the tabs by tab id. The add, rename, remove and
 * reorder functions each run one write transaction on the tab or the layout table, and a later
 * read picks up the result from there.
 */
#include "service/project/project_issue_form.hpp"

#include <algorithm>

#include "dao/base.hpp"
#include "dao/gantt_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/transaction.hpp"
#include "records/project.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/issue_layout.hpp"
#include "service/project/status_flow.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

using model::ProjectIssueFormLayout;
using model::ProjectIssueFormTab;

// Carries the database's text to the caller as "msg"; the two removals answer with a plain
// "ServerError" instead.
utils::Error FormRefused(const orm::Error& err) {
  return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", err.message());
}
const std::string& LayoutTable() { return dao::GetTableNameByStruct<ProjectIssueFormLayout>(); }
const std::string& FormTabTable() { return dao::GetTableNameByStruct<ProjectIssueFormTab>(); }

}  // namespace

bool ProjectHasStrictStatusFlow(std::uint64_t project_id) {
  model::ProjectOption options;
  // A project whose options cannot be read counts as not strict, so its form is still returned,
  // without a status list.
  if (dao::GetProjectOptionDao().GetByProjectID(project_id, options)) return false;
  return options.IsStrictStatusFlow == 1;
}

utils::Error ReadProjectIssueForm(std::uint64_t project_id, const std::string& issue_type_key,
                                  const std::string& form_type, const std::string& language,
                                  const std::string& status_key, response::ProjectIssueFormTab& out) {
  out = {};
  // Has to come before the read below, which would otherwise find no rows for a form used for the
  // first time.
  EnsureProjectIssueFormLayout(project_id, issue_type_key, form_type);
  std::vector<ProjectIssueFormLayout> rows;
  if (dao::GetProjectIssueFormLayoutDao().GetsByTypeKeyAndFormType(project_id, issue_type_key, form_type, rows)) {
    rows.clear();
  }
  // Equal weights fall back to the id, so the order is stable between reads: weights 5, 9, 5 on
  // ids 1, 2, 3 give 2, 1, 3.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.OrderWeight != b.OrderWeight ? a.OrderWeight > b.OrderWeight : a.ID < b.ID;
  });
  // Holding the shared pointer keeps both maps alive while the references into them are in use.
  std::shared_ptr<const DictSet> set = GetDictSet();
  const auto& fields = set->Get<&response::DictMap::Fields>().map;
  const auto& types = set->Get<&response::DictMap::FieldTypes>().map;
  for (auto& row : rows) {
    auto field = fields.find(row.FieldID);
    // A row whose field is not in the dictionary stays in the form, just without its field record.
    if (field == fields.end()) continue;
    row.FieldInfo = field->second;
    if (auto type = types.find(field->second.Type); type != types.end()) row.FieldInfo.TypeInfo = type->second;
  }
  std::vector<ProjectIssueFormTab> stored;
  if (orm::Error e = dao::GetProjectIssueFormTabDao().GetsByTypeKeyAndUiType(project_id, issue_type_key, form_type, stored)) {
    return FormRefused(e);
  }
  // The default tab is built on each read rather than stored. Its id is left unset, so the
  // grouping below gives it the rows with tab id 0, and its name follows the caller's language.
  ProjectIssueFormTab first;
  first.Name = utils::Translate2("Dict.IssueUITabNameDefault", language);
  first.ProjectID = static_cast<decltype(first.ProjectID)>(project_id);
  first.IssueTypeKey = issue_type_key;
  first.FormType = form_type;
  stored.insert(stored.begin(), std::move(first));
  for (auto& tab : stored) {
    std::vector<ProjectIssueFormLayout> on;
    for (const auto& row : rows) {
      if (row.TabID == tab.ID) on.push_back(row);
    }
    tab.LayoutFields = std::move(on);
  }
  // The tabs are handed over only here, so a failed tab read above leaves `out` empty.
  out.Tabs = std::move(stored);
  out.IsStrictStatus = 0;
  out.StrictStatusRows = std::vector<model::DictIssueStatus>{};
  if (ProjectHasStrictStatusFlow(project_id)) {
    out.IsStrictStatus = 1;
    out.StrictStatusRows = GetProjectIssueTypeStatus(project_id, issue_type_key, status_key);
  }
  return {};
}

utils::Error AddProjectIssueFormTab(std::uint64_t project_id, const model::ProjectIssueFormTabAdd& in,
                                    ProjectIssueFormTab& out) {
  out = {};
  out.Name = in.Name;
  out.IssueTypeKey = in.IssueTypeKey;
  out.FormType = in.FormType;
  out.ProjectID = static_cast<decltype(out.ProjectID)>(project_id);
  if (orm::Error e = dao::WriteTransaction({FormTabTable()}, [&](orm::Session& s) { return s.Insert(out); })) {
    return FormRefused(e);
  }
  return {};
}

utils::Error RenameProjectIssueFormTab(ProjectIssueFormTab& tab, const std::string& name) {
  if (orm::Error e = dao::WriteTransaction({FormTabTable()}, [&](orm::Session& s) {
        return s.Model<ProjectIssueFormTab>().Where("id = ?", tab.ID).Update(orm::Map{{"name", name}});
      })) {
    return FormRefused(e);
  }
  // The caller's copy changes only after the write succeeded, so it does not show a name that was
  // not stored.
  tab.Name = name;
  return {};
}

utils::Error RemoveProjectIssueFormTab(const ProjectIssueFormTab& tab) {
  if (orm::Error e = dao::WriteTransaction({FormTabTable()}, [&](orm::Session& s) { return s.Delete(tab); })) {
    return utils::Error::Key("ServerError");
  }
  return {};
}

utils::Error AddProjectIssueFormField(std::uint64_t project_id, const model::ProjectIssueFormLayoutAdd& in,
                                      ProjectIssueFormLayout& out) {
  // Refusing an unknown field here keeps out rows that a read could not join with a field record.
  if (!DictLookup<&response::DictMap::Fields>(in.FieldId)) return utils::Error::Key("ParamError").Detail("field_id");
  ProjectIssueFormLayout found;
  if (!dao::GetProjectIssueFormLayoutDao().GetByFieldIdInForm(project_id, in.IssueTypeKey, in.FormType, in.TabId,
                                                              in.FieldId, found) &&
      found.ID != 0) {
    return utils::Error::Key("DataExist");
  }
  out = {};
  out.ProjectID = static_cast<decltype(out.ProjectID)>(project_id);
  out.IssueTypeKey = in.IssueTypeKey;
  out.FormType = in.FormType;
  out.TabID = static_cast<decltype(out.TabID)>(in.TabId);
  out.FieldID = static_cast<decltype(out.FieldID)>(in.FieldId);
  out.Required = in.Required;
  if (orm::Error e = dao::WriteTransaction({LayoutTable()}, [&](orm::Session& s) { return s.Insert(out); })) {
    return FormRefused(e);
  }
  return {};
}

utils::Error RemoveProjectIssueFormField(const ProjectIssueFormLayout& row) {
  if (orm::Error e = dao::WriteTransaction({LayoutTable()}, [&](orm::Session& s) { return s.Delete(row); })) {
    return utils::Error::Key("ServerError");
  }
  return {};
}

// Rows are matched by id alone, so the caller must make sure they belong to the form. An id listed
// twice ends with the weight of its last place.
utils::Error ReorderProjectIssueFormFields(const std::vector<std::uint64_t>& ids) {
  orm::Error err = dao::WriteTransaction({LayoutTable()}, [&](orm::Session& s) -> orm::Error {
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // Reads sort by descending weight, so the list's order is kept: ids 7, 3, 9 get 100000,
      // 99999 and 99998 and are read back as 7, 3, 9.
      const std::uint64_t weight = 100000 - k;
      if (orm::Error e =
              s.Model<ProjectIssueFormLayout>().Where("id = ?", ids[k]).Update(orm::Map{{"order_weight", weight}}))
        return e;
    }
    return {};
  });
  if (err) return FormRefused(err);
  return {};
}

}  // namespace morvane::service
