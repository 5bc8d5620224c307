#pragma once

// The upload logic: one object per request that stores a file sent by a user
// as an issue attachment or a project document. The file is checked (signed-in
// user, size, extension) before anything is written, stored under a fresh
// name in the local folder of its kind, and then copied to the object store
// that the settings choose for that kind; the local copy always stays. The
// object also creates Markdown documents from text, copies documents, reads
// and overwrites their text, and deletes documents for good.
//
// Messages are texts in the caller's language, empty on success. Every stored
// path is relative to its folder and never leaves it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/project.hpp"
#include "records/system.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The file of an upload as the request holds it: the name it was sent with,
// its size, and how its bytes are written into a new file at a path (false
// with the reason, and no file, when that fails).
struct UploadedFile {
  std::string filename;
  std::uint64_t size = 0;
  std::function<bool(const std::string& path, std::string& error)> save_to;
};

// What an upload request sends besides its caller: the form file "file" and
// the query values that the upload reads (request::UploadFormOf reads them).
struct UploadForm {
  std::optional<UploadedFile> file;     // none when the request has none
  std::string form_error;               // why the form could not be read, "" when it could
  std::optional<std::string> uuid;      // "uuid": absent, empty or the identifier to store under
  std::string module;                   // "module"
  std::string project_id;               // "project_id" of the query, else of the path
  std::string issue_id;                 // "issue_id"
  std::string dir_uuid;                 // "dir_uuid": the folder of a document
};

// The built-in list of allowed extensions of both kinds.
inline constexpr std::string_view kDefaultAllowedExt =
    "jpg,jpeg,png,gif,doc,docx,xls,xlsx,ppt,pptx,pdf,txt,zip,rar,7z,mp3,mp4,avi,rmvb,rm,flv,wmv,mkv";

class UploadLogic {
 public:
  std::string Type;  // "attachment" or "document"
  Caller Who;
  UploadForm Form;
  std::uint64_t UserId = 0;
  std::uint64_t ProjectId = 0;
  bool RequireAuth = true;
  std::string SettingSaveDir;
  std::string OriginFileName;
  std::string NewFileName;
  std::string SavedRelatePath;
  std::string ContextType;
  std::string FinalUrl;
  std::int64_t Size = 0;
  std::string Ext;
  std::string Uuid;

  // Stores the form file "file" and copies it to the object store.
  std::string Upload();
  // Copies a stored file to the object store of the storage row; FinalUrl and
  // NewFileName are the local ones unless the store took the file and gave
  // back an address. Always "".
  std::string Put(const std::string& file_name, const std::string& local_path);
  std::string PutAttachment(model::MainFileAttachment& out);
  std::string PutDocument(model::ProjectFile& out);
  std::string AddFileByContent(std::uint64_t project_id, const std::string& name, const std::string& dir_uuid,
                               const std::string& content, model::ProjectFile& out);
  // A copy of a document (a folder is copied empty) into the target folder
  // (the zero record: the project's top), under a stored path of its own.
  std::string Copy(const model::ProjectFile& source, const model::ProjectFile& target_dir, model::ProjectFile& out);
  // Copies of every listed document, their rows inserted in one transaction:
  // when one cannot be made, no row is written and no copied file stays.
  std::string CopyAll(const std::vector<model::ProjectFile>& sources, const model::ProjectFile& target_dir,
                      std::vector<model::ProjectFile>& out);
  std::string GetContent(const model::ProjectFile& file, std::string& out);
  // Overwrites the file; the record's url, url_expired_at and oss_path follow
  // the store step. The caller saves the record.
  std::string UpdateContent(model::ProjectFile& file, const std::string& content);
  // Deletes the entry for good, with the entries inside a folder and the
  // stored files; entries whose id is excluded stay. The first failure is the
  // answer.
  std::string DeleteDocument(const std::vector<std::uint64_t>& excluded, const model::ProjectFile& file);
  // Deletes the listed entries for good, each with every entry inside a
  // folder at every depth (excluded ids stay, with everything below them), in
  // one transaction; after its commit the stored files are removed through
  // the stored-file service (stored_files.hpp). The error when no row was
  // deleted; `file_failure` receives the first stored file that could not be
  // removed ("" when all went).
  Error DeleteDocuments(const std::vector<std::uint64_t>& excluded, const std::vector<model::ProjectFile>& files,
                        std::string& file_failure);

  const std::string& saveDir() const { return saveDir_; }
  const std::vector<std::string>& allowedExt() const { return allowedExt_; }
  std::int64_t maxUploadSize() const { return maxUploadSize_; }
  const model::MainOss& ossObj() const { return ossObj_; }

 private:
  friend UploadLogic NewAttachmentUploadLogic(const Caller& who, UploadForm form);
  friend UploadLogic NewDocumentUploadLogic(const Caller& who, UploadForm form, std::uint64_t project_id);

  // The checks of Upload before anything is written; the form file on success.
  std::string Check(const UploadedFile*& file);
  // Writes the checked file and runs the store step.
  std::string Store(const UploadedFile& file);
  void Bind(const Caller& who, UploadForm form, std::uint64_t project_id);
  std::string Translated(std::string_view key) const;
  std::string TranslatedWithMsg(std::string_view msg) const;
  // The local path of a stored relative path; "" when it would leave the folder.
  std::string LocalPath(const std::string& relate_path) const;
  std::string DayFolder(const std::string& kind_folder, std::string& date) const;
  // A copy's row and its stored bytes (and object), not yet inserted.
  std::string PrepareCopy(const model::ProjectFile& source, const model::ProjectFile& target_dir,
                          model::ProjectFile& copy);
  // Removes what PrepareCopy stored for a copy whose row was not written.
  void DropCopy(const model::ProjectFile& copy);

  std::string saveDir_;
  std::vector<std::string> allowedExt_;
  std::int64_t maxUploadSize_ = 0;
  model::MainOss ossObj_;
  bool putToStore_ = false;  // the last Put went to the object store
};

// The attachment upload of the caller, in the caller's project.
UploadLogic NewAttachmentUploadLogic(const Caller& who, UploadForm form);
// The document upload of the caller into the project.
UploadLogic NewDocumentUploadLogic(const Caller& who, UploadForm form, std::uint64_t project_id);

model::MainOss GetAttachmentOssObj();
model::MainOss GetDocumentOssObj();
std::string GetAttachmentSavePath();
std::string GetDocumentSavePath();

// Each document category of the project by key, with its extensions; empty
// when the read fails.
std::map<std::string, std::vector<std::string>> GetDocumentCategories(std::uint64_t project_id);

// The allowed list of an extension setting: white space removed, split at ",".
std::vector<std::string> AllowedExtOf(std::string_view setting);
// A size setting in bytes ("" and "0" give `fallback`; a text that is no size gives 0).
std::int64_t UploadSizeOf(std::string_view setting, std::string_view fallback);

// A relative stored path that stays inside its folder: not empty, not
// absolute, no ".." element, no "\" and no NUL.
bool IsInsideFolder(std::string_view relate_path);

// The body limit of a multipart request to the server by its target: the
// document size limit for paths that hold "/document", the attachment limit
// for paths that hold "/upload", each with room for the form around the file;
// nothing (the server's own limit) for other targets. The server refuses a
// larger body while it reads it.
std::optional<std::size_t> UploadRequestLimit(std::string_view target);

// The content type of a file extension (without its dot);
// "application/octet-stream" for one that has no known type.
std::string ContentTypeOfExt(const std::string& ext);

// A random (version 4) UUID in its 36-character text form.
std::string NewUuid();

}  // namespace morvane::service
