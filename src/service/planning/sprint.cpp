/*
 * Wraps the sprint data-access object with defaults, error keys and the reload of the project's
 * sprint dictionary. In each write the reload comes last, so a failed write returns before it.
 */
#include "service/planning/sprint.hpp"

#include "dao/project_dict_dao.hpp"
#include "service/shared/column_changes.hpp"
#include "service/project/list_order.hpp"
#include "service/shared/project_cache.hpp"

namespace morvane::service {

Error GetSprints(std::uint64_t project_id, std::vector<model::ProjectSprint>& out) {
  return dao::GetProjectSprintDao().GetsByProjectID(project_id, out);
}

bool SprintNameTaken(std::uint64_t project_id, const std::string& name, std::uint64_t except_id) {
  model::ProjectSprint same;
  // An `except_id` of 0 excludes nothing, since a sprint that counts as found has a nonzero id.
  return !dao::GetProjectSprintDao().GetByProjectAndName(project_id, name, same) && same.ID != 0 &&
         same.ID != except_id;
}

Error AddSprint(model::ProjectSprint& sprint) {
  // Filled in before the insert because SprintOrderKey is built from these two fields; the
  // defaults give "id-desc".
  if (sprint.OrderField.empty()) sprint.OrderField = "id";
  if (sprint.Sort.empty()) sprint.Sort = "desc";
  if (orm::Error e = dao::GetProjectSprintDao().Insert(sprint)) return e;
  LoadDictProjectSprints(sprint.ProjectID);
  return {};
}

Error UpdateSprint(const model::ProjectSprint& sprint, const boost::json::object& changes) {
  std::optional<orm::Map> values = ColumnValues(changes);
  if (!values) return Error::Key("ParamError");
  if (orm::Error e = dao::GetProjectSprintDao().UpdateByMap(sprint.ID, *values)) return e;
  LoadDictProjectSprints(sprint.ProjectID);
  return {};
}

Error DeleteSprint(const model::ProjectSprint& sprint) {
  // The count of deleted rows tells a sprint that was already gone from one deleted here; the
  // error alone would not.
  std::int64_t deleted = 0;
  if (orm::Error e = dao::GetProjectSprintDao().Delete(sprint.ID, &deleted)) return e;
  if (deleted == 0) return Error::Key("DataNotFound");
  LoadDictProjectSprints(sprint.ProjectID);
  return {};
}

Error ReorderSprints(std::uint64_t project_id, const std::vector<std::uint64_t>& ids) {
  orm::Error e = RenumberList<model::ProjectSprint>(model::Project::Meta().table, "project_id", project_id, ids);
  if (e.IsNotFound()) return Error::Key("ParamError");
  if (e) return e;
  LoadDictProjectSprints(project_id);
  return {};
}

}  // namespace morvane::service
