/*
 * Takes a user's file through checks, a local write, an optional copy to an object store and a
 * database row, and also creates, copies, reads, overwrites and deletes documents. One of the two
 * factory functions fills an UploadLogic with the folder, extension list, size limit and storage
 * row of its kind, then binds the caller and form. The steps pass results through members: Check
 * sets Ext, Size and Uuid, Store derives SavedRelatePath from them, and Put turns that into
 * FinalUrl and NewFileName, which the record then takes. That order must hold, and one object
 * should serve one operation at a time because later calls overwrite those members. Where rows and
 * files both change, new files are written before their rows, and deleted files go only after
 * their rows.
 */
#include "service/files/upload.hpp"

#include <openssl/rand.h>

#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "dao/document_dao.hpp"
#include "dao/org_dao.hpp"
#include "dao/setting.hpp"
#include "dao/system_dao.hpp"
#include "dao/transaction.hpp"
#include "global/logger.hpp"
#include "global/paths.hpp"
#include "service/shared/clock.hpp"
#include "service/files/project_document.hpp"
#include "service/shared/setting.hpp"
#include "service/files/storage.hpp"
#include "service/files/stored_files.hpp"
#include "utils/convert.hpp"
#include "utils/digest.hpp"
#include "utils/files.hpp"
#include "utils/translate.hpp"
#include "utils/url.hpp"

