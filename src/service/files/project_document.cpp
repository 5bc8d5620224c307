/*
 * Manages a project's documents and folders: listing, the folder tree, the recycle bin, moving,
 * finding the stored content and editing. An entry names its holder by uuid in dir_uuid, empty at
 * the project's top, so the work on folders consists of walks along those links, up to the holders
 * or down a level at a time. The walks remember what they have seen or marked, so links that form
 * a ring still end. Deletes, restores and moves of several entries share one write transaction
 * each, and a move makes its depth and ring checks before that transaction starts.
 */
#include "service/files/project_document.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <map>
#include <set>

#include "dao/document_dao.hpp"
#include "dao/project_document_dao.hpp"
#include "dao/org_dao.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/json_writer.hpp"
#include "service/shared/clock.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/setting.hpp"
#include "service/files/upload.hpp"
#include "utils/datetime.hpp"
#include "utils/digest.hpp"
#include "utils/request.hpp"
#include "utils/translate.hpp"

namespace morvane::service {

DirTree BuildDirTree(const std::vector<model::ProjectFile>& dirs, const std::string& parent_uuid, std::string title) {
  // The keys are views into the strings of `dirs`, which must stay unchanged while the map is in
  // use.
  std::map<std::string_view, std::vector<std::size_t>> inside;  // holder's uuid -> the folders in it, in read order
  for (std::size_t i = 0; i < dirs.size(); ++i) inside[dirs[i].DirUuid].push_back(i);
  DirTree tree;
  tree.nodes.push_back({std::move(title), parent_uuid, {}});
  // The starting uuid counts as seen, so a folder that leads back to it, or a uuid met twice, is
  // not added again.
  std::set<std::string_view> seen{parent_uuid};
  // Breadth first: each node's sub-folders are found once, whatever the depth.
  for (std::size_t at = 0; at < tree.nodes.size(); ++at) {
    auto found = inside.find(tree.nodes[at].uuid);
    if (found == inside.end()) continue;
    for (std::size_t i : found->second) {
      const model::ProjectFile& d = dirs[i];
      if (!seen.insert(d.Uuid).second) continue;
      // Children are kept as indexes because push_back may move the nodes. For A at the top, B
      // inside A and C at the top, the nodes are root, A, C, B; the root gets children 1 and 2,
      // and A gets 3.
      tree.nodes[at].children.push_back(tree.nodes.size());
      tree.nodes.push_back({d.Name, d.Uuid, {}});
    }
  }
  return tree;
}

// Writes the tree without recursion, so deep nesting does not use up the call stack. An empty tree
// becomes null, and a node without sub-folders gets an empty "children" list.
void WriteDirTree(orm::json::Writer& w, const DirTree& tree) {
  if (tree.nodes.empty()) return w.Null();
  auto open = [&w](const DirTree::Node& n) {
    w.BeginObject();
    w.Key("title");
    w.String(n.title);
    w.Key("value");
    w.String(n.uuid);
    w.Key("key");
    w.String(n.uuid);
    w.Key("children");
    w.BeginArray();
  };
  // The path from the root to the node being written, with the next child
  // of each node on it.
  std::vector<std::pair<std::size_t, std::size_t>> path{{0, 0}};
  open(tree.nodes[0]);
  while (!path.empty()) {
    auto& [node, next] = path.back();
    const std::vector<std::size_t>& children = tree.nodes[node].children;
    if (next < children.size()) {
      // `next` must be advanced before the emplace_back below, which may move the path's storage
      // and leave `node` and `next` dangling. `children` stays valid, as it belongs to the tree.
      const std::size_t child = children[next++];
      open(tree.nodes[child]);
      path.emplace_back(child, 0);
      continue;
    }
    w.EndArray();
    w.EndObject();
    path.pop_back();
  }
}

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
  // is_root is 1 for a folder at the project's top and 2 for one inside another; MoveAll keeps the
  // same rule.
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
  // The list is emptied before the error is looked at, so a failed read never leaves old rows with
  // the caller.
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
    // A folder uuid that cannot be read is answered as a wrong parameter, whatever the cause; an
    // empty one means the project's top.
    if (dao::GetProjectFileDao().GetByUuid(dir_uuid, dir)) return Error(Translated("ParamError"));
  }
  std::vector<std::string> exts;
  // Stays null when no category is asked for or the project has none with that key. A category
  // found without extensions passes an empty list instead, so the query can tell the two cases
  // apart.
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

