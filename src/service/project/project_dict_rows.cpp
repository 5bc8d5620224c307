/*
 * Lists, adds, changes, deletes and orders a project's labels, category labels, modules,
 * milestones and versions through one set of templates. The row type chooses the DAO and the
 * table. Each write runs in a transaction and, once that has succeeded, goes through
 * DictRowsChanged, which reloads the project's cache and, for labels and modules, pushes the new
 * list to the members. The version helpers replace stored attachment ids with the attachment
 * records.
 */
#include "service/project/project_dict_rows.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <memory>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "dao/member_dao.hpp"
#include "dao/project_dict_dao.hpp"
#include "dao/project_job_dao.hpp"
#include "dao/system_dao.hpp"
#include "dao/transaction.hpp"
#include "global/hub.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/fields.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "records/response/common.hpp"
#include "service/shared/column_changes.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

using model::ProjectCategoryLabel;
using model::ProjectLabel;
using model::ProjectMilestone;
using model::ProjectModule;
using model::ProjectVersion;

// The DAOs have different types, so the choice is made at compile time and only the matching
// branch sets the return type. A row type not named here would get the version DAO.
template <class Row>
auto DictRowDao() {
  if constexpr (std::is_same_v<Row, ProjectLabel>) return dao::GetProjectLabelDao();
  else if constexpr (std::is_same_v<Row, ProjectCategoryLabel>) return dao::GetProjectCategoryLabelDao();
  else if constexpr (std::is_same_v<Row, ProjectModule>) return dao::GetProjectModuleDao();
  else if constexpr (std::is_same_v<Row, ProjectMilestone>) return dao::GetProjectMilestoneDao();
  else return dao::GetProjectVersionDao();
}

// The project's part of the per-project cache that holds the rows, and the
// push that tells the members' browsers (labels and modules).
template <class Row>
void DictRowsChanged(std::uint64_t project_id) {
  if constexpr (std::is_same_v<Row, ProjectLabel>) LoadDictProjectLabels(project_id);
  else if constexpr (std::is_same_v<Row, ProjectCategoryLabel>) LoadDictProjectCategories(project_id);
  else if constexpr (std::is_same_v<Row, ProjectModule>) LoadDictProjectModules(project_id);
  else if constexpr (std::is_same_v<Row, ProjectMilestone>) LoadDictProjectMilestones(project_id);
  else LoadDictProjectVersions(project_id);

  if constexpr (std::is_same_v<Row, ProjectLabel> || std::is_same_v<Row, ProjectModule>) {
    // The local copy keeps the hub alive until the broadcast is done, even if the global pointer
    // is reset meanwhile.
    std::shared_ptr<Hub> hub = GlobalHub;
    if (!hub) return;
    const std::vector<std::uint64_t> members = dao::GetProjectUserRoleDao().GetUserIdArrByProjectID(project_id);
    if (members.empty()) return;
    std::vector<Row> rows;
    // The write is already committed at this point, so a failed read only skips the push and does
    // not turn the caller's success into an error.
    if (ListProjectDictRows(project_id, rows)) return;
    response::WsMessage message;
    message.Type = "SyncProject";
    message.Action = std::is_same_v<Row, ProjectLabel> ? "labels" : "modules";
    message.Param = boost::json::object{{"project_id", project_id}, {"list", orm::json::Put(rows)}};
    hub->BroadcastProject(members, orm::json::Put(message));
  }
}

// Logs under the caller's location and gives the same error text to the message as its "msg"
// parameter.
Error DictRowWriteFailed(std::string_view what, const orm::Error& e, std::source_location l = std::source_location::current()) {
  LogError(std::string(what) + " failed: " + e.message(), {}, l);
  return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
}

template <class Row>
std::vector<std::string> DictRowTable() {
  return {std::string(Row::kTable)};
}

}  // namespace

std::string DictTimeText(std::int64_t unix_seconds) {
  return utils::GetFormatDateTime(unix_seconds, Setting("datetime_format"));
}

