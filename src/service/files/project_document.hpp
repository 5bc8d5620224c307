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
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::orm {
class Session;
namespace json {
class Writer;
}
}  // namespace morvane::orm

namespace morvane::service {

// How deep folders nest: a folder lies in at most kMaxFolderDepth - 1 others.
inline constexpr std::size_t kMaxFolderDepth = 32;

// The folder tree, kept flat so that a chain of any depth (older data may
// hold folders nested far deeper than kMaxFolderDepth) is built and written
// without a call per level: nodes[0] is the root, and each node lists the
// places of its sub-folders in the order the folders were read.
struct DirTree {
  struct Node {
    std::string title;
    std::string uuid;
    std::vector<std::size_t> children;
  };
  std::vector<Node> nodes;
};

// The folders inside `parent_uuid` (the project's top when empty), at every
// depth, under a root node with the title and that uuid. Each folder shows at
// most once, also when folders name each other as their holders.
DirTree BuildDirTree(const std::vector<model::ProjectFile>& dirs, const std::string& parent_uuid, std::string title);
// Writes the root node as a tree node of the answers: {"title", "value",
// "key" (both the uuid), "children" (the sub-folders' nodes, [] for none)}.
void WriteDirTree(orm::json::Writer& w, const DirTree& tree);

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
  // The live folders of the project under one root node titled as the whole
  // document area (an unreadable folder list gives the root alone).
  DirTree GetRootDirTree(std::uint64_t project_id);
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
  // is refused ("Document.MoveIntoItself") and nothing moves; so is a folder
  // whose folders would then nest deeper than kMaxFolderDepth
  // ("Document.TooDeep").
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

// The entries that a restore or a final delete of the listed entries
// reaches, read in the session: each listed entry and, for a folder, the
// entries of its project's recycle-bin side (deleted ones) inside it at every
// depth, each once; an excluded id stays, with everything below it. A live
// entry inside a deleted folder (one restored by itself) is never reached,
// nor what lies below it.
orm::Error BinnedSubtrees(orm::Session& s, const std::vector<model::ProjectFile>& roots,
                          const std::vector<std::uint64_t>& excluded, std::vector<model::ProjectFile>& out);

// Whether `levels` levels of folders fit into the folder (the zero record:
// the project's top) within kMaxFolderDepth: "Document.TooDeep" when not.
Error CheckFolderRoom(const model::ProjectFile& folder, std::size_t levels);

// Renames the entry (a name that is empty or its own changes nothing) and
// rewrites its stored text when `content` is given, as the caller: a live
// entry of its folder (the project's top for an entry there) that already has
// the name refuses with "NameExist". The entry is saved with its modifier and
// change time; `file` receives it as saved.
Error UpdateDocument(const Caller& caller, model::ProjectFile& file, const std::string* name,
                     const std::string* content);

}  // namespace morvane::service