DirTree DocumentLogic::GetRootDirTree(std::uint64_t project_id) {
  std::vector<model::ProjectFile> dirs;
  // After a failed read the tree still has its root node, so the caller gets a usable, if empty,
  // tree.
  if (dao::GetProjectFileDao().GetDirs(project_id, dirs)) dirs.clear();
  return BuildDirTree(dirs, "", Translated("Document.Root"));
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

// The most ids or uuids that one statement names.
constexpr std::size_t kChunk = 1000;

// Runs `fn` on the list in pieces of at most kChunk entries.
template <class T, class Fn>
orm::Error InChunks(const std::vector<T>& all, Fn fn) {
  // 2500 entries make calls with 1000, 1000 and 500. An empty list makes no call at all, so no
  // statement with an empty IN list is built. The first error ends the run.
  for (std::size_t at = 0; at < all.size(); at += kChunk) {
    const std::vector<T> part(all.begin() + at, all.begin() + std::min(all.size(), at + kChunk));
    if (orm::Error e = fn(part)) return e;
  }
  return {};
}

// The entries of the project held by the folders (one level down), read in
// the session: the live ones, or those of the recycle bin's side (deleted
// ones), with the columns that the walks need.
orm::Error EntriesIn(orm::Session& s, std::uint64_t project_id, const std::vector<std::string>& folders, bool deleted,
                     bool dirs_only, std::vector<ProjectFile>& out) {
  out.clear();
  return InChunks(folders, [&](const std::vector<std::string>& part) -> orm::Error {
    orm::From<ProjectFile> q(s);
    // The plain query sees live rows only; Unscoped lifts that limit, and the condition then keeps
    // just the deleted ones. One call therefore reads one side, never both.
    if (deleted) q.Unscoped().Where("deleted_at > 0");
    if (dirs_only) q.Where("is_dir = 1");
    std::vector<ProjectFile> rows;
    // Only these four columns are filled. The rows carry no project id, so callers take it from
    // the entry they started with.
    if (orm::Error e = q.Select({"id", "uuid", "dir_uuid", "is_dir"})
                           .Where("project_id = ?", project_id)
                           .Where("dir_uuid IN (?)", orm::In(part))
                           .Find(rows))
      return e;
    out.insert(out.end(), rows.begin(), rows.end());
    return {};
  });
}

orm::Error UpdateIds(orm::Session& s, const std::vector<std::uint64_t>& ids, const orm::Map& values) {
  return InChunks(ids, [&](const std::vector<std::uint64_t>& part) {
    // Unscoped, because a restore uses this helper on rows that are already marked deleted.
    return orm::From<ProjectFile>(s).Unscoped().Where("id IN (?)", orm::In(part)).Update(values);
  });
}

// Marks the entry deleted, and a folder's live entries at every depth as
// deleted with it, a level at a time. Each level is marked before the level
// inside it is read, so folders that hold each other end the walk.
orm::Error SoftDeleteIn(orm::Session& s, bool child, const ProjectFile& file, std::int64_t now) {
  orm::Map values{{"deleted_at", now}};
  // The mark tells an entry that went into the bin with its folder from one that was deleted by
  // itself.
  if (child) values.emplace("is_deleted_dir_child", 1);
  if (orm::Error e = UpdateIds(s, {file.ID}, values)) {
    GlobalLogger->Error("daoObj.Delete err :" + e.message(), {{"id", file.ID}});
    return e;
  }
  // An empty uuid must not start a walk: it would match the dir_uuid of the entries at the
  // project's top and delete them all.
  if (file.IsDir != 1 || file.Uuid.empty()) return {};
  const orm::Map inside{{"deleted_at", now}, {"is_deleted_dir_child", 1}};
  std::vector<std::string> level{file.Uuid};
  // With file a and folder G in the folder, and file b in G, the first pass marks a and G and the
  // second marks b. Entries already in the bin are not read here and keep their earlier deletion
  // time.
  while (!level.empty()) {
    std::vector<ProjectFile> children;
    if (orm::Error e = EntriesIn(s, file.ProjectID, level, false, false, children)) return e;
    level.clear();
    std::vector<std::uint64_t> ids;
    for (const auto& c : children) {
      ids.push_back(c.ID);
      if (c.IsDir == 1 && !c.Uuid.empty()) level.push_back(c.Uuid);
    }
    if (orm::Error e = UpdateIds(s, ids, inside)) {
      GlobalLogger->Error("daoObj.Delete err :" + e.message(), {{"id", file.ID}});
      return e;
    }
  }
  return {};
}

orm::Error RestoreIn(orm::Session& s, const std::vector<std::uint64_t>& excluded, const ProjectFile& file) {
  std::vector<ProjectFile> reached;
  // The entry itself is among those reached unless it is excluded. Whatever lies in the bin below
  // it comes back too, including entries deleted separately before the folder, except the excluded
  // ones and what is reached through them.
  if (orm::Error e = BinnedSubtrees(s, {file}, excluded, reached)) return e;
  std::vector<std::uint64_t> ids;
  for (const auto& r : reached) ids.push_back(r.ID);
  if (orm::Error e = UpdateIds(s, ids, {{"deleted_at", 0}, {"is_deleted_dir_child", 0}})) {
    GlobalLogger->Error("daoObj.UpdateByMap err :" + e.message(), {{"id", file.ID}});
    return e;
  }
  return {};
}

// The folders from the project's top down to the folder, the folder included
// (a folder at the top: 1; the top itself, the zero record: 0); past
// kMaxFolderDepth, or in a chain of holders that leads back to itself, the
// count stops at kMaxFolderDepth + 1.
Error FolderDepth(const ProjectFile& folder, std::size_t& depth) {
  depth = 0;
  if (folder.ID == 0) return {};
  std::set<std::string> seen;
  ProjectFile at = folder;
  // For C in B in A the count goes 1 at C, 2 at B and 3 at A, whose empty dir_uuid ends the loop.
  for (depth = 1; !at.DirUuid.empty(); ++depth) {
    if (depth > kMaxFolderDepth || !seen.insert(at.Uuid).second) {
      // One more than the limit is enough for CheckFolderRoom to refuse, so the exact depth of a
      // longer chain does not matter.
      depth = kMaxFolderDepth + 1;
      return {};
    }
    ProjectFile holder;
    if (Error e = ReadDocument(at.DirUuid, holder)) {
      if (e.IsNotFound()) return {};  // a holder that is gone ends the chain
      return e;
    }
    at = std::move(holder);
  }
  return {};
}

// The levels of folders in the folder's subtree, the folder included (one
// without sub-folders: 1), binned ones too, since a restore brings them
// back; the count stops past `most`.
Error FolderHeight(const ProjectFile& folder, std::size_t most, std::size_t& height) {
  height = 0;
  if (folder.IsDir != 1 || folder.Uuid.empty()) return {};
  std::set<std::string> seen{folder.Uuid};
  std::vector<std::string> level{folder.Uuid};
  // F holding G holding H takes three passes and gives 3. The loop may go one past `most`, which
  // tells the caller that the limit is exceeded without reading the rest.
  while (!level.empty() && height <= most) {
    ++height;
    std::vector<ProjectFile> all, live;
    // EntriesIn reads one side per call, so binned and live sub-folders are fetched separately and
    // joined into one level.
    if (orm::Error e = EntriesIn(*GlobalDB, folder.ProjectID, level, true, true, all)) return e;
    if (orm::Error e = EntriesIn(*GlobalDB, folder.ProjectID, level, false, true, live)) return e;
    all.insert(all.end(), live.begin(), live.end());
    level.clear();
    for (const auto& d : all)
      if (seen.insert(d.Uuid).second) level.push_back(d.Uuid);
  }
  return {};
}

}  // namespace

