/*
 * Archives, clones and edits projects, reads and writes their options, and pushes messages to
 * their members. Cloning inserts the new project row first, then copies the dependent tables under
 * its id in the same transaction, using id maps to point copied rows at the copied roles and
 * labels. Archiving, cloning and field updates reload the project dictionary after their write,
 * since its readers would otherwise keep the old values. The option functions work on the
 * project's own option row and do not reload that dictionary.
 */
#include "service/project/project_lifecycle.hpp"

#include <boost/json.hpp>

#include <map>
#include <optional>

#include "dao/member_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/transaction.hpp"
#include "global/hub.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "records/response/common.hpp"
#include "records/project_dict.hpp"
#include "service/shared/project_cache.hpp"
#include "service/project/project_create.hpp"
#include "service/shared/dict_cache.hpp"
#include "utils/translate.hpp"

namespace morvane::service {

using model::Project;

namespace project_lifecycle {
namespace {

// The database's error number for a write that breaks a unique index; CloneProject takes it as a
// name or key conflict.
constexpr unsigned kDuplicateKey = 1062;

// Inserts a copy of each of the source project's rows of T for the new
// project; the map gives each source id the id of its copy.
template <class T>
orm::Error CopyRows(orm::Session& s, std::uint64_t from, std::uint64_t to, std::map<std::uint64_t, std::uint64_t>* ids,
                    const std::function<void(T&)>& adjust = {}) {
  std::vector<T> rows;
  // Copying in ascending id order gives the copies the same relative order as their sources.
  if (orm::Error e = s.Model<T>().Where("project_id = ?", from).Order("id asc").Find(rows)) return e;
  for (T row : rows) {
    const std::uint64_t old_id = row.ID;
    // With the id cleared the insert assigns a new one and writes it back into `row`: source row 5
    // stored as 31 gives ids[5] = 31.
    row.ID = 0;
    row.ProjectID = static_cast<decltype(row.ProjectID)>(to);
    // Runs after the new project id is set and before the insert, so its changes are stored with
    // the copy.
    if (adjust) adjust(row);
    if (orm::Error e = s.Insert(row)) return e;
    if (ids) (*ids)[old_id] = row.ID;
  }
  return {};
}

// Inserts a copy of each of the source project's rows of T that belong to a
// copied role, under the new project and the copy of its role.
template <class T>
orm::Error CopyRoleRows(orm::Session& s, std::uint64_t from, std::uint64_t to,
                        const std::map<std::uint64_t, std::uint64_t>& roles) {
  std::vector<T> rows;
  if (orm::Error e = s.Model<T>().Where("project_id = ?", from).Order("id asc").Find(rows)) return e;
  for (T row : rows) {
    // Rows of a role missing from the map are left out, so the roles must be copied, and the map
    // filled, before this runs.
    auto it = roles.find(row.RoleID);
    if (it == roles.end()) continue;
    row.ID = 0;
    row.ProjectID = to;
    row.RoleID = it->second;
    if (orm::Error e = s.Insert(row)) return e;
  }
  return {};
}

// The tables CloneProject names to its write transaction. Each row type the clone can insert has
// its entry, the optional parts included, so a newly copied part needs its table added here.
std::vector<std::string> Tables() {
  return {dao::GetTableNameByStruct<Project>(),
          dao::GetTableNameByStruct<model::ProjectExtra>(),
          dao::GetTableNameByStruct<model::ProjectOption>(),
          dao::GetTableNameByStruct<model::ProjectRole>(),
          dao::GetTableNameByStruct<model::ProjectRoleRelation>(),
          dao::GetTableNameByStruct<model::ProjectUserRole>(),
          dao::GetTableNameByStruct<model::ProjectSprint>(),
          dao::GetTableNameByStruct<model::ProjectModule>(),
          dao::GetTableNameByStruct<model::ProjectVersion>(),
          dao::GetTableNameByStruct<model::ProjectLabel>(),
          dao::GetTableNameByStruct<model::ProjectCategoryLabel>()};
}

}  // namespace
}  // namespace project_lifecycle

Error SetProjectArchived(const Project& project, bool archive) {
  // 1 is archived and 2 is not. A project holding some other value passes the test below in both
  // directions and gets an explicit state.
  const std::uint32_t target = archive ? 1 : 2;
  if (project.Archived == target) return Error::Key(archive ? "ProjectArchived" : "ProjectNotArchived");
  std::int64_t rows = 0;
  // An error counts as a failure only when no row was changed; if the row was written, the
  // dictionary still has to be reloaded.
  if (orm::Error e = dao::GetProjectMainDao().UpdateByMap(project.ID, {{"archived", target}}, &rows); e && rows == 0) {
    GlobalLogger->Error("project archive write failed", {{"id", project.ID}, {"err", e.message()}});
    return Error::Key("ServerError");
  }
  LoadDictProjects();
  return {};
}

bool ProjectKeyTaken(const std::string& key) {
  Project found;
  // A failed lookup reads as not taken; for a clone, the duplicate error from the insert is then
  // what reports the conflict.
  return !dao::GetProjectMainDao().GetByKey(key, found) && found.ID != 0;
}

bool ProjectNameTaken(const std::string& name) {
  Project found;
  return !dao::GetProjectMainDao().GetByName(name, found) && found.ID != 0;
}

Error CloneProject(const Project& source, const std::string& name, const std::string& key, const CloneParts& parts,
                   std::uint64_t creator, const CloneStyle& style, CloneConflict& conflict, Project& out) {
  conflict = {};
  // A key that no project may have is refused as the creation refuses it.
  if (!IsProjectKey(key)) return Error::Key("ParamError").Detail("key", ": ");
  // An empty name is flagged like a taken one. Both flags are set before returning, so
  // CloneConflictMessages can report name and key together.
  conflict.name = name.empty() || ProjectNameTaken(name);
  conflict.key = ProjectKeyTaken(key);
  if (conflict) return Error::Key("ParamError");
  // Starts from a full copy, so a column that is not reset below carries over from the source.
  Project row = source;
  row.ID = 0;
  row.Name = name;
  row.Key = key;
  row.Archived = style.archived;
  row.CreateBy = static_cast<decltype(row.CreateBy)>(creator);
  if (!style.keeps_count) row.Count = 0;
  // The clone copies no issues, so these counts start again at zero.
  row.UnDoneCount = 0;
  row.DoneCount = 0;
  row.ClosedCount = 0;
  const std::uint64_t from = source.ID;
  orm::Error e = dao::WriteTransaction(project_lifecycle::Tables(), [&](orm::Session& s) -> orm::Error {
    // Comes first because the id it generates is the project id of all the rows that follow.
    if (orm::Error ins = s.Insert(row)) return ins;
    const std::uint64_t to = row.ID;
    if (style.detail_row) {
      // The source's detail text is not taken over; the copy starts with a new detail row.
      model::ProjectExtra extra;
      extra.ProjectID = to;
      extra.DetailEditorType = "wysiwyg";
      if (orm::Error ins = s.Insert(extra)) return ins;
    }
    // The options, and the roles with their permission keys and members: the
    // members work in the copy as they do in the source.
    if (orm::Error c = project_lifecycle::CopyRows<model::ProjectOption>(s, from, to, nullptr)) return c;
    std::map<std::uint64_t, std::uint64_t> roles;
    if (orm::Error c = project_lifecycle::CopyRows<model::ProjectRole>(s, from, to, &roles)) return c;
    if (orm::Error c = project_lifecycle::CopyRoleRows<model::ProjectRoleRelation>(s, from, to, roles)) return c;
    if (orm::Error c = project_lifecycle::CopyRoleRows<model::ProjectUserRole>(s, from, to, roles)) return c;
    if (parts.sprints)
      if (orm::Error c = project_lifecycle::CopyRows<model::ProjectSprint>(s, from, to, nullptr)) return c;
    if (parts.modules)
      if (orm::Error c = project_lifecycle::CopyRows<model::ProjectModule>(s, from, to, nullptr)) return c;
    if (parts.labels) {
      std::map<std::uint64_t, std::uint64_t> labels;
      if (orm::Error c = project_lifecycle::CopyRows<model::ProjectLabel>(s, from, to, &labels)) return c;
      // Categories hold label ids, so the labels are copied first and the ids translated here.
      // With labels 5 and 6 copied as 31 and 32, a category listing 5, 9, 6 becomes 31, 32; an id
      // without a copy is dropped.
      std::function<void(model::ProjectCategoryLabel&)> relabel = [&labels](model::ProjectCategoryLabel& cat) {
        std::vector<std::uint64_t> copied;
        for (std::uint64_t id : cat.LabelIdArr) {
          if (auto it = labels.find(id); it != labels.end()) copied.push_back(it->second);
        }
        cat.LabelIdArr = model::JsonUintArr(std::move(copied));
      };
      if (orm::Error c = project_lifecycle::CopyRows<model::ProjectCategoryLabel>(s, from, to, nullptr, relabel))
        return c;
    }
    if (parts.versions)
      if (orm::Error c = project_lifecycle::CopyRows<model::ProjectVersion>(s, from, to, nullptr)) return c;
    return {};
  });
  if (e) {
    if (e.server_errno() == project_lifecycle::kDuplicateKey) {
      // Another project took the name or key meanwhile.
      conflict.name = ProjectNameTaken(name);
      // Keeps at least one flag set: if neither lookup finds the other project, the key is named,
      // so the caller never gets a conflict without a cause.
      conflict.key = ProjectKeyTaken(key) || !conflict.name;
      return Error::Key("ParamError");
    }
    GlobalLogger->Error("project clone failed, nothing is written", {{"id", from}, {"err", e.message()}});
    return e;
  }
  // Runs after the transaction has succeeded, so the caches load the stored project; `out` is
  // likewise set on success alone.
  LoadDictProjects();
  LoadDictProject(row.ID);
  out = row;
  return {};
}

Error UpdateProjectFields(const Project& project, const boost::json::object& values) {
  orm::Map columns;
  std::optional<std::string> detail;
  std::string editor_type = "wysiwyg";
  // Splits the input between two tables: "detail" and "detail_editor_type" go to ProjectExtra, and
  // the other keys become project columns under their own names, so the caller must pass only
  // column names. A null, boolean, double, array or object is refused before anything is written.
  for (const auto& [key, value] : values) {
    orm::Value column;
    if (value.is_string()) column = std::string(value.as_string());
    else if (value.is_int64()) column = value.as_int64();
    else if (value.is_uint64()) column = value.as_uint64();
    else return Error::Key("ParamError").Detail(std::string(key));
    if (key == "detail") detail = value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
    else if (key == "detail_editor_type") editor_type = value.is_string() ? std::string(value.as_string()) : "";
    else columns[std::string(key)] = std::move(column);
  }
  if (auto it = columns.find("name"); it != columns.end()) {
    const std::string name = values.at("name").is_string() ? std::string(values.at("name").as_string()) : "";
    Project same;
    // Finding the project itself is no conflict, so saving it with its name unchanged passes.
    if (!name.empty() && !dao::GetProjectMainDao().GetByName(name, same) && same.ID != 0 && same.ID != project.ID)
      return Error::Key("Project.NameExist");
  }
  orm::Error e = dao::WriteTransaction(
      {dao::GetTableNameByStruct<Project>(), dao::GetTableNameByStruct<model::ProjectExtra>()},
      [&](orm::Session& s) -> orm::Error {
        // There is nothing to update in the project row when only the detail was given.
        if (!columns.empty())
          if (orm::Error up = s.Model<Project>().Where("id = ?", project.ID).Update(columns)) return up;
        if (!detail) return {};
        model::ProjectExtra extra;
        if (orm::Error r = s.Model<model::ProjectExtra>().Where("project_id = ?", project.ID).FindOne(extra)) return r;
        // An id still 0 means the project has no detail row yet, so one is inserted; otherwise the
        // existing row is updated with text and editor type together.
        if (extra.ID == 0) {
          extra.ProjectID = project.ID;
          extra.Detail = *detail;
          extra.DetailEditorType = editor_type;
          return s.Insert(extra);
        }
        return s.Model<model::ProjectExtra>()
            .Where("id = ?", extra.ID)
            .Update({{"detail", *detail}, {"detail_editor_type", editor_type}});
      });
  if (e) {
    GlobalLogger->Error("project fields update failed, the project is unchanged", {{"id", project.ID}, {"err", e.message()}});
    return e;
  }
  LoadDictProjects();
  return {};
}

// Each message sits under the name of the input it concerns; without a conflict the object is
// empty.
boost::json::object CloneConflictMessages(const CloneConflict& conflict, const std::string& lang) {
  boost::json::object out;
  if (conflict.name) out["name"] = utils::Translate2("ProjectNameExist", lang);
  if (conflict.key) out["key"] = utils::Translate2("ProjectKeyExist", lang);
  return out;
}

Error GetProjectOption(std::uint64_t project_id, model::ProjectOption& out) {
  orm::Error e = dao::GetProjectOptionDao().GetByProjectID(project_id, out);
  if (e.IsNotFound()) return Error::Key("DataNotFound");
  if (e) return Error::Key("ServerError");
  return {};
}

Error UpdateProjectOption(std::uint64_t project_id, const boost::json::object& changes, model::ProjectOption& out) {
  model::ProjectOption row;
  // The row is read first because the update below addresses it by its own id, not by the
  // project's.
  if (orm::Error e = dao::GetProjectOptionDao().GetByProjectID(project_id, row)) {
    if (e.IsNotFound()) return Error::Key("DataNotFound");
    return e;
  }
  orm::Map columns;
  for (const auto& [key, value] : changes) {
    if (value.is_string()) {
      columns[std::string(key)] = std::string(value.as_string());
    } else if (value.is_array() || value.is_object()) {
      // Nested values are stored as JSON text, so the array [1,2] is written as the string
      // "[1,2]"; booleans further down become 1 or 0, and null is refused with its key.
      columns[std::string(key)] = boost::json::serialize(value);
    } else if (value.is_int64()) {
      columns[std::string(key)] = value.as_int64();
    } else if (value.is_uint64()) {
      columns[std::string(key)] = value.as_uint64();
    } else if (value.is_bool()) {
      columns[std::string(key)] = static_cast<std::int64_t>(value.as_bool() ? 1 : 0);
    } else if (value.is_double()) {
      columns[std::string(key)] = value.as_double();
    } else {
      return Error::Key("ParamError").Detail(std::string(key));
    }
  }
  if (orm::Error e = dao::GetProjectOptionDao().UpdateByMap(row.ID, columns)) return e;
  // Reads the row back so that the caller sees the stored values. If only this read fails, the
  // update still counts as done and `out` is empty.
  if (orm::Error e = dao::GetProjectOptionDao().GetByProjectID(project_id, out)) out = {};
  return {};
}

void PushToProjectMembers(std::uint64_t project_id, const std::string& type, const std::string& action,
                          boost::json::value param) {
  // The local shared pointer keeps the hub alive until the broadcast returns; without a hub there
  // is nobody to push to and the call does nothing.
  std::shared_ptr<Hub> hub = GlobalHub;
  if (!hub) return;
  const std::vector<std::uint64_t> members = dao::GetProjectUserRoleDao().GetUserIdArrByProjectID(project_id);
  if (members.empty()) return;
  response::WsMessage message;
  message.Type = type;
  message.Action = action;
  message.Param = std::move(param);
  // The message is serialised once, and the same text is passed on for all the members.
  hub->BroadcastProject(members, orm::json::Put(message));
}

}  // namespace morvane::service
