#include "service/files/project_document.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <set>

#include "dao/document_dao.hpp"
#include "dao/project_document_dao.hpp"
#include "dao/org_dao.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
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

response::ProjectDirTree DocumentLogic::GetRootDirTree(std::uint64_t project_id) {
  response::ProjectDirTree root;
  root.Title = Translated("Document.Root");
  root.Children = GetProjectDirsTree(project_id);
  return root;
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

namespace {

using model::ProjectFile;

const std::string_view kFileTable = ProjectFile::Meta().table;

// The live entries directly in the folder, read in the session.
orm::Error LiveChildren(orm::Session& s, const std::string& uuid, std::vector<ProjectFile>& out) {
  out.clear();
  if (uuid.empty()) return {};
  return orm::From<ProjectFile>(s).Where("dir_uuid = ?", uuid).Find(out);
}

// The deleted entries directly in the folder.
orm::Error DeletedChildren(orm::Session& s, const std::string& uuid, std::vector<ProjectFile>& out) {
  out.clear();
  if (uuid.empty()) return {};
  return orm::From<ProjectFile>(s).Unscoped().Where("dir_uuid = ?", uuid).Where("deleted_at > 0").Find(out);
}

// Marks the entry deleted, and a folder's live entries as deleted with it.
// Each entry is marked before the entries inside it are read, so folders that
// hold each other end the walk.
orm::Error SoftDeleteIn(orm::Session& s, bool child, const ProjectFile& file, std::int64_t now) {
  orm::Map values{{"deleted_at", now}};
  if (child) values.emplace("is_deleted_dir_child", 1);
  if (orm::Error e = orm::From<ProjectFile>(s).Unscoped().Where("id = ?", file.ID).Update(values)) {
    GlobalLogger->Error("daoObj.Delete err :" + e.message(), {{"id", file.ID}});
    return e;
  }
  if (file.IsDir != 1) return {};
  std::vector<ProjectFile> children;
  if (orm::Error e = LiveChildren(s, file.Uuid, children)) return e;
  for (const auto& c : children)
    if (orm::Error e = SoftDeleteIn(s, true, c, now)) return e;
  return {};
}

orm::Error RestoreIn(orm::Session& s, const std::vector<std::uint64_t>& excluded, const ProjectFile& file) {
  if (Contains(excluded, file.ID)) return {};
  if (orm::Error e = orm::From<ProjectFile>(s).Unscoped().Where("id = ?", file.ID).Update(
          {{"deleted_at", 0}, {"is_deleted_dir_child", 0}})) {
    GlobalLogger->Error("daoObj.UpdateByMap err :" + e.message(), {{"id", file.ID}});
    return e;
  }
  if (file.IsDir != 1) return {};
  std::vector<ProjectFile> children;
  if (orm::Error e = DeletedChildren(s, file.Uuid, children)) return e;
  for (const auto& c : children)
    if (orm::Error e = RestoreIn(s, excluded, c)) return e;
  return {};
}

}  // namespace

std::string DocumentLogic::SoftDelete(bool child, model::ProjectFile file) {
  const std::int64_t now = Now();
  orm::Error e = dao::WriteTransaction({kFileTable}, [&](orm::Session& s) { return SoftDeleteIn(s, child, file, now); });
  return e ? TranslatedWithMsg(e.message()) : "";
}

Error DocumentLogic::SoftDeleteAll(const std::vector<model::ProjectFile>& files) {
  const std::int64_t now = Now();
  orm::Error e = dao::WriteTransaction({kFileTable}, [&](orm::Session& s) -> orm::Error {
    for (const auto& f : files)
      if (orm::Error e = SoftDeleteIn(s, false, f, now)) return e;
    return {};
  });
  return e ? Error(TranslatedWithMsg(e.message())) : Error();
}

std::string DocumentLogic::Restore(const std::vector<std::uint64_t>& excluded, const model::ProjectFile& file) {
  Error e = RestoreAll(excluded, {file});
  return e ? e.message() : "";
}

Error DocumentLogic::RestoreAll(const std::vector<std::uint64_t>& excluded, const std::vector<model::ProjectFile>& files) {
  orm::Error e = dao::WriteTransaction({kFileTable}, [&](orm::Session& s) -> orm::Error {
    for (const auto& f : files)
      if (orm::Error e = RestoreIn(s, excluded, f)) return e;
    return {};
  });
  return e ? Error(TranslatedWithMsg(e.message())) : Error();
}

Error DocumentLogic::MoveAll(const std::vector<model::ProjectFile>& files, const model::ProjectFile& target) {
  for (const auto& f : files)
    if (f.IsDir == 1 && target.ID != 0 && LiesIn(target, f)) return Error::Key("Document.MoveIntoItself");
  orm::Error e = dao::WriteTransaction({kFileTable}, [&](orm::Session& s) -> orm::Error {
    for (const auto& f : files) {
      if (f.DirUuid == target.Uuid) continue;
      const orm::Map values{{"dir_uuid", target.Uuid}, {"is_root", target.ID == 0 ? 1 : 2}};
      if (orm::Error e = orm::From<ProjectFile>(s).Unscoped().Where("id = ?", f.ID).Update(values)) {
        GlobalLogger->Error("dao.GetMainOssDao().UpdateByMap err :" + e.message(), {{"id", f.ID}});
        return e;
      }
    }
    return {};
  });
  return e ? Error(TranslatedWithMsg(e.message())) : Error();
}

Error ReadDocument(const std::string& uuid, model::ProjectFile& out) {
  out = {};
  if (uuid.empty()) return orm::Error::NotFound();
  orm::Error e = dao::GetProjectFileDao().GetByUuid(uuid, out);
  if (!e && out.ID == 0) return orm::Error::NotFound();
  return e;
}

Error ReadDocuments(const std::vector<std::string>& uuids, std::vector<model::ProjectFile>& out) {
  out.clear();
  if (uuids.empty()) return {};
  std::vector<model::ProjectFile> rows;
  if (orm::Error e = orm::From<model::ProjectFile>(*GlobalDB).Unscoped().Where("uuid IN (?)", orm::In(uuids)).Find(rows))
    return e;
  for (const auto& uuid : uuids) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const model::ProjectFile& r) { return r.Uuid == uuid; });
    if (it == rows.end()) return orm::Error::NotFound();
    out.push_back(*it);
  }
  return {};
}

