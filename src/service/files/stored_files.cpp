/*
 * Deletes the stored copies behind document and attachment records, and holds two database steps
 * for callers' transactions. A removal tries the local file first and then the object in its
 * store; a failure of the first does not stop the second, and both reasons come back in one
 * FileRemoval. Documents find their storage row by id, attachments by the type name in their
 * source. Failures are logged in the helpers, which lets the list versions ignore the results.
 */
#include "service/files/stored_files.hpp"

#include <filesystem>
#include <system_error>

#include "dao/org_dao.hpp"
#include "global/logger.hpp"
#include "orm/query.hpp"
#include "service/files/storage.hpp"
#include "service/files/upload.hpp"

namespace morvane::service {

namespace {


// Removes the file at the folder and the relative path; the reason when it
// could not be removed (also when it was not there).
std::string RemoveLocal(const std::string& folder, const std::string& relate_path) {
  // The check precedes the join, so a refused path never reaches the file system; the file stays
  // and the refusal is reported as the error.
  if (!IsInsideFolder(relate_path)) {
    GlobalLogger->Error("stored path leaves its folder, file kept", {{"absPath", relate_path}});
    return "path refused: " + relate_path;
  }
  const std::string path = folder + "/" + relate_path;
  std::error_code ec;
  if (std::filesystem::remove(path, ec)) return "";
  // remove() returns false without an error code when nothing was there, so that case gets its own
  // text.
  const std::string why = ec ? ec.message() : "no such file or directory";
  GlobalLogger->Error("os.Remove err :" + why, {{"absPath", path}});
  return why;
}

// Deletes the object from the row's store; "" when the row is no object store.
std::string RemoveObject(const std::string& key, const model::MainOss& row) {
  if (!IsObjectStoreType(row.Type) || key.empty()) return "";
  if (Error e = DeleteObject(key, row)) {
    GlobalLogger->Error("stored object not removed: " + e.message(), {{"type", row.Type}, {"key", key}});
    return e.message();
  }
  return "";
}

}  // namespace

FileRemoval RemoveDocumentFile(const model::ProjectFile& file, const model::MainOss* row) {
  FileRemoval out;
  if (file.IsDir == 1 || file.Path.empty()) return out;
  out.local_error = RemoveLocal(GetDocumentSavePath(), file.Path);
  model::MainOss stored_in;
  // A row passed by the caller is used only when its id matches, which saves a query; with another
  // id it is ignored and the entry's own row is read.
  if (row != nullptr && row->ID == file.OssId) {
    stored_in = *row;
  } else if (file.OssId != 0) {
    dao::GetMainOssDao().Get(file.OssId, stored_in);
  }
  out.local_row = stored_in.Type == "local";
  out.store_error = RemoveObject(file.FileName, stored_in);
  return out;
}

FileRemoval RemoveAttachmentFile(const model::MainFileAttachment& attachment) {
  FileRemoval out;
  if (attachment.RelatePath.empty()) return out;
  out.local_error = RemoveLocal(GetAttachmentSavePath(), attachment.RelatePath);
  model::MainOss stored_in;
  // The attachment carries no row id here, so the row is looked up by store type. For other
  // sources stored_in keeps its defaults.
  if (IsObjectStoreType(attachment.Source)) dao::GetMainOssDao().GetByType(attachment.Source, stored_in);
  out.local_row = attachment.Source == "local";
  out.store_error = RemoveObject(attachment.FileName, stored_in);
  return out;
}

void RemoveDocumentFiles(const std::vector<model::ProjectFile>& files) {
  // No row is passed, so each document with a non-zero OssId and a stored path causes its own
  // lookup.
  for (const auto& f : files) (void)RemoveDocumentFile(f);
}

void RemoveAttachmentFiles(const std::vector<model::MainFileAttachment>& attachments) {
  for (const auto& a : attachments) (void)RemoveAttachmentFile(a);
}

orm::Error ReadProjectStoredFiles(orm::Session& s, std::uint64_t project_id, std::vector<model::ProjectFile>& documents,
                                  std::vector<model::MainFileAttachment>& attachments) {
  // If this query fails, the attachments are not read, so the caller must not act on the lists
  // after an error.
  if (orm::Error e = orm::From<model::ProjectFile>(s).Unscoped().Where("project_id = ?", project_id).Find(documents))
    return e;
  return orm::From<model::MainFileAttachment>(s).Unscoped().Where("project_id = ?", project_id).Find(attachments);
}

orm::Error ClaimUploadForIssue(orm::Session& s, std::uint64_t attachment_id, std::uint64_t user_id,
                               std::int64_t project_id, std::uint64_t issue_id) {
  // The conditions are part of the UPDATE, so test and claim are one statement, and an upload
  // already given to an issue no longer matches. NULL is tested separately because in SQL "= 0" is
  // not true for NULL.
  return s.Model<model::MainFileAttachment>()
      .Where("id = ? AND user_id = ? AND (issue_id = 0 OR issue_id IS NULL) AND "
             "(project_id = 0 OR project_id IS NULL OR project_id = ?)",
             attachment_id, user_id, project_id)
      .Update({{"project_id", project_id}, {"issue_id", issue_id}});
}

}  // namespace morvane::service