namespace morvane::service {

namespace fs = std::filesystem;

namespace {

// Seconds, because it is added to Now(): 14 days of 86400 seconds each.
constexpr std::int64_t kUrlLifetime = 1209600;
// Room for the multipart framing and the other fields around the file.
constexpr std::size_t kFormOverhead = 1024 * 1024;

// The value of a setting read from the table, nothing when it cannot be read.
std::optional<std::string> TableSetting(const std::string& key) {
  std::string value;
  if (dao::GetMainSettingDao().GetValue(key, value)) return std::nullopt;
  return value;
}

// An id that parses to 0, as the empty text of a failed read is meant to, selects storage row 1.
std::uint64_t OssIdOf(const std::string& key) {
  std::uint64_t id = utils::ParseId(TableSetting(key).value_or(""));
  return id == 0 ? 1 : id;
}

// Finds the storage row by scanning the whole list. A failed read and an id without a row both
// give the blank row, so callers test for an empty Type instead of receiving an error.
model::MainOss OssObj(const std::string& key) {
  const std::uint64_t id = OssIdOf(key);
  model::MainOss row;
  std::vector<model::MainOss> all;
  if (orm::Error e = dao::GetMainOssDao().Gets(all)) {
    GlobalLogger->Error("dao.GetMainOssDao().Get()" + e.message(), {{"ossId", id}});
    return row;
  }
  for (auto& r : all)
    if (r.ID == id) return r;
  return row;
}

// An unset folder, or one equal to the built-in relative path, is placed under the project
// directory; another value is used exactly as configured. The two parts are joined without a
// separator, so GetProjectDir() has to end with one.
std::string SavePath(const std::string& key, const std::string& fallback) {
  std::string value = TableSetting(key).value_or("");
  if (value.empty() || value == fallback) return GetProjectDir() + fallback;
  return value;
}

// The day in the server's local time zone, used as a folder name. The text takes 10 characters and
// a terminator, which fits the 16-byte buffer, and localtime_r fills a local struct so that
// concurrent requests share no state.
std::string Today() {
  std::time_t t = static_cast<std::time_t>(Now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// A name as the user sent it, reduced to its last element; empty when it is
// no usable file name (NUL or other control bytes, "." or "..").
std::string BaseName(std::string_view name) {
  // Both separators are cut, whatever system the client runs on: "C:\docs\a.pdf" and "docs/a.pdf"
  // both become "a.pdf". A name that ends in a separator becomes empty and is refused below.
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return "";
  // The bytes are compared as unsigned so that UTF-8 names pass: a byte such as 0xc3 would be
  // negative as a signed char and would count as a control byte.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return "";
  return std::string(name);
}

// The type is compared with "document" alone; another text gets an attachment address.
std::string UrlOf(const std::string& type, const std::string& relate_path) {
  return type == "document" ? utils::GetDocumentUrl(relate_path).second : utils::GetAttachmentUrl(relate_path).second;
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::string NewUuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The generator has failed: nothing sound can be named by it.
    throw std::runtime_error("random source failed");
  }
  // Sets the version digit to 4 and the top two bits of byte 8 to binary 10, as a version 4 UUID
  // requires. A random 0xff becomes 0x4f in byte 6 and 0xbf in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out = utils::Hex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  // The positions are those of the finished text, so they must be inserted in ascending order:
  // each one already counts the hyphens before it. 32 hex digits and 4 hyphens make 36 characters.
  for (std::size_t at : {8, 13, 18, 23}) out.insert(at, 1, '-');
  return out;
}

std::string ContentTypeOfExt(const std::string& ext) {
  // The lookup takes a file name, so a dummy name carries the extension.
  std::string type = ext.empty() ? "" : utils::ContentTypeByExtension("file." + ext);
  return type.empty() ? "application/octet-stream" : type;
}

// Empty elements are kept: "jpg,,png" gives three entries and an empty setting gives one empty
// entry, so the result always has at least one element.
std::vector<std::string> AllowedExtOf(std::string_view setting) {
  const std::string text = utils::TrimStr(setting);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The helper answers in KB, so the result is a multiple of 1024: 32768 KB gives 33554432 bytes. A
// text that cannot be converted gives 0, and Check then refuses a file of even one byte.
std::int64_t UploadSizeOf(std::string_view setting, std::string_view fallback) {
  if (setting.empty() || setting == "0") setting = fallback;
  auto [kb, err] = utils::ConvertFileSizeToKB(setting);
  if (err) return 0;
  return kb * 1024;
}

// Tests the text alone and does not touch the file system, so it also works for files that do not
// exist yet.
bool IsInsideFolder(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string_view::npos ||
      p.find('\0') != std::string_view::npos)
    return false;
  // Compares whole elements between slashes: "a/../b" is refused at its second element, while
  // "a..b/c" passes because no element equals "..".
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = p.find('/', start);
    if (p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::size_t> UploadRequestLimit(std::string_view target) {
  // The query is cut off first, so that a parameter value holding "/document" cannot choose the
  // limit.
  const std::string_view path = target.substr(0, target.find('?'));
  // "/document" takes precedence: a path that holds both words gets the document limit.
  const bool document = path.find("/document") != std::string_view::npos;
  if (!document && path.find("/upload") == std::string_view::npos) return std::nullopt;
  const std::int64_t limit = document ? UploadSizeOf(Setting("max_document_size"), "128M")
                                      : UploadSizeOf(Setting("max_upload_size"), "32M");
  // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
  // unsigned number. A limit of 33554432 bytes gives 34603008 with the form's share; a limit of 0
  // still leaves 1048576 for the form.
  return static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)) + kFormOverhead;
}

model::MainOss GetAttachmentOssObj() { return OssObj("upload_oss_id"); }
model::MainOss GetDocumentOssObj() { return OssObj("document_oss_id"); }
std::string GetAttachmentSavePath() { return SavePath("upload_attachment_path", "public/attachment"); }
std::string GetDocumentSavePath() { return SavePath("document_save_path", "public/document"); }

std::map<std::string, std::vector<std::string>> GetDocumentCategories(std::uint64_t project_id) {
  std::map<std::string, std::vector<std::string>> out;
  std::vector<model::ProjectFileCategory> rows;
  if (dao::GetProjectFileCategoryDao().GetsByProject(project_id, rows)) return out;
  // Rows that share a key do not merge: the later row replaces the extensions of the earlier one.
  for (const auto& r : rows) out[r.Key] = r.Value.items();
  return out;
}

// ---------------------------------------------------------------- construction

UploadLogic NewAttachmentUploadLogic(const Caller& who, UploadForm form) {
  // The folder, list, limit and storage row are fixed here for the life of the object, so a
  // setting changed later reaches only objects built afterwards. SettingSaveDir keeps the raw
  // setting, while saveDir_ is the resolved folder that files are written to.
  UploadLogic u;
  u.Type = "attachment";
  u.SettingSaveDir = TableSetting("upload_attachment_path").value_or("");
  u.saveDir_ = GetAttachmentSavePath();
  // The built-in list stands in only when the setting cannot be read; a setting that was read as
  // empty stays empty.
  u.allowedExt_ = AllowedExtOf(TableSetting("allow_upload_attachment_ext").value_or(std::string(kDefaultAllowedExt)));
  // Uses the same setting and fallback as UploadRequestLimit, and the two must stay equal, or the
  // server would cut off bodies that Check accepts. The same holds for the document limit.
  u.maxUploadSize_ = UploadSizeOf(Setting("max_upload_size"), "32M");
  u.ossObj_ = GetAttachmentOssObj();
  u.Bind(who, std::move(form), who.project_id);
  return u;
}

UploadLogic NewDocumentUploadLogic(const Caller& who, UploadForm form, std::uint64_t project_id) {
  UploadLogic u;
  u.Type = "document";
  u.SettingSaveDir = TableSetting("document_save_path").value_or("");
  u.saveDir_ = GetDocumentSavePath();
  u.allowedExt_ = AllowedExtOf(TableSetting("allow_document_ext").value_or(std::string(kDefaultAllowedExt)));
  u.maxUploadSize_ = UploadSizeOf(Setting("max_document_size"), "128M");
  u.ossObj_ = GetDocumentOssObj();
  u.Bind(who, std::move(form), project_id);
  return u;
}

// The project comes as its own argument because an attachment takes it from the caller, while a
// document is given it explicitly.
void UploadLogic::Bind(const Caller& who, UploadForm form, std::uint64_t project_id) {
  Who = who;
  Form = std::move(form);
  ProjectId = project_id;
  RequireAuth = true;
  UserId = who.user_id;
}

// ---------------------------------------------------------------- messages and paths

std::string UploadLogic::Translated(std::string_view key) const { return utils::Translate2(key, Who.language); }
// Puts an untranslated reason, such as a system error text, into the translated server error
// sentence.
std::string UploadLogic::TranslatedWithMsg(std::string_view msg) const {
  return utils::TranslateByTpl2("ServerErrorWithMsg", {{"msg", boost::json::value(std::string(msg))}}, Who.language);
}

std::string UploadLogic::LocalPath(const std::string& relate_path) const {
  // The gate for paths read back from records. Callers have to test for "" before they use the
  // result, since it stands for a refusal and not for the folder itself.
  if (!IsInsideFolder(relate_path)) {
    GlobalLogger->Error("stored path leaves its folder", {{"path", relate_path}});
    return "";
  }
  return saveDir_ + "/" + relate_path;
}

// ---------------------------------------------------------------- upload

std::string UploadLogic::Check(const UploadedFile*& file) {
  // Stays null until the last check has passed, so it is set exactly when the answer is "". It
  // points into Form.file, so Form must not be replaced while the pointer is in use.
  file = nullptr;
  if (UserId == 0 && RequireAuth) return Translated("AuthInvalid");
  const UploadedFile* f = Form.file ? &*Form.file : nullptr;
  if (!f) {
    const std::string why = !Form.form_error.empty() ? Form.form_error : "http: no such file";
    GlobalLogger->Error("FormFile err: " + why);
    return Translated("ServerError") + ":" + why;
  }
  OriginFileName = BaseName(f->filename);
  Size = static_cast<std::int64_t>(f->size);
  if (OriginFileName.empty()) {
    GlobalLogger->Error("upload file name refused", {{"file", f->filename}});
    return Translated("Upload.NotAllowExt");
  }
  // A file of exactly the limit passes; one byte more is refused.
  if (Size > maxUploadSize_) {
    GlobalLogger->Error("upload file size limit", {{"maxUploadSize", maxUploadSize_}, {"size", Size}});
    return Translated("Upload.FleSizeLimit");
  }
  const std::string ext = FileExt(OriginFileName);
  // An exact comparison with the configured entries, which carry no dot, as in "pdf".
  if (std::find(allowedExt_.begin(), allowedExt_.end(), ext) == allowedExt_.end()) {
    std::string allowed;
    for (const auto& e : allowedExt_) allowed += (allowed.empty() ? "" : ",") + e;
    GlobalLogger->Error("Not allow file suffix:" + ext, {{"fileExt", ext}, {"allowUploadAttachmentExtArr", allowed}});
    return Translated("Upload.NotAllowExt");
  }
  Ext = ext;
  // The identifier of the record, separate from the name on disk, which Store always makes afresh.
  // An absent parameter gives a 32-character random string, an empty one a new UUID followed by
  // the extension, and another value is taken as sent; PutDocument therefore looks for duplicates.
  const std::optional<std::string>& uuid = Form.uuid;
  if (!uuid) {
    Uuid = utils::RandString(32);
  } else if (uuid->empty()) {
    Uuid = NewUuid() + Ext;
  } else {
    Uuid = *uuid;
  }
  file = f;
  return "";
}

// Hands the day back along with the folder so that the caller builds the relative path from the
// same value; asking for the day twice could give two different days around midnight. For project
// 7 and a pdf the folder is saveDir_ followed by "/7/pdf/" and the day; an attachment has no
// project element.
std::string UploadLogic::DayFolder(const std::string& kind_folder, std::string& date) const {
  date = Today();
  if (Type == "document") return saveDir_ + "/" + std::to_string(ProjectId) + "/" + kind_folder + "/" + date;
  return saveDir_ + "/" + kind_folder + "/" + date;
}

// Needs a successful Check first, since Ext decides the folder, the file name and the content
// type.
std::string UploadLogic::Store(const UploadedFile& f) {
  std::string date;
  const std::string folder = DayFolder(Ext, date);
  if (utils::Error e = utils::CreateDir({folder})) {
    GlobalLogger->Error("utils.CreateDir err :" + e.message(), {{"dir", folder}});
    return Translated("ServerError");
  }
  NewFileName = NewUuid() + "." + Ext;
  // Must mirror the layout of DayFolder without saveDir_: the address and later reads start from
  // this path, while the bytes are written through the folder. A pdf document of project 7 gives
  // "7/pdf/", the day, "/" and the new name.
  SavedRelatePath = Ext + "/" + date + "/" + NewFileName;
  if (Type == "document") SavedRelatePath = std::to_string(ProjectId) + "/" + SavedRelatePath;
  const std::string local = folder + "/" + NewFileName;
  // The type follows the checked extension: what the client's header says is
  // not believed, since the type is shown and served again.
  ContextType = ContentTypeOfExt(Ext);
  // Copied from the request body's temporary file when it is there, never
  // through memory.
  if (std::string error; !f.save_to(local, error)) {
    GlobalLogger->Error("SaveUploadedFile err", {{"file", OriginFileName}, {"dst", local}, {"err", error}});
    return Translated("ServerError");
  }
  return Put(NewFileName, local);
}

std::string UploadLogic::Upload() {
  const UploadedFile* f = nullptr;
  if (std::string msg = Check(f); !msg.empty()) return msg;
  return Store(*f);
}

// SavedRelatePath has to be set before the call, because the local address is built from it.
std::string UploadLogic::Put(const std::string& file_name, const std::string& local_path) {
  FinalUrl = UrlOf(Type, SavedRelatePath);
  NewFileName = file_name;
  // Cleared on entry so that an earlier success on this object cannot make PutDocument delete an
  // object that this call never stored.
  putToStore_ = false;
  if (!IsObjectStoreType(ossObj_.Type)) return "";
  StoredObject stored;
  // A failed transfer does not fail the upload: the local copy exists, and the local address set
  // above stays in force.
  if (Error e = PutObject(local_path, file_name, ossObj_, stored)) return "";
  // A store that gave no address has not made the file reachable: the local
  // address and name stay.
  if (stored.url.empty() || stored.key.empty()) {
    GlobalLogger->Error("object store gave no address, the local one is kept",
                        {{"type", ossObj_.Type}, {"file", file_name}});
    return "";
  }
  FinalUrl = utils::FixHttpsUrl(stored.url);
  NewFileName = stored.key;
  putToStore_ = true;
  return "";
}

// `out` is filled only after the insert has succeeded, so a failure leaves it blank.
std::string UploadLogic::PutAttachment(model::MainFileAttachment& out) {
  out = {};
  // Tested before Upload so that a missing storage row leaves no file behind.
  if (ossObj_.Type.empty()) return Translated("OssDataNotFound");
  if (std::string msg = Upload(); !msg.empty()) return msg;
  model::MainFileAttachment r;
  r.FileName = NewFileName;
  r.RelatePath = SavedRelatePath;
  r.Url = FinalUrl;
  r.FileSize = static_cast<std::uint64_t>(Size);
  r.UserID = UserId;
  r.ProjectId = ProjectId;
  r.Source = ossObj_.Type;
  r.Module = Form.module;
  r.UUID = Uuid;
  r.OriginName = OriginFileName;
  r.FileExt = Ext;
  r.ContextType = ContextType;
  // A usable project id in the form replaces the caller's project in the row; one that parses to 0
  // leaves it as bound. The issue id follows the same pattern.
  if (std::uint64_t id = utils::ParseId(Form.project_id)) r.ProjectId = id;
  if (std::uint64_t id = utils::ParseId(Form.issue_id)) r.IssueID = id;
  // Local addresses do not expire; object-store addresses are renewed by the store.
  if (ossObj_.Type == "local" && ossObj_.IsPublicBucket != 1) r.UrlExpiredAt = static_cast<std::uint64_t>(Now() + kUrlLifetime);
  if (orm::Error e = dao::GetMainFileAttachmentDao().Insert(r)) {
    GlobalLogger->Error("insert attachment err: " + e.message(), {{"attachment", r.UUID}});
    return Translated("ServerError");
  }
  out = std::move(r);
  return "";
}

// Calls Check and Store separately, instead of Upload, so that the database lookups can run
// between them.
std::string UploadLogic::PutDocument(model::ProjectFile& out) {
  out = {};
  if (ossObj_.Type.empty()) return Translated("OssDataNotFound");
  const UploadedFile* f = nullptr;
  if (std::string msg = Check(f); !msg.empty()) return msg;
  const auto dao = dao::GetProjectFileDao();
  // The folder and the identifier are checked before the file is written, so
  // that a refused upload leaves no file behind.
  model::ProjectFile dir;
  const std::string& dir_uuid = Form.dir_uuid;
  if (!dir_uuid.empty()) {
    // A failed lookup and a record without an id get the same answer: the folder was not found.
    if (dao.GetByUuid(dir_uuid, dir) || dir.ID == 0) return Translated("DirUuidNotFound");
  }
  model::ProjectFile taken;
  // Only a record that was really found, with an id other than 0, blocks the upload.
  if (!dao.GetByUuid(Uuid, taken) && taken.ID != 0) {
    GlobalLogger->Error("document uuid already taken", {{"uuid", Uuid}});
    return Translated("ServerError");
  }
  if (std::string msg = Store(*f); !msg.empty()) return msg;

  model::ProjectFile r;
  r.ProjectID = ProjectId;
  r.Name = OriginFileName;
  r.FileName = NewFileName;
  r.Path = SavedRelatePath;
  r.Url = FinalUrl;
  r.Size = static_cast<std::uint64_t>(Size);
  r.CreateById = UserId;
  r.Source = ossObj_.Type;
  r.OssId = ossObj_.ID;
  r.Uuid = Uuid;
  r.Ext = Ext;
  r.ContextType = ContextType;
  // In these flags 1 means yes and 2 means no: the row starts as a file at the project's top, and
  // IsRoot turns to 2 once a folder is set.
  r.IsRoot = 1;
  r.IsDir = 2;
  // A folder that belongs to another project is not used; the document then lands at the top of
  // its own project.
  if (dir.ID != 0 && dir.ProjectID == ProjectId) {
    r.DirUuid = dir.Uuid;
    r.IsRoot = 2;
  }
  const auto categories = GetDocumentCategories(ProjectId);
  // Without categories the field keeps its default. Otherwise the first match in key order wins:
  // if "doc" and "text" both list "txt", a txt file gets "doc". An extension that no category
  // lists gets "other".
  if (!categories.empty()) {
    r.Category = "other";
    for (const auto& [key, exts] : categories)
      if (std::find(exts.begin(), exts.end(), Ext) != exts.end()) {
        r.Category = key;
        break;
      }
  }
  if (ossObj_.Type != "local") {
    r.UrlExpiredAt = 0;
    r.Url = FinalUrl;
    r.OssPath = NewFileName;
  }
  if (orm::Error e = dao.Insert(r)) {
    GlobalLogger->Error("insert document err: " + e.message(), {{"file", r.Path}});
    // No record names the file: it goes again, from the store as well.
    std::error_code ec;
    // The path is built from SavedRelatePath because Put may have changed NewFileName to the
    // store's key. The error code overload keeps a failed removal from throwing and hiding the
    // insert error.
    fs::remove(saveDir_ + "/" + SavedRelatePath, ec);
    // After a successful Put, NewFileName holds the store's key, which is what the deletion needs.
    if (putToStore_) DeleteObject(NewFileName, ossObj_);
    return Translated("ServerError");
  }
  out = std::move(r);
  return "";
}

// ---------------------------------------------------------------- text documents

std::string UploadLogic::AddFileByContent(std::uint64_t project_id, const std::string& name,
                                          const std::string& dir_uuid, const std::string& content,
                                          model::ProjectFile& out) {
  // Meant for an object of Type "document": the relative path below always starts with the project
  // id, and DayFolder adds that element only for documents. ProjectId is set first because
  // DayFolder reads it. Failures come back as raw texts, not translated ones.
  out = {};
  ProjectId = project_id;
  std::string date;
  const std::string folder = DayFolder("md", date);
  if (utils::Error e = utils::CreateDir({folder})) {
    GlobalLogger->Error("utils.CreateDir err :" + e.message(), {{"dir", folder}});
    return e.message();
  }
  const std::string id = NewUuid();
  const std::string file_name = id + ".md";
  const std::string local = folder + "/" + file_name;
  {
    // The inner block closes the stream before Put reads the file. The flush is tested because a
    // buffered write may report a full disk only at that point.
    std::ofstream f(local, std::ios::binary | std::ios::trunc);
    if (f) f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f || !f.flush()) {
      GlobalLogger->Error("write file err", {{"dir", local}});
      return "write " + local + ": failed";
    }
  }
  SavedRelatePath = std::to_string(project_id) + "/md/" + date + "/" + file_name;
  Put(file_name, local);
  model::ProjectFile r;
  r.ProjectID = project_id;
  r.Name = name;
  // Keeps the local name, whereas NewFileName may by now be the store's key, which goes to
  // OssPath.
  r.FileName = file_name;
  r.Uuid = id;
  r.DirUuid = dir_uuid;
  r.IsRoot = dir_uuid.empty() ? 1 : 2;
  r.Size = content.size();
  r.Path = SavedRelatePath;
  r.Ext = "md";
  r.OssId = ossObj_.ID;
  r.CreateById = UserId;
  if (IsObjectStoreType(ossObj_.Type)) {
    r.UrlExpiredAt = 0;
    r.Url = FinalUrl;
    r.OssPath = NewFileName;
  }
  if (orm::Error e = dao::GetProjectFileDao().Insert(r)) return e.message();
  out = std::move(r);
  return "";
}

// ---------------------------------------------------------------- copy, read, overwrite

std::string UploadLogic::PrepareCopy(const model::ProjectFile& source, const model::ProjectFile& target_dir,
                                     model::ProjectFile& copy) {
  const std::string id = NewUuid();
  // Starts from the whole source row and then resets what must differ. A field added to
  // ProjectFile is therefore carried over to copies unless it is reset here too.
  copy = source;
  copy.ID = 0;
  copy.CreateById = UserId;
  copy.ModifierId = 0;
  copy.DirUuid = target_dir.Uuid;
  copy.IsRoot = target_dir.Uuid.empty() ? 1 : 2;
  copy.Name = source.Name + " COPY";
  copy.Uuid = id;
  copy.FileName = id;
  copy.OssId = ossObj_.ID;
  copy.CreatedAt = Now();
  copy.UpdatedAt = 0;
  copy.DeletedAt = 0;
  copy.IsDeletedDirChild = 0;
  // Cleared so that the copy never refers to the source's object; DropCopy also relies on a value
  // here meaning that an object was stored for this copy.
  copy.OssPath = "";
  // A folder has no bytes to copy. Its Path is still the source's, which is why DropCopy must
  // leave folders alone.
  if (source.IsDir == 1) {
    copy.Url = "";
    return "";
  }
  // The copy is stored under a path of its own, laid out as a new upload of
  // the same kind, so that the source's file is never opened for writing.
  ProjectId = source.ProjectID;
  const std::string kind = source.Ext.empty() ? "other" : source.Ext;
  std::string date;
  const std::string folder = DayFolder(kind, date);
  copy.FileName = id + "." + source.Ext;
  copy.Path = std::to_string(source.ProjectID) + "/" + kind + "/" + date + "/" + copy.FileName;
  copy.Url = utils::GetDocumentUrl(copy.Path).second;
  const std::string source_local = LocalPath(source.Path);
  const std::string copy_local = folder + "/" + copy.FileName;
  if (source_local.empty()) {
    GlobalLogger->Error("无法打开源文件:", {{"saveAbsPath", source.Path}});
    return TranslatedWithMsg("source path refused");
  }
  if (utils::Error e = utils::CreateDir({folder})) {
    GlobalLogger->Error("无法创建目标文件:" + e.message(), {{"destinationFile", copy_local}});
    return TranslatedWithMsg(e.message());
  }
  std::error_code ec;
  if (!fs::copy_file(source_local, copy_local, fs::copy_options::overwrite_existing, ec)) {
    GlobalLogger->Error("无法复制文件内容:" + ec.message(),
                        {{"saveAbsPath", source_local}, {"destinationFile", copy_local}});
    fs::remove(copy_local, ec);
    return TranslatedWithMsg(ec.message());
  }
  // Calls PutObject directly, since Put would overwrite the members that describe the object's own
  // upload. If the store fails, the copy keeps its local address and an empty OssPath.
  if (IsObjectStoreType(ossObj_.Type)) {
    StoredObject stored;
    if (!PutObject(copy_local, copy.FileName, ossObj_, stored) && !stored.url.empty()) {
      copy.Url = utils::FixHttpsUrl(stored.url);
      copy.OssPath = stored.key;
    }
  }
  return "";
}

void UploadLogic::DropCopy(const model::ProjectFile& copy) {
  if (copy.IsDir == 1 || copy.Path.empty()) return;
  std::error_code ec;
  if (const std::string local = LocalPath(copy.Path); !local.empty()) fs::remove(local, ec);
  if (!copy.OssPath.empty()) DeleteObject(copy.OssPath, ossObj_);
}

std::string UploadLogic::Copy(const model::ProjectFile& source, const model::ProjectFile& target_dir,
                              model::ProjectFile& out) {
  std::vector<model::ProjectFile> copies;
  std::string msg = CopyAll({source}, target_dir, copies);
  out = copies.empty() ? model::ProjectFile{} : std::move(copies.front());
  return msg;
}

std::string UploadLogic::CopyAll(const std::vector<model::ProjectFile>& sources, const model::ProjectFile& target_dir,
                                 std::vector<model::ProjectFile>& out) {
  out.clear();
  std::vector<model::ProjectFile> copies;
  // Covers only finished copies: the one that fails inside PrepareCopy is not in the list yet.
  auto drop_all = [&] {
    for (const auto& c : copies) DropCopy(c);
  };
  for (const auto& source : sources) {
    model::ProjectFile copy;
    if (std::string msg = PrepareCopy(source, target_dir, copy); !msg.empty()) {
      drop_all();
      return msg;
    }
    copies.push_back(std::move(copy));
  }
  // The files are in place before the transaction starts, so the table is not held during slow
  // copying, and a committed row has its file. An error returned from the callback rolls back the
  // rows already inserted.
  orm::Error e = dao::WriteTransaction({model::ProjectFile::Meta().table}, [&](orm::Session& s) -> orm::Error {
    for (auto& c : copies)
      if (orm::Error err = s.Insert(c)) return err;
    return {};
  });
  if (e) {
    GlobalLogger->Error("dao.GetProjectFileDao().Insert err :" + e.message(), {{"copies", copies.size()}});
    for (auto& c : copies) c.ID = 0;
    drop_all();
    return TranslatedWithMsg(e.message());
  }
  out = std::move(copies);
  return "";
}

std::string UploadLogic::GetContent(const model::ProjectFile& file, std::string& out) {
  out.clear();
  const std::string path = LocalPath(file.Path);
  std::ifstream in(path, std::ios::binary);
  // A refused path and a file that cannot be opened get the same answer. It names only the stored
  // relative path; the absolute one goes to the log.
  if (path.empty() || !in) {
    GlobalLogger->Error("Open file err :", {{"fileAbsPath", path}});
    return "open " + file.Path + ": no such file";
  }
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    GlobalLogger->Error("read file err", {{"fileAbsPath", path}});
    out.clear();
    return "read " + file.Path + ": failed";
  }
  return "";
}

std::string UploadLogic::UpdateContent(model::ProjectFile& file, const std::string& content) {
  const std::string path = LocalPath(file.Path);
  if (path.empty()) return "open " + file.Path + ": path refused";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
      GlobalLogger->Error("open file err", {{"fileAbsPath", path}});
      return "open " + file.Path + ": failed";
    }
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f.flush()) {
      GlobalLogger->Error("write file err", {{"fileAbsPath", path}});
      return "write " + file.Path + ": failed";
    }
  }
  // Put builds the local address from this member, which on an object that has not uploaded
  // anything is still empty.
  SavedRelatePath = file.Path;
  Put(file.FileName, path);
  if (IsObjectStoreType(ossObj_.Type)) {
    file.UrlExpiredAt = 0;
    file.Url = FinalUrl;
    file.OssPath = NewFileName;
  }
  return "";
}