namespace {

// The result follows the order of attachments, not that of the version's ids, and ids without a
// record are dropped. With the ids [5, 3, 8] and the attachments 3, 4 and 5 the version gets 3 and
// 5.
void AttachNamed(model::ProjectVersion& version, const std::vector<model::MainFileAttachment>& attachments) {
  std::vector<model::MainFileAttachment> named;
  for (const auto& a : attachments)
    for (std::uint64_t id : version.AttachmentIdArr)
      if (id == a.ID) named.push_back(a);
  version.Attachments = std::move(named);
}

}  // namespace

// Reads the project's version attachments once and shares them among all versions, instead of one
// query for each. If the read fails, the versions get empty lists and no error is reported.
void FillVersionAttachments(std::uint64_t project_id, std::vector<ProjectVersion>& versions) {
  std::vector<model::MainFileAttachment> attachments;
  if (dao::GetMainFileAttachmentDao().GetsByProjectAndModule(project_id, "version", attachments)) attachments.clear();
  for (auto& v : versions) {
    // An absent id list becomes an empty one, so readers find a list in each version.
    if (v.AttachmentIdArr.IsAbsent()) v.AttachmentIdArr = model::JsonUintArr(std::vector<std::uint64_t>{});
    AttachNamed(v, attachments);
  }
}

// For a single version the attachments are read by its own ids. A version without ids is left as
// it came, including its Attachments.
void FillVersionAttachments(ProjectVersion& version) {
  if (version.AttachmentIdArr.empty()) return;
  std::vector<std::uint64_t> ids(version.AttachmentIdArr.begin(), version.AttachmentIdArr.end());
  std::vector<model::MainFileAttachment> attachments;
  if (dao::GetMainFileAttachmentDao().GetsByIdArr(ids, attachments)) attachments.clear();
  AttachNamed(version, attachments);
}

template <class Row>
Error ListProjectDictRows(std::uint64_t project_id, std::vector<Row>& out) {
  out.clear();
  if (project_id == 0) return {};  // project 0 would read the rows of every project
  return DictRowDao<Row>().GetsByProjectID(project_id, out);
}

// except_id lets a row keep its own name: if row 12 holds the name, the answer is false for
// except_id 12 and true for 0, the value for a new row. A lookup that ends in an error counts as
// not used.
template <class Row>
bool ProjectDictNameUsed(std::uint64_t project_id, const std::string& name, std::uint64_t except_id) {
  if (project_id == 0 || name.empty()) return false;
  Row found;
  if (DictRowDao<Row>().GetByProjectAndName(project_id, name, found)) return false;
  return found.ID != 0 && found.ID != except_id;
}

template <class Row>
Error AddProjectDictRow(Row& row) {
  // The id is left to the insert, whatever the caller has set.
  row.ID = 0;
  if (Error e = CheckColumnsFit(Row::Meta(), &row)) return e;
  // The insert works on a copy, so after a failure the caller's row has not taken over anything
  // from the attempt.
  Row added = row;
  orm::Error e = dao::WriteTransaction(DictRowTable<Row>(), [&](orm::Session& s) -> orm::Error { return s.Insert(added); });
  if (e) return DictRowWriteFailed(std::string(Row::kTable) + " insert", e);
  row = std::move(added);
  DictRowsChanged<Row>(row.ProjectID);
  return {};
}

template <class Row>
Error ChangeProjectDictRow(const Row& row, const boost::json::object& changes) {
  const orm::RecordMeta& meta = Row::Meta();
  std::vector<std::string_view> names;
  for (const auto& [key, value] : changes) {
    const orm::FieldMeta* field = meta.Column(key);
    // One key that is unknown or fixed refuses the whole change before anything is written. The id
    // and project id are fixed because the update finds its row by them.
    if (field == nullptr || key == "id" || key == "project_id")
      return Error::Key("ParamError").Detail(std::string(Row::kTable) + " has no changeable field " + std::string(key));
    names.push_back(field->column);
  }
  if (names.empty()) return {};
  // The changes are laid over a copy of the present row, which converts the JSON values to the
  // column types; a value that does not convert throws and becomes "ParamError".
  Row updated = row;
  try {
    FromJson(boost::json::value(changes), updated);
  } catch (const std::exception& ex) {
    return Error::Key("ParamError").Detail(ex.what());
  }
  if (Error e = CheckColumnsFit(meta, &updated, names)) return e;
  // Only the named columns are written. The changes {"name": "Login"} give a single entry, so
  // columns changed by someone else since row was read are not set back.
  orm::Map values;
  for (std::string_view name : names) values[std::string(name)] = orm::FieldValue(*meta.Column(name), &updated);
  orm::Error e = dao::WriteTransaction(DictRowTable<Row>(), [&](orm::Session& s) -> orm::Error {
    return orm::From<Row>(s).Where("id = ?", row.ID).Where("project_id = ?", row.ProjectID).Update(values);
  });
  if (e) return DictRowWriteFailed(std::string(Row::kTable) + " update", e);
  DictRowsChanged<Row>(row.ProjectID);
  return {};
}

