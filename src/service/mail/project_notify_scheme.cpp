#include "service/mail/project_notify_scheme.hpp"

#include "dao/project_dao.hpp"
#include "global/logger.hpp"
#include "service/shared/column_changes.hpp"
#include "utils/translate.hpp"

namespace morvane::service {

Error GetProjectNotifyData(std::uint64_t project_id, const std::string& lang,
                           std::vector<model::ProjectNotifyData>& out) {
  out.clear();
  // Project 0 would match the rows of every project.
  if (project_id == 0) return {};
  if (orm::Error e = dao::GetProjectNotifyDataDao().GetsByProjectId(project_id, out)) return e;
  for (auto& row : out) row.Title = utils::Translate2("NotifyScheme." + row.Event, lang);
  return {};
}

Error UpdateProjectNotifyUserTypes(const model::ProjectNotifyData& row, const std::vector<std::string>& kinds,
                                   std::string& stored) {
  model::ProjectNotifyData written = row;
  written.UserTypeArr = model::JsonStrArr(kinds);
  if (Error e = CheckColumnsFit(model::ProjectNotifyData::Meta(), &written, {"user_type_arr"})) return e;
  stored = written.UserTypeArr.Value();
  orm::Map values;
  values["user_type_arr"] = stored;
  if (orm::Error e = dao::GetProjectNotifyDataDao().UpdateByMap(row.ID, values)) {
    if (GlobalLogger) GlobalLogger->Error("project_notify_data update failed:" + e.message(), {{"id", row.ID}});
    return e;
  }
  return {};
}

Error GetProjectNotifyTemplates(std::uint64_t notify_data_id,
                                std::map<std::string, response::ProjectNotifyDataTpl>& out) {
  out.clear();
  std::vector<model::ProjectNotifyDataTpl> rows;
  if (orm::Error e = dao::GetProjectNotifyDataTplDao().GetsByNotifyDataId(notify_data_id, rows)) return e;
  for (const auto& row : rows) {
    response::ProjectNotifyDataTpl tpl;
    tpl.Subject = row.Subject;
    tpl.Body = row.Body;
    out[row.Lang] = std::move(tpl);
  }
  return {};
}

}  // namespace morvane::service
