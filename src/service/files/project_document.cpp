#include "service/files/project_document.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

#include "dao/document_dao.hpp"
#include "dao/project_document_dao.hpp"
#include "global/logger.hpp"
#include "service/account/clock.hpp"
#include "service/project/dict_cache.hpp"
#include "service/setting.hpp"
#include "service/files/upload.hpp"
#include "utils/datetime.hpp"
#include "utils/digest.hpp"
#include "utils/request.hpp"
#include "utils/translate.hpp"

namespace morvane::service {

namespace {


bool Contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void Tree(const std::vector<model::ProjectFile>& dirs, const std::string& parent, std::set<std::string>& seen,
          std::vector<response::ProjectDirTree>& out) {
  for (const auto& d : dirs) {
    if (d.DirUuid != parent || !seen.insert(d.Uuid).second) continue;
    response::ProjectDirTree node;
    node.Title = d.Name;
    node.Value = d.Uuid;
    node.Key = d.Uuid;
    node.Children.emplace();
    Tree(dirs, d.Uuid, seen, *node.Children);
    out.push_back(std::move(node));
  }
}

}  // namespace

DocumentLogic NewDocumentLogic(const Caller& caller) {
  DocumentLogic d;
  d.Language = caller.language;
  d.UserId = caller.user_id;
  return d;
}

std::string DocumentLogic::Translated(std::string_view key) const {
  return utils::Translate2(key, Language);
}

std::string DocumentLogic::TranslatedWithMsg(std::string_view msg) const {
  return utils::TranslateByTpl2("ServerErrorWithMsg", {{"msg", boost::json::value(std::string(msg))}}, Language);
}

model::ProjectFile DocumentLogic::CreateDir(const std::string& name, const std::string& parent_uuid,
                                            std::uint64_t project_id) {
  model::ProjectFile r;
  r.ProjectID = project_id;
  r.Name = name;
  r.FileName = name;
  r.CreateById = UserId;
  r.Uuid = utils::RandString(32);
  r.IsDir = 1;
  r.IsRoot = 1;
  if (!parent_uuid.empty()) {
    r.IsRoot = 2;
    r.DirUuid = parent_uuid;
  }
  dao::GetProjectFileDao().Insert(r);
  return r;
}

response::ProjectFileInfo DocumentLogic::Format(const model::ProjectFile& file) const {
  return FormatProjectFile(file);
}

Error DocumentLogic::Formatted(orm::Error e, const std::vector<model::ProjectFile>& rows,
                               std::vector<response::ProjectFileInfo>& out) const {
  out.clear();
  if (e) return Error(TranslatedWithMsg(e.message()));
  for (const auto& r : rows) out.push_back(Format(r));
  return {};
}

Error DocumentLogic::Gets(std::uint64_t project_id, const std::string& dir_uuid, const std::string& category,
                          const std::string& keyword, const std::string& order_field, const std::string& direction,
                          std::vector<response::ProjectFileInfo>& out) {
  out.clear();
  if (project_id == 0) return Error(Translated("ParamError"));
  if (!dir_uuid.empty()) {
    model::ProjectFile dir;
    if (dao::GetProjectFileDao().GetByUuid(dir_uuid, dir)) return Error(Translated("ParamError"));
  }
  std::vector<std::string> exts;
  const std::vector<std::string>* filter = nullptr;
  if (!category.empty()) {
    std::vector<model::ProjectFileCategory> categories;
    dao::GetProjectFileCategoryDao().GetsByProject(project_id, categories);
    for (const auto& c : categories)
      if (c.Key == category) {
        exts = c.Value.items();
        filter = &exts;
        break;
      }
  }
  std::vector<model::ProjectFile> rows;
  orm::Error e = dao::GetProjectDocumentListDao().GetsInFolder(project_id, dir_uuid.empty(), dir_uuid, filter, keyword,
                                                               order_field, direction, rows);
  return Formatted(e, rows, out);
}

std::vector<response::ProjectDirTree> DocumentLogic::GetProjectDirsTree(std::uint64_t project_id) {
  std::vector<model::ProjectFile> dirs;
  if (dao::GetProjectFileDao().GetDirs(project_id, dirs)) return {};
  return GetProjectSubDirsTree(dirs, "");
}

std::vector<response::ProjectDirTree> DocumentLogic::GetProjectSubDirsTree(const std::vector<model::ProjectFile>& dirs,
                                                                           const std::string& parent_uuid) {
  std::vector<response::ProjectDirTree> out;
  std::set<std::string> seen{parent_uuid};
  Tree(dirs, parent_uuid, seen, out);
  return out;
}

Error DocumentLogic::GetsByUpdateLast(std::uint64_t project_id, std::vector<response::ProjectFileInfo>& out) {
  std::vector<model::ProjectFile> rows;
  orm::Error e = dao::GetProjectFileDao().GetsByUpdateLast(project_id, rows);
  return Formatted(e, rows, out);
}

Error DocumentLogic::GetsByMyCreate(std::uint64_t project_id, const std::string& keyword,
                                    const std::string& order_field, const std::string& direction,
                                    std::vector<response::ProjectFileInfo>& out) {
  std::vector<model::ProjectFile> rows;
  orm::Error e = dao::GetProjectFileDao().GetsByUserCreate(project_id, UserId, keyword, order_field, direction, rows);
  return Formatted(e, rows, out);
}

Error DocumentLogic::GetsByRecycle(std::uint64_t project_id, std::vector<response::ProjectFileInfo>& out) {
  std::vector<model::ProjectFile> rows;
  orm::Error e = dao::GetProjectFileDao().GetsByRecycle(project_id, rows);
  return Formatted(e, rows, out);
}

std::string DocumentLogic::SoftDelete(bool child, model::ProjectFile file) {
  const auto dao = dao::GetProjectFileDao();
  std::string first_failure;
  if (child) {
    file.IsDeletedDirChild = 1;
    if (orm::Error e = dao.UpdateByMap(file.ID, {{"is_deleted_dir_child", 1}})) first_failure = TranslatedWithMsg(e.message());
  }
  if (orm::Error e = dao.UpdateByMap(file.ID, {{"deleted_at", Now()}})) {
    GlobalLogger->Error("daoObj.Delete err :" + e.message());
    return TranslatedWithMsg(e.message());
  }
  if (file.IsDir != 1) return first_failure;
  std::vector<model::ProjectFile> children;
  dao.GetsByDirUuid(file.Uuid, children);
  for (auto& c : children) {
    if (c.DeletedAt != 0) continue;
    std::string msg = SoftDelete(true, std::move(c));
    if (first_failure.empty()) first_failure = std::move(msg);
  }
  return first_failure;
}

std::string DocumentLogic::Restore(const std::vector<std::uint64_t>& excluded, const model::ProjectFile& file) {
  if (Contains(excluded, file.ID)) return "";
  const auto dao = dao::GetProjectFileDao();
  if (orm::Error e = dao.UpdateByMap(file.ID, {{"deleted_at", 0}, {"is_deleted_dir_child", 0}})) {
    GlobalLogger->Error("daoObj.UpdateByMap err :" + e.message());
    return TranslatedWithMsg(e.message());
  }
  if (file.IsDir != 1) return "";
  std::vector<model::ProjectFile> children;
  dao.GetsByDirUuid(file.Uuid, children);
  std::string first_failure;
  for (const auto& c : children) {
    if (c.DeletedAt == 0) continue;
    std::string msg = Restore(excluded, c);
    if (first_failure.empty()) first_failure = std::move(msg);
  }
  return first_failure;
}

}  // namespace morvane::service