Error RecycleBinIds(std::uint64_t project_id, std::vector<std::uint64_t>& out) {
  out.clear();
  std::vector<model::ProjectFile> rows;
  if (orm::Error e = dao::GetProjectFileDao().GetsByRecycle(project_id, rows)) return e;
  for (const auto& r : rows) out.push_back(r.ID);
  return {};
}

Error LocateDocument(const model::ProjectFile& file, StoredDocument& out) {
  out = {};
  if (file.IsDir == 1 || file.Path.empty() || !IsInsideFolder(file.Path)) return orm::Error::NotFound();
  out.content_type = ContentTypeOfExt(file.Ext);
  const std::string local = GetDocumentSavePath() + "/" + file.Path;
  std::error_code ec;
  if (std::filesystem::is_regular_file(local, ec)) {
    out.local_path = local;
    return {};
  }
  if (file.OssId != 0) dao::GetMainOssDao().Get(file.OssId, out.store);
  if (!IsObjectStoreType(out.store.Type)) return orm::Error::NotFound();
  out.key = file.OssPath.empty() ? file.FileName : file.OssPath;
  return {};
}

Error ReadStoredDocument(const StoredDocument& stored, const ObjectSink& sink) {
  return ReadObject(stored.key, stored.store, sink);
}

bool LiesIn(const model::ProjectFile& entry, const model::ProjectFile& folder) {
  if (folder.Uuid.empty()) return false;
  std::set<std::string> seen;
  model::ProjectFile at = entry;
  for (;;) {
    if (at.Uuid == folder.Uuid) return true;
    if (at.DirUuid.empty() || !seen.insert(at.Uuid).second) return false;
    model::ProjectFile holder;
    if (ReadDocument(at.DirUuid, holder)) return false;
    at = std::move(holder);
  }
}

Error UpdateDocument(const Caller& caller, model::ProjectFile& file, const std::string* name,
                     const std::string* content) {
  const auto dao = dao::GetProjectFileDao();
  model::ProjectFile changed = file;
  bool any = false;
  if (name != nullptr && !name->empty() && *name != file.Name) {
    model::ProjectFile same;
    if (!dao.GetByUuidAndDir(file.ProjectID, file.DirUuid, *name, same) && same.ID != 0 && same.ID != file.ID)
      return Error::Key("NameExist");
    changed.Name = *name;
    any = true;
  }
  if (content != nullptr) {
    UploadLogic u = NewDocumentUploadLogic(caller, UploadForm{}, file.ProjectID);
    if (std::string msg = u.UpdateContent(changed, *content); !msg.empty())
      return Error::Key("ServerError").Detail(msg);
    changed.Size = content->size();
    any = true;
  }
  if (!any) return {};
  changed.ModifierId = caller.user_id;
  changed.UpdatedAt = Now();
  if (orm::Error e = dao.Update(changed))
    return Error::Key("ServerError").Detail(e.message());
  file = std::move(changed);
  return {};
}

}  // namespace morvane::service