// ---------------------------------------------------------------- permanent deletion

Error UploadLogic::DeleteDocuments(const std::vector<std::uint64_t>& excluded,
                                   const std::vector<model::ProjectFile>& files, std::string& file_failure) {
  file_failure.clear();
  // Filled inside the transaction and used after it, because the rows that name the stored files
  // can no longer be read by then.
  std::vector<model::ProjectFile> gone;
  // Only what is in the recycle bin goes: an entry restored by itself from a
  // deleted folder stays, with its stored file and everything below it.
  orm::Error e = dao::WriteTransaction({model::ProjectFile::Meta().table}, [&](orm::Session& s) -> orm::Error {
    if (orm::Error err = BinnedSubtrees(s, files, excluded, gone)) return err;
    constexpr std::size_t kChunk = 1000;
    // Keeps each id list to at most 1000 entries: 2500 rows take three statements of 1000, 1000
    // and 500, all in the same transaction.
    for (std::size_t at = 0; at < gone.size(); at += kChunk) {
      std::vector<std::uint64_t> ids;
      for (std::size_t i = at; i < std::min(gone.size(), at + kChunk); ++i) ids.push_back(gone[i].ID);
      if (orm::Error err = orm::From<model::ProjectFile>(s).Unscoped().Where("id IN (?)", orm::In(ids)).Delete())
        return err;
    }
    return {};
  });
  if (e) {
    GlobalLogger->Error("final document delete rolled back: " + e.message());
    return Error(TranslatedWithMsg(e.message()));
  }
  // Runs only after the commit: a rollback could restore rows but not removed files. A failed
  // removal does not stop the loop, so the remaining files are still tried.
  for (const auto& g : gone) {
    const FileRemoval r = RemoveDocumentFile(g, &ossObj_);
    std::string text;
    if (!r.local_error.empty()) text = r.local_row ? TranslatedWithMsg(r.local_error) : Translated("ServerError");
    // When both removals fail for one entry, the store's error replaces the local one. Across
    // entries the first failure is kept.
    if (!r.store_error.empty()) text = TranslatedWithMsg(r.store_error);
    if (file_failure.empty()) file_failure = std::move(text);
  }
  return {};
}

// A non-empty answer does not always mean that the entry still exists: a file failure is reported
// after the rows are already gone.
std::string UploadLogic::DeleteDocument(const std::vector<std::uint64_t>& excluded, const model::ProjectFile& file) {
  std::string file_failure;
  if (Error e = DeleteDocuments(excluded, {file}, file_failure)) return e.message();
  return file_failure;
}

}  // namespace morvane::service
