#pragma once

// The document area of a project: folders and files in a tree, the folder
// listing, the recent and own lists, the answer form of an entry, and moving
// entries to the recycle bin and back with the entries inside a folder. The
// permanent deletion is UploadLogic::DeleteDocument (upload.hpp).

#include <cstdint>
#include <string>
#include <vector>

#include "records/project.hpp"
#include "records/response/project.hpp"
#include "service/files/document_format.hpp"
#include "service/files/storage.hpp"
#include "service/caller.hpp"
#include "service/error.hpp"

namespace morvane::service {

class DocumentLogic {
 public:
  // The language of the texts of the refusals that the entry operations write.
  std::string Language = "en";
  std::uint64_t UserId = 0;

  // A new folder in the parent (the project's top when empty).
  model::ProjectFile CreateDir(const std::string& name, const std::string& parent_uuid, std::uint64_t project_id);
  // The live entries of the folder (the top when empty), optionally by category
  // key and by a keyword the name contains literally.
  Error Gets(std::uint64_t project_id, const std::string& dir_uuid, const std::string& category,
             const std::string& keyword, const std::string& order_field, const std::string& direction,
             std::vector<response::ProjectFileInfo>& out);
  // The folder tree of the project; each folder shows at most once, also when
  // folders name each other as their holders.
  std::vector<response::ProjectDirTree> GetProjectDirsTree(std::uint64_t project_id);
  // The tree under one root node titled as the whole document area.
  response::ProjectDirTree GetRootDirTree(std::uint64_t project_id);
  static std::vector<response::ProjectDirTree> GetProjectSubDirsTree(const std::vector<model::ProjectFile>& dirs,
                                                                     const std::string& parent_uuid);
  Error GetsByUpdateLast(std::uint64_t project_id, std::vector<response::ProjectFileInfo>& out);
  Error GetsByMyCreate(std::uint64_t project_id, const std::string& keyword, const std::string& order_field,
                       const std::string& direction, std::vector<response::ProjectFileInfo>& out);
  Error GetsByRecycle(std::uint64_t project_id, std::vector<response::ProjectFileInfo>& out);
  response::ProjectFileInfo Format(const model::ProjectFile& file) const;

  // Moves the entry (and, for a folder, its live entries at every depth,
  // marked as deleted with their folder) to the recycle bin, in one
  // transaction. "" or the failure's text.
  std::string SoftDelete(bool child, model::ProjectFile file);
  // The same for every listed entry (each named by the request, so none is
  // marked as deleted with a folder), all in one transaction.
  Error SoftDeleteAll(const std::vector<model::ProjectFile>& files);
  // Brings the entry back with the deleted entries of a folder at every
  // depth, in one transaction; excluded ids stay, with everything below them.
  std::string Restore(const std::vector<std::uint64_t>& excluded, const model::ProjectFile& file);
  Error RestoreAll(const std::vector<std::uint64_t>& excluded, const std::vector<model::ProjectFile>& files);
  // Moves the entries into the folder (the zero record: the project's top) in
  // one transaction; an entry already there is left as it is. A folder moved
  // into itself or into a folder inside it would leave the tree: such a move
  // is refused ("Document.MoveIntoItself") and nothing moves.
  Error MoveAll(const std::vector<model::ProjectFile>& files, const model::ProjectFile& target);

 private:
  std::string Translated(std::string_view key) const;
  std::string TranslatedWithMsg(std::string_view msg) const;
  Error Formatted(orm::Error e, const std::vector<model::ProjectFile>& rows,
                  std::vector<response::ProjectFileInfo>& out) const;
};

DocumentLogic NewDocumentLogic(const Caller& caller);

// The entry with the uuid, also one in the recycle bin; the not-found error
// when there is none.
Error ReadDocument(const std::string& uuid, model::ProjectFile& out);
// The entries with the uuids, in the list's order; the not-found error when
// one of them is missing.
Error ReadDocuments(const std::vector<std::string>& uuids, std::vector<model::ProjectFile>& out);
// The project's recycle bin (the entries deleted by name), as ids.
Error RecycleBinIds(std::uint64_t project_id, std::vector<std::uint64_t>& out);

// Where a document's stored bytes are read from for a download: its local
// copy when that is there, else its object in the store of its storage row.
struct StoredDocument {
  std::string local_path;    // the local copy, "" when it is not there
  model::MainOss store;      // the object store that holds it otherwise
  std::string key;           // the object's key in that store
  std::string content_type;  // from the entry's extension
};
// The not-found error when the entry has no stored file anywhere (a folder,
// no path, or neither a local copy nor an object store).
Error LocateDocument(const model::ProjectFile& file, StoredDocument& out);
// Reads the object of a document that has no local copy into the sink as it
// arrives.
Error ReadStoredDocument(const StoredDocument& stored, const ObjectSink& sink);

// Whether the entry lies in the folder: it is the folder, or one of the
// folders that hold it (following "dir_uuid" upwards) is.
bool LiesIn(const model::ProjectFile& entry, const model::ProjectFile& folder);

// Renames the entry (a name that is empty or its own changes nothing) and
// rewrites its stored text when `content` is given, as the caller: a live
// entry of its folder (the project's top for an entry there) that already has
// the name refuses with "NameExist". The entry is saved with its modifier and
// change time; `file` receives it as saved.
Error UpdateDocument(const Caller& caller, model::ProjectFile& file, const std::string* name,
                     const std::string* content);

}  // namespace morvane::service
