/*
 * Writes a project's columns and its detail row in one transaction, reloads the cached project
 * list afterwards, and sends project messages to browsers through the hub. The three functions do
 * not call each other: checking the name before an update and pushing the change after it are up
 * to the caller, who can use the returned ProjectChange for that.
 */
#include "service/project/project_update.hpp"

#include <boost/json/serialize.hpp>

#include <memory>
#include <utility>

#include "dao/project_dao.hpp"
#include "dao/transaction.hpp"
#include "global/hub.hpp"
#include "orm/db.hpp"
#include "orm/json.hpp"
#include "orm/json_column.hpp"
#include "records/project.hpp"
#include "records/response/common.hpp"
#include "service/shared/dict_cache.hpp"

namespace morvane::service {
namespace {

// Serve both as column names in the update and, for the detail, as the key in the before and after
// maps.
constexpr const char* kDetail = "detail";
constexpr const char* kDetailEditorType = "detail_editor_type";

}  // namespace

// The project's own row does not count, so saving an unchanged name passes. A lookup that returns
// an error counts as not taken.
bool ProjectNameTakenByOther(const std::string& name, std::uint64_t id) {
  if (name.empty()) return false;
  model::Project same;
  return !dao::GetProjectMainDao().GetByName(name, same) && same.ID != 0 && same.ID != id;
}

Error UpdateProject(std::uint64_t id, const boost::json::object& values, const std::string& detail,
                    const std::string& editor_type, ProjectChange& out) {
  out = ProjectChange{};
  orm::Map columns;
  // Keys become column names as they stand, so the caller decides which columns may be written.
  for (const auto& [key, value] : values) columns[std::string(key)] = orm::json::ColumnValue(value);
  ProjectChange change;
  orm::Error err = dao::WriteTransaction(
      {model::Project::kTable, model::ProjectExtra::kTable}, [&](orm::Session& s) -> orm::Error {
        // Results are gathered afresh on each run of this body and reach `out` only after the
        // transaction succeeded.
        change = ProjectChange{};
        if (orm::Error e = s.Model<model::Project>().Where("id = ?", id).Update(columns, &change.rows)) return e;
        // A posted detail is stored even when the row itself stays as it was.
        if (detail.empty()) return {};
        model::ProjectExtra extra;
        orm::Error read = s.Model<model::ProjectExtra>().Where("project_id = ?", id).First(extra);
        // A newly made detail row leaves both maps empty, so the caller sees no detail change for
        // it.
        if (read.IsNotFound()) {
          extra = model::ProjectExtra{};
          extra.ProjectID = id;
          extra.Detail = detail;
          extra.DetailEditorType = editor_type;
          return s.Insert(extra);
        }
        if (read) return read;
        // The old text has to be kept before the update overwrites it; a change from "a" to "b"
        // reports "a" here and "b" below.
        change.pre_extra[kDetail] = extra.Detail;
        if (orm::Error e = s.Model<model::ProjectExtra>()
                               .Where("id = ?", extra.ID)
                               .Update({{kDetail, detail}, {kDetailEditorType, editor_type}})) {
          return e;
        }
        change.curr_extra[kDetail] = detail;
        return {};
      });
  if (err) return Error::Key("ServerErrorWithMsg").WithParam("msg", err.message());
  // Runs after the transaction so that the reload sees the written rows. A detail counts even when
  // no project row changed.
  if (change.rows != 0 || !detail.empty()) LoadDictProjects();
  out = std::move(change);
  return {};
}

void PushProject(const std::vector<std::uint64_t>& user_ids, std::string action, boost::json::value param) {
  // The local pointer keeps the hub alive for the whole call. Without a hub or users nothing is
  // sent.
  std::shared_ptr<Hub> hub = GlobalHub;
  if (!hub || user_ids.empty()) return;
  response::WsMessage message;
  message.Type = "SyncProject";
  message.Action = std::move(action);
  message.Param = std::move(param);
  hub->BroadcastProject(user_ids, orm::json::Put(message));
}

}  // namespace morvane::service