// Collects the roots and the binned entries below them, each id once, with the roots first. The
// roots are taken as given, binned or not; only what is found below them has to be in the bin.
orm::Error BinnedSubtrees(orm::Session& s, const std::vector<model::ProjectFile>& roots,
                          const std::vector<std::uint64_t>& excluded, std::vector<model::ProjectFile>& out) {
  out.clear();
  const std::set<std::uint64_t> kept(excluded.begin(), excluded.end());
  std::set<std::uint64_t> seen;
  std::set<std::uint64_t> projects;
  for (const auto& r : roots) {
    if (kept.count(r.ID) || !seen.insert(r.ID).second) continue;
    out.push_back(r);
    if (r.IsDir == 1 && !r.Uuid.empty()) projects.insert(r.ProjectID);
  }
  // Roots that are all files or excluded need no read of the bin.
  if (projects.empty()) return {};
  // The recycle bin's side of those projects, read once and walked here: a
  // chain of any depth costs one statement.
  std::vector<ProjectFile> binned;
  if (orm::Error e = orm::From<ProjectFile>(s)
                         .Unscoped()
                         .Where("project_id IN (?)", orm::In(std::vector<std::uint64_t>(projects.begin(), projects.end())))
                         .Where("deleted_at > 0")
                         .Where("dir_uuid <> ''")
                         .Find(binned))
    return e;
  // The key includes the project id, since the roots may come from several projects and a folder
  // must collect only entries of its own. The views point into `binned`, which is not changed from
  // here on.
  std::map<std::pair<std::uint64_t, std::string_view>, std::vector<std::size_t>> inside;
  for (std::size_t i = 0; i < binned.size(); ++i) inside[{binned[i].ProjectID, binned[i].DirUuid}].push_back(i);
  // `out` is both the result and the queue, and it grows during the walk. Its entries are
  // therefore reached by index each time, as a reference would not survive a push_back.
  for (std::size_t at = 0; at < out.size(); ++at) {
    if (out[at].IsDir != 1 || out[at].Uuid.empty()) continue;
    auto found = inside.find({out[at].ProjectID, out[at].Uuid});
    if (found == inside.end()) continue;
    for (std::size_t i : found->second) {
      const ProjectFile& c = binned[i];
      // An excluded entry also cuts off what is inside it: with A holding B holding c and B
      // excluded, only A is returned.
      if (kept.count(c.ID) || !seen.insert(c.ID).second) continue;
      out.push_back(c);
    }
  }
  return {};
}

