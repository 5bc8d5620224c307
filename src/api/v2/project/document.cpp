// documentApi. Every entry is named by its uuid and read through the document
// service, then held to the kit's owner rule: an entry of another project
// answers exactly as a missing one. An entry in the recycle bin is reached
// only by the restore and the final delete; every other route that names one
// answers that it is in the recycle bin. The batch routes check every entry
// first and then write all of them in one transaction, or nothing.

#include "api/v2/project/document.hpp"

#include <optional>
#include <string>
#include <utility>

#include "global/log.hpp"
#include "records/request/report.hpp"
#include "service/files/project_document.hpp"
#include "service/files/upload.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {
// Named apart from the other handler groups of the folder, which compile with
// these in one unit.
namespace document {

constexpr const char* kInRecycleBin = "Document.InRecycleBin";

service::DocumentLogic Logic(web::Context& c) { return service::NewDocumentLogic(CallerOf(c)); }

// The entry with the uuid when the request may touch it, live or in the
// recycle bin: "ParamError" for no uuid, "DataNotFound" for one that is
// missing or of another project.
Result<model::ProjectFile> Entry(web::Context& c, const std::string& uuid) {
  if (uuid.empty()) return ParamError();
  model::ProjectFile file;
  if (service::Error e = service::ReadDocument(uuid, file)) {
    if (e.IsNotFound()) return NotFound();
    return Failed(e, Cause::kHidden);
  }
  if (auto refused = Owns(c, file)) return *refused;
  return file;
}

// The live entry with the uuid.
Result<model::ProjectFile> LiveEntry(web::Context& c, const std::string& uuid) {
  auto file = Entry(c, uuid);
  if (file && file->DeletedAt != 0) return Refusal(kInRecycleBin);
  return file;
}

// The live folder that a new or moved entry goes into: a uuid that names no
// folder (a file) refuses as a missing folder.
Result<model::ProjectFile> TargetFolder(web::Context& c, const std::string& uuid) {
  auto dir = LiveEntry(c, uuid);
  if (dir && dir->IsDir != 1) return Refusal("DirUuidNotFound");
  return dir;
}

// The entries of the posted uuids, each once and in their order, when every
// one exists and may be touched; `live` refuses one in the recycle bin.
Result<std::vector<model::ProjectFile>> Entries(web::Context& c, const std::optional<std::vector<std::string>>& posted,
                                                bool live) {
  auto uuids = TextList(posted.value_or(std::vector<std::string>{}));
  if (!uuids) return uuids.answer();
  std::vector<model::ProjectFile> files;
  if (service::Error e = service::ReadDocuments(*uuids, files)) {
    if (e.IsNotFound()) return NotFound();
    return Failed(e, Cause::kHidden);
  }
  for (const auto& f : files) {
    if (auto refused = Owns(c, f)) return *refused;
    if (live && f.DeletedAt != 0) return Refusal(kInRecycleBin);
  }
  return files;
}

// The ids of the project's recycle bin that the request does not name: the
// entries that a restore or a final delete of their folder leaves alone.
Result<std::vector<std::uint64_t>> KeptInBin(std::uint64_t project_id, const std::vector<model::ProjectFile>& named) {
  std::vector<std::uint64_t> bin;
  if (utils::Error err = service::RecycleBinIds(project_id, bin)) return Failed(err, Cause::kHidden);
  std::vector<std::uint64_t> kept;
  for (std::uint64_t id : bin) {
    bool is_named = false;
    for (const auto& f : named) is_named = is_named || f.ID == id;
    if (!is_named) kept.push_back(id);
  }
  return kept;
}

Answer Listed(const service::Error& e, std::vector<response::ProjectFileInfo> list) {
  if (e) return response::FailWithMessage(e.message());
  return OkWith(std::move(list));
}

// ---------------------------------------------------------------- lists

Answer Gets(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::request::DocumentQuery>(c, {From::kQuery});
  if (!in) return in.answer();
  // A folder of another project lists as one that is not there.
  if (!in->DirUuid.empty() && !Entry(c, in->DirUuid)) return ParamError();
  std::vector<response::ProjectFileInfo> list;
  service::Error e = Logic(c).Gets(*project, in->DirUuid, in->Category, in->Keyword, in->OrderBy, in->Sort, list);
  return Listed(e, std::move(list));
}

Answer GetTreeDirs(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  // A list of the one root node, written from the flat tree: older data may
  // nest folders far deeper than new folders may.
  return Answer::Success("Ok", [tree = Logic(c).GetRootDirTree(*project)](orm::json::Writer& w) {
    w.BeginArray();
    service::WriteDirTree(w, tree);
    w.EndArray();
  });
}

Answer GetsByLast(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  std::vector<response::ProjectFileInfo> list;
  service::Error e = Logic(c).GetsByUpdateLast(*project, list);
  return Listed(e, std::move(list));
}

Answer GetsByMyCreate(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::request::DocumentMyCreateQuery>(c, {From::kQuery});
  if (!in) return in.answer();
  std::vector<response::ProjectFileInfo> list;
  service::Error e = Logic(c).GetsByMyCreate(*project, in->Keyword, in->OrderBy, in->Sort, list);
  return Listed(e, std::move(list));
}

Answer GetsByRecycle(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::request::DocumentRecycleQuery>(c, {From::kQuery});
  if (!in) return in.answer();
  std::vector<response::ProjectFileInfo> list;
  service::Error e = Logic(c).GetsByRecycle(*project, list);
  return Listed(e, std::move(list));
}

// ---------------------------------------------------------------- one entry

Answer Get(web::Context& c) {
  const std::string uuid = c.Query("uuid").value_or("");
  if (uuid.empty()) return ParamError();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto file = LiveEntry(c, uuid);
  if (!file) return file.answer();
  return OkWith(Logic(c).Format(*file));
}

Answer GetContent(web::Context& c) {
  const std::string uuid = c.Query("uuid").value_or("");
  if (uuid.empty()) return ParamError();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto file = LiveEntry(c, uuid);
  if (!file) return file.answer();
  if (file->IsDir == 1) return NotFound();
  service::UploadLogic u = service::NewDocumentUploadLogic(CallerOf(c), {}, *project);
  std::string content;
  if (std::string msg = u.GetContent(*file, content); !msg.empty()) return response::FailWithMessage(std::move(msg));
  return OkWith(std::move(content));
}

// The download's refusals are plain text with an HTTP status, not the envelope.
Answer Plain(web::Context& c, int status, std::string_view key) {
  c.String(status, Lang(c)(key));
  return Answer::Answered();
}

// Streams the object of an entry whose local copy is gone from its store, as
// it arrives; a store that fails before the first byte is answered 500.
Answer StreamFromStore(web::Context& c, const model::ProjectFile& file, const service::StoredDocument& stored) {
  web::StreamWriter* writer = nullptr;
  service::Error e = service::ReadStoredDocument(stored, [&](std::string_view piece) {
    try {
      if (writer == nullptr) {
        c.SetHeader("Content-Disposition", web::AttachmentDisposition(file.Name));
        c.SetHeader("Content-Type", stored.content_type);
        writer = &c.Stream(200);
      }
      writer->Write(piece);
      return true;
    } catch (const web::ConnectionError&) {
      return false;
    }
  });
  if (e) LogError("the document's store failed: " + e.message(), {{"id", file.ID}});
  if (e && writer == nullptr) return Plain(c, 500, "ServerError");
  if (writer == nullptr) {  // an empty object
    c.SetHeader("Content-Disposition", web::AttachmentDisposition(file.Name));
    c.Data(200, stored.content_type, "");
    return Answer::Answered();
  }
  try {
    writer->Finish();
  } catch (const web::ConnectionError&) {
  }
  return Answer::Answered();
}

Answer Download(web::Context& c) {
  const std::string uuid = c.Query("uuid").value_or("");
  if (uuid.empty()) return Plain(c, 400, "ParamError");
  if (ParseId(c.Query("project_id").value_or("")) == 0) return Plain(c, 400, "ParamError");
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return Plain(c, 400, "ParamError");
  model::ProjectFile file;
  if (service::Error e = service::ReadDocument(uuid, file)) {
    if (e.IsNotFound()) return Plain(c, 404, "DataNotFound");
    LogError("the document could not be read: " + e.message(), {{"uuid", uuid}});
    return Plain(c, 500, "ServerError");
  }
  if (file.IsDir == 1 || Owns(c, file)) return Plain(c, 404, "DataNotFound");
  if (file.DeletedAt != 0) return Plain(c, 404, kInRecycleBin);
  service::StoredDocument stored;
  if (service::LocateDocument(file, stored)) return Plain(c, 404, "DataNotFound");
  if (stored.local_path.empty()) return StreamFromStore(c, file, stored);
  // Served from the disk as it is read, with ranges and conditional requests.
  c.SetHeader("Content-Type", stored.content_type);
  c.FileAttachment(stored.local_path, file.Name);
  return Answer::Answered();
}

// ---------------------------------------------------------------- new entries

// The body of a new folder or text document: its name, and its folder (when
// it names one) a live folder of the project.
template <class Body>
Result<Body> NewEntry(web::Context& c) {
  auto in = Bind<Body>(c, {From::kEngine});
  if (!in) return in.answer();
  if (!in->DirUuid.empty()) {
    auto parent = TargetFolder(c, in->DirUuid);
    if (!parent) return parent.answer();
  }
  if (in->Name.empty()) return utils::Error::Key("ParamNotFoundError").WithParam("name", "name");
  return in;
}

Answer CreateDir(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = NewEntry<model::request::DocumentCreateDir>(c);
  if (!in) return in.answer();
  model::ProjectFile parent;
  if (!in->DirUuid.empty()) {
    auto dir = TargetFolder(c, in->DirUuid);
    if (!dir) return dir.answer();
    parent = std::move(*dir);
  }
  if (service::Error e = service::CheckFolderRoom(parent, 1)) return e;
  service::DocumentLogic logic = Logic(c);
  model::ProjectFile dir = logic.CreateDir(in->Name, in->DirUuid, *project);
  if (dir.ID == 0) return Failed(utils::Error("the folder was not created"), Cause::kHidden);
  return OkWith(logic.Format(dir));
}

Answer CreateFile(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = NewEntry<model::request::DocumentAdd>(c);
  if (!in) return in.answer();
  service::UploadLogic u = service::NewDocumentUploadLogic(CallerOf(c), {}, *project);
  model::ProjectFile file;
  if (std::string msg = u.AddFileByContent(*project, in->Name, in->DirUuid, in->Content, file); !msg.empty())
    return Failed(utils::Error(msg));
  return OkWith(Logic(c).Format(file));
}

Answer Put(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  service::UploadForm form = UploadOf(c);
  // The folder must be a live folder of the project; any other answers as a
  // folder that is not there, and nothing is stored.
  if (!form.dir_uuid.empty() && !TargetFolder(c, form.dir_uuid)) return Refusal("DirUuidNotFound");
  service::UploadLogic u = service::NewDocumentUploadLogic(CallerOf(c), std::move(form), *project);
  model::ProjectFile file;
  if (std::string msg = u.PutDocument(file); !msg.empty()) return response::FailWithMessage(std::move(msg));
  return OkWith(Logic(c).Format(file));
}

// PATCH: "name" renames the entry named by "uuid", "content" rewrites its text.
Answer Update(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto posted = PostedMap(c);
  if (!posted) return posted.answer();
  const boost::json::value* uuid = posted->if_contains("uuid");
  auto file = LiveEntry(c, uuid ? utils::Interface2Str(*uuid) : std::string());
  if (!file) return file.answer();
  std::optional<std::string> name, content;
  if (const boost::json::value* v = posted->if_contains("name")) name = utils::Interface2Str(*v);
  if (const boost::json::value* v = posted->if_contains("content")) content = utils::Interface2Str(*v);
  if (service::Error e = service::UpdateDocument(CallerOf(c), *file, name ? &*name : nullptr,
                                                 content ? &*content : nullptr))
    return e;
  return OkWith(Logic(c).Format(*file));
}

// ---------------------------------------------------------------- batches

// A batch request: its body, the request's project and the entries of its
// "uuid_arr"; `live` refuses one in the recycle bin.
template <class Body>
struct Batch {
  Body in;
  std::uint64_t project = 0;
  std::vector<model::ProjectFile> files;
};

template <class Body>
Result<Batch<Body>> BatchOf(web::Context& c, bool live) {
  auto in = Bind<Body>(c, {From::kEngine, OnBadInput::kInvalid});
  if (!in) return in.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto files = Entries(c, in->UuidArr, live);
  if (!files) return files.answer();
  return Batch<Body>{std::move(*in), *project, std::move(*files)};
}

Answer BatchDelete(web::Context& c) {
  auto batch = BatchOf<model::request::DocumentBatchDelete>(c, true);
  if (!batch) return batch.answer();
  if (service::Error e = Logic(c).SoftDeleteAll(batch->files)) return response::FailWithMessage(e.message());
  return Ok();
}

Answer BatchCopy(web::Context& c) {
  auto batch = BatchOf<model::request::DocumentBatchCopy>(c, true);
  if (!batch) return batch.answer();
  // A target that is no live folder of the project makes the top the target.
  model::ProjectFile target;
  if (!batch->in.DirUuid.empty()) {
    if (auto dir = TargetFolder(c, batch->in.DirUuid)) target = std::move(*dir);
  }
  // A folder is copied without its content: one level more below the target.
  for (const auto& f : batch->files)
    if (f.IsDir == 1)
      if (service::Error e = service::CheckFolderRoom(target, 1)) return e;
  service::UploadLogic u = service::NewDocumentUploadLogic(CallerOf(c), {}, batch->project);
  std::vector<model::ProjectFile> copies;
  if (std::string msg = u.CopyAll(batch->files, target, copies); !msg.empty())
    return response::FailWithMessage(std::move(msg));
  return Ok();
}

Answer BatchMove(web::Context& c) {
  auto batch = BatchOf<model::request::DocumentBatchMove>(c, true);
  if (!batch) return batch.answer();
  model::ProjectFile target;
  if (!batch->in.DirUuid.empty()) {
    auto dir = TargetFolder(c, batch->in.DirUuid);
    if (!dir) return dir.answer();
    target = std::move(*dir);
  }
  if (service::Error e = Logic(c).MoveAll(batch->files, target)) return e;
  return Ok();
}

// What a restore or a final delete names, with the ids of the other entries
// of the recycle bin, which stay as they are with everything below them.
template <class Body>
Result<std::pair<Batch<Body>, std::vector<std::uint64_t>>> FromBin(web::Context& c) {
  auto batch = BatchOf<Body>(c, false);
  if (!batch) return batch.answer();
  auto kept = KeptInBin(batch->project, batch->files);
  if (!kept) return kept.answer();
  return std::make_pair(std::move(*batch), std::move(*kept));
}

Answer BatchRestore(web::Context& c) {
  auto chosen = FromBin<model::request::DocumentBatchRestore>(c);
  if (!chosen) return chosen.answer();
  auto& [batch, kept] = *chosen;
  if (service::Error e = Logic(c).RestoreAll(kept, batch.files)) return response::FailWithMessage(e.message());
  return Ok();
}

Answer BatchDeleteFromDisk(web::Context& c) {
  auto chosen = FromBin<model::request::DocumentBatchDeleteFromDisk>(c);
  if (!chosen) return chosen.answer();
  auto& [batch, kept] = *chosen;
  // Live entries are not removed from here: only what is in the recycle bin.
  std::vector<model::ProjectFile> binned;
  for (auto& f : batch.files)
    if (f.DeletedAt != 0) binned.push_back(std::move(f));
  service::UploadLogic u = service::NewDocumentUploadLogic(CallerOf(c), {}, batch.project);
  // The rows are gone once this succeeds; a stored file that could not be
  // removed has been logged by the file service.
  std::string file_failure;
  if (service::Error e = u.DeleteDocuments(kept, binned, file_failure)) return response::FailWithMessage(e.message());
  return Ok();
}

}  // namespace document
}  // namespace

std::vector<NamedHandler> DocumentHandlers() {
  using namespace document;
  return {
      {"documentApi.Gets", Gets},
      {"documentApi.GetTreeDirs", GetTreeDirs},
      {"documentApi.GetsByLast", GetsByLast},
      {"documentApi.GetsByMyCreate", GetsByMyCreate},
      {"documentApi.GetsByRecycle", GetsByRecycle},
      {"documentApi.Get", Get},
      {"documentApi.GetContent", GetContent},
      {"documentApi.Download", Download},
      {"documentApi.CreateDir", CreateDir},
      {"documentApi.CreateFile", CreateFile},
      {"documentApi.Put", Put},
      {"documentApi.Update", Update},
      {"documentApi.ReName", Update},
      {"documentApi.BatchDelete", BatchDelete},
      {"documentApi.BatchCopy", BatchCopy},
      {"documentApi.BatchMove", BatchMove},
      {"documentApi.BatchRestore", BatchRestore},
      {"documentApi.BatchDeleteFromDisk", BatchDeleteFromDisk},
  };
}

}  // namespace morvane::api