template <class Row>
Error DeleteProjectDictRow(const Row& row) {
  orm::Error e = dao::WriteTransaction(DictRowTable<Row>(), [&](orm::Session& s) -> orm::Error {
    // The count tells a real deletion from one that matched nothing. No match is made an error, so
    // a row already gone, or one of another project, gives "ServerError" and no reload.
    std::int64_t rows = 0;
    if (orm::Error err = orm::From<Row>(s).Where("id = ?", row.ID).Where("project_id = ?", row.ProjectID).Delete(&rows))
      return err;
    if (rows == 0) return orm::Error::NotFound();
    return {};
  });
  if (e) {
    if (GlobalLogger) GlobalLogger->Error(std::string(Row::kTable) + " delete failed: " + e.message());
    return Error::Key("ServerError");
  }
  DictRowsChanged<Row>(row.ProjectID);
  return {};
}

template <class Row>
Error OrderProjectDictRows(std::uint64_t project_id, const std::vector<std::uint64_t>& ids) {
  std::vector<Row> rows;
  if (ListProjectDictRows(project_id, rows)) return Error::Key("ServerError");
  // Fewer ids than rows are allowed, more are not; each id must also be a row of this project, and
  // all are checked before the first write.
  if (ids.size() > rows.size()) return Error::Key("ParamError");
  for (std::uint64_t id : ids) {
    bool known = false;
    for (const Row& r : rows) known = known || r.ID == id;
    if (!known) return Error::Key("ParamError");
  }
  if (ids.empty()) return {};
  orm::Error e = dao::WriteTransaction(DictRowTable<Row>(), [&](orm::Session& s) -> orm::Error {
    // Weights count down from 10000, so the ids [7, 3, 9] get 10000, 9999 and 9998. Rows that are
    // not listed keep their weight.
    std::uint64_t weight = 10000;
    for (std::uint64_t id : ids) {
      const orm::Map values{{"order_weight", weight--}};
      if (orm::Error err = orm::From<Row>(s).Where("id = ?", id).Where("project_id = ?", project_id).Update(values))
        return err;
    }
    return {};
  });
  if (e) {
    if (GlobalLogger) GlobalLogger->Error("PutWeight err:" + e.message(), {{"table", std::string(Row::kTable)}});
    return DictRowWriteFailed("PutWeight", e);
  }
  DictRowsChanged<Row>(project_id);
  return {};
}

// The template bodies are in this source file, so other files can link only to the row types
// instantiated here. A new row type needs a line below and its own branches in DictRowDao and
// DictRowsChanged, where the last else means versions.
#define MORVANE_PROJECT_DICT_ROW(Row)                                                              \
  template Error ListProjectDictRows<Row>(std::uint64_t, std::vector<Row>&);                       \
  template bool ProjectDictNameUsed<Row>(std::uint64_t, const std::string&, std::uint64_t);        \
  template Error AddProjectDictRow<Row>(Row&);                                                     \
  template Error ChangeProjectDictRow<Row>(const Row&, const boost::json::object&);                \
  template Error DeleteProjectDictRow<Row>(const Row&);                                            \
  template Error OrderProjectDictRows<Row>(std::uint64_t, const std::vector<std::uint64_t>&);

MORVANE_PROJECT_DICT_ROW(ProjectLabel)
MORVANE_PROJECT_DICT_ROW(ProjectCategoryLabel)
MORVANE_PROJECT_DICT_ROW(ProjectModule)
MORVANE_PROJECT_DICT_ROW(ProjectMilestone)
MORVANE_PROJECT_DICT_ROW(ProjectVersion)
#undef MORVANE_PROJECT_DICT_ROW

}  // namespace morvane::service