std::string DocumentLogic::SoftDelete(bool child, model::ProjectFile file) {
  // The time is taken once, so the folder and its contents carry the same deletion stamp.
  const std::int64_t now = Now();
  orm::Error e = dao::WriteTransaction({kFileTable}, [&](orm::Session& s) { return SoftDeleteIn(s, child, file, now); });
  // An empty text means success; otherwise it is the translated message.
  return e ? TranslatedWithMsg(e.message()) : "";
}

Error DocumentLogic::SoftDeleteAll(const std::vector<model::ProjectFile>& files) {
  const std::int64_t now = Now();
  // One transaction covers the whole selection, so an error on a later entry undoes the marks of
  // the earlier ones.
  orm::Error e = dao::WriteTransaction({kFileTable}, [&](orm::Session& s) -> orm::Error {
    for (const auto& f : files)
      if (orm::Error e = SoftDeleteIn(s, false, f, now)) return e;
    return {};
  });
  return e ? Error(TranslatedWithMsg(e.message())) : Error();
}

std::string DocumentLogic::Restore(const std::vector<std::uint64_t>& excluded, const model::ProjectFile& file) {
  Error e = RestoreAll(excluded, {file});
  // RestoreAll has already translated the message, so it is passed on unchanged.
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
  // The folders are checked before the first row is written, so a refusal moves nothing.
  for (const auto& f : files) {
    // Files add no levels, and an entry already in the target stays where it is. The project's top
    // is the zero record, whose empty uuid equals the dir_uuid of the entries there.
    if (f.IsDir != 1 || f.DirUuid == target.Uuid) continue;
    // The folder with the folders inside it must fit below the target.
    std::size_t height = 0;
    if (Error e = FolderHeight(f, kMaxFolderDepth, height)) return Error(TranslatedWithMsg(e.message()));
    if (Error e = CheckFolderRoom(target, height)) return e;
    // Moving A into B, where B is inside A, would make a ring that no longer hangs from the
    // project's top.
    if (target.ID != 0 && LiesIn(target, f)) return Error::Key("Document.MoveIntoItself");
  }
  orm::Error e = dao::WriteTransaction({kFileTable}, [&](orm::Session& s) -> orm::Error {
    for (const auto& f : files) {
      if (f.DirUuid == target.Uuid) continue;
      // Only the links of the moved entry change. Its contents name it by uuid and so follow
      // without being written.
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
  // A read that reports no error but fills no row counts as not found too, so callers such as
  // FolderDepth need to test for one kind of missing entry only.
  if (!e && out.ID == 0) return orm::Error::NotFound();
  return e;
}

Error ReadDocuments(const std::vector<std::string>& uuids, std::vector<model::ProjectFile>& out) {
  out.clear();
  if (uuids.empty()) return {};
  std::vector<model::ProjectFile> rows;
  if (orm::Error e = orm::From<model::ProjectFile>(*GlobalDB).Unscoped().Where("uuid IN (?)", orm::In(uuids)).Find(rows))
    return e;
  // The database may return the rows in any order, so they are put back into the order asked for,
  // and a uuid given twice yields its entry twice. Binned entries are found as well. One missing
  // uuid fails the call, with the entries before it already in `out`.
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
  // The path is joined to the save folder below, so it has to pass IsInsideFolder first. Folders
  // and entries without a path have no content to find.
  if (file.IsDir == 1 || file.Path.empty() || !IsInsideFolder(file.Path)) return orm::Error::NotFound();
  out.content_type = ContentTypeOfExt(file.Ext);
  const std::string local = GetDocumentSavePath() + "/" + file.Path;
  std::error_code ec;
  // A copy on the local disk is preferred to the object store. With the error code argument, a
  // path that cannot be examined counts as absent and does not throw.
  if (std::filesystem::is_regular_file(local, ec)) {
    out.local_path = local;
    return {};
  }
  if (file.OssId != 0) dao::GetMainOssDao().Get(file.OssId, out.store);
  // Without a store id, or when its record was not filled, the store's type is still the default
  // one, and this test decides whether a store can be used.
  if (!IsObjectStoreType(out.store.Type)) return orm::Error::NotFound();
  out.key = file.OssPath.empty() ? file.FileName : file.OssPath;
  return {};
}

// Reads from the object store only. When LocateDocument found the file on disk, it set local_path
// and left the key empty, and the caller has to open that file itself.
Error ReadStoredDocument(const StoredDocument& stored, const ObjectSink& sink) {
  return ReadObject(stored.key, stored.store, sink);
}

// Climbs from the entry through its holders. An entry counts as lying in itself, so MoveAll also
// refuses a folder as its own target. A folder without a uuid, such as the zero record for the
// top, contains nothing here.
bool LiesIn(const model::ProjectFile& entry, const model::ProjectFile& folder) {
  if (folder.Uuid.empty()) return false;
  std::set<std::string> seen;
  model::ProjectFile at = entry;
  for (;;) {
    if (at.Uuid == folder.Uuid) return true;
    // The climb ends at the project's top, or when an entry comes up a second time in a ring.
    if (at.DirUuid.empty() || !seen.insert(at.Uuid).second) return false;
    model::ProjectFile holder;
    if (ReadDocument(at.DirUuid, holder)) return false;
    at = std::move(holder);
  }
}

Error CheckFolderRoom(const model::ProjectFile& folder, std::size_t levels) {
  std::size_t depth = 0;
  if (Error e = FolderDepth(folder, depth)) return e;
  // A new folder inside one at depth 2 asks for 1 level and needs 3 in all; a moved folder asks
  // for its whole height. At the project's top the depth is 0, so only the levels count.
  if (depth + levels > kMaxFolderDepth) return Error::Key("Document.TooDeep");
  return {};
}

Error UpdateDocument(const Caller& caller, model::ProjectFile& file, const std::string* name,
                     const std::string* content) {
  const auto dao = dao::GetProjectFileDao();
  // The edits are made on a copy, and `file` is replaced only after the row is saved, so the
  // caller's record is unchanged after an error.
  model::ProjectFile changed = file;
  bool any = false;
  // A null pointer means that part is not to be changed. An empty name or the present one is
  // ignored, whereas empty content is a real change and stores a size of 0.
  if (name != nullptr && !name->empty() && *name != file.Name) {
    model::ProjectFile same;
    // The name must be free within the same folder; finding the entry's own row is no clash.
    if (!dao.GetByUuidAndDir(file.ProjectID, file.DirUuid, *name, same) && same.ID != 0 && same.ID != file.ID)
      return Error::Key("NameExist");
    changed.Name = *name;
    any = true;
  }
  if (content != nullptr) {
    UploadLogic u = NewDocumentUploadLogic(caller, UploadForm{}, file.ProjectID);
    // The content is written before the row, so if this step fails the new name and size are not
    // saved either. An empty text means success.
    if (std::string msg = u.UpdateContent(changed, *content); !msg.empty())
      return Error::Key("ServerError").Detail(msg);
    changed.Size = content->size();
    any = true;
  }
  // Without a real change the modifier and the update time stay as they were.
  if (!any) return {};
  changed.ModifierId = caller.user_id;
  changed.UpdatedAt = Now();
  if (orm::Error e = dao.Update(changed))
    return Error::Key("ServerError").Detail(e.message());
  file = std::move(changed);
  return {};
}

}  // namespace morvane::service
