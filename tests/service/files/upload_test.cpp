// Uploads of attachments and documents into the local folders and the object
// store, with the checks that come before anything is written.

#include <filesystem>
#include <regex>

#include "dao/document_dao.hpp"
#include "dao/system_dao.hpp"
#include "service/upload_fixture.hpp"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

TEST_F(UploadTest, AttachmentIsStoredLocallyAndRecorded) {
  auto c = Request("/api/v2/upload?module=issue&project_id=12&issue_id=34", "Photo.png", "PNGDATA");
  auto u = AttachmentUpload(*c);
  model::MainFileAttachment a;
  ASSERT_EQ(u.PutAttachment(a), "");
  EXPECT_NE(a.ID, 0u);
  EXPECT_EQ(a.OriginName, "Photo.png");
  EXPECT_EQ(a.FileExt, "png");
  EXPECT_EQ(a.Source, "local");
  EXPECT_EQ(a.Module, "issue");
  EXPECT_EQ(a.ProjectId, 12u);
  EXPECT_EQ(a.IssueID, 34u);
  EXPECT_EQ(a.UserID, 7u);
  EXPECT_EQ(a.FileSize, 7u);
  EXPECT_EQ(a.UUID.size(), 32u);
  EXPECT_EQ(a.UrlExpiredAt, static_cast<std::uint64_t>(now_ + 1209600));
  EXPECT_TRUE(std::regex_match(a.RelatePath, std::regex(R"(png/\d{4}-\d{2}-\d{2}/[0-9a-f-]{36}\.png)"))) << a.RelatePath;
  EXPECT_EQ(a.FileName, fs::path(a.RelatePath).filename().string());
  EXPECT_EQ(Read(attachments_ + "/" + a.RelatePath), "PNGDATA");
  EXPECT_NE(a.Url.find("/attachment/" + a.RelatePath), std::string::npos) << a.Url;
  model::MainFileAttachment stored;
  ASSERT_FALSE(dao::GetMainFileAttachmentDao().Get(a.ID, stored));
  EXPECT_EQ(stored.RelatePath, a.RelatePath);

  // An empty "uuid" gives a fresh UUID followed by the extension.
  auto with_uuid = Request("/api/v2/upload?uuid=", "b.png", "x");
  auto u2 = AttachmentUpload(*with_uuid);
  ASSERT_EQ(u2.PutAttachment(a), "");
  EXPECT_TRUE(std::regex_match(a.UUID, std::regex(R"([0-9a-f-]{36}png)"))) << a.UUID;
}

// A body that the server kept in a temporary file is stored from there.
TEST_F(UploadTest, AnUploadKeptInATemporaryFileIsStoredFromIt) {
  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  auto c = Request("/api/v2/upload?module=issue&project_id=12", "Big.png", data, 7, true);
  ASSERT_TRUE(c->BodyInFile());
  auto u = AttachmentUpload(*c);
  model::MainFileAttachment a;
  ASSERT_EQ(u.PutAttachment(a), "");
  EXPECT_EQ(a.FileSize, data.size());
  EXPECT_EQ(Read(attachments_ + "/" + a.RelatePath), data);
}

// Every refusal happens before anything is written.
TEST_F(UploadTest, RefusedUploadsWriteNothing) {
  struct Case {
    std::string name;
    std::string data;
    std::string ext_setting;  // "-": the built-in list
    std::string expected_key;
    std::uint64_t user = 7;
  };
  const std::string limit(1024, 'a');
  const std::vector<Case> cases = {
      {"big.png", limit + "a", "-", "Upload.FleSizeLimit"},
      {"Photo.PNG", "x", "png", "Upload.NotAllowExt"},
      {"noext", "x", "-", "Upload.NotAllowExt"},
      {"a.txt", "x", "", "Upload.NotAllowExt"},
      {"..", "x", "-", "Upload.NotAllowExt"},
      {std::string("a\x01.png", 6), "x", "-", "Upload.NotAllowExt"},
      {"a.png", "x", "-", "AuthInvalid", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.ext_setting == "-") {
      ASSERT_FALSE(GlobalDB->Exec("DELETE FROM main_setting WHERE `key` = ?", {"allow_upload_attachment_ext"}));
    } else {
      ChangeSetting("allow_upload_attachment_ext", k.ext_setting);
    }
    auto c = Request("/api/v2/upload", k.name, k.data, k.user);
    auto u = AttachmentUpload(*c);
    model::MainFileAttachment a;
    EXPECT_EQ(u.PutAttachment(a), Text(k.expected_key));
    EXPECT_EQ(a.ID, 0u);
    EXPECT_EQ(Files(attachments_), 0);
  }
  // No form file at all.
  web::Request r;
  r.method = "POST";
  r.target = "/api/v2/upload";
  web::Context c(nullptr, std::move(r));
  c.Set(utils::kUserId, std::uint64_t{7});
  auto u = AttachmentUpload(c);
  model::MainFileAttachment a;
  EXPECT_EQ(u.PutAttachment(a).rfind(Text("ServerError") + ":", 0), 0u);
}

TEST_F(UploadTest, SizeAndExtensionRules) {
  EXPECT_EQ(service::UploadSizeOf("2G", "32M"), 2LL << 30);
  EXPECT_EQ(service::UploadSizeOf(" 500k ", "32M"), 500 * 1024);
  EXPECT_EQ(service::UploadSizeOf("abc", "32M"), 0);
  EXPECT_EQ(service::UploadSizeOf("0", "32M"), 32LL << 20);
  EXPECT_EQ(service::AllowedExtOf(" png, gz ,\tjpg"), (std::vector<std::string>{"png", "gz", "jpg"}));
  EXPECT_EQ(service::AllowedExtOf(""), (std::vector<std::string>{""}));

  // A file of exactly the limit passes; the extension is the last one; an
  // empty list accepts only files without an extension.
  ChangeSetting("allow_upload_attachment_ext", "png,gz");
  model::MainFileAttachment a;
  auto exact = Request("/api/v2/upload", "backup.tar.gz", std::string(1024, 'a'));
  auto u = AttachmentUpload(*exact);
  ASSERT_EQ(u.PutAttachment(a), "");
  EXPECT_EQ(a.FileExt, "gz");
  ChangeSetting("allow_upload_attachment_ext", "");
  auto bare = Request("/api/v2/upload", "README", "x");
  auto u2 = AttachmentUpload(*bare);
  ASSERT_EQ(u2.PutAttachment(a), "");
  EXPECT_EQ(a.FileExt, "");
  EXPECT_TRUE(fs::exists(attachments_ + "/" + a.RelatePath));

  // Names keep only their last element: the file lands inside the folder.
  ChangeSetting("allow_upload_attachment_ext", "png");
  auto sneaky = Request("/api/v2/upload", "../../../etc/evil.png", "x");
  auto u3 = AttachmentUpload(*sneaky);
  ASSERT_EQ(u3.PutAttachment(a), "");
  EXPECT_EQ(a.OriginName, "evil.png");
  EXPECT_FALSE(fs::exists(root_ + "/etc"));

  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a\\b"}) EXPECT_FALSE(service::IsInsideFolder(bad)) << bad;
  EXPECT_TRUE(service::IsInsideFolder("png/2024-05-17/a..b.png"));
}

TEST_F(UploadTest, StorageRowChoiceAndObjectStoreCopies) {
  model::MainFileAttachment a;
  // A storage row that no longer exists refuses every upload.
  ChangeSetting("upload_oss_id", "99");
  auto c = Request("/api/v2/upload", "a.png", "x");
  auto u = AttachmentUpload(*c);
  EXPECT_EQ(u.PutAttachment(a), Text("OssDataNotFound"));

  // The object store takes a copy: the record names the store's key and URL,
  // and the local file stays.
  ChangeSetting("upload_oss_id", "2");
  auto s3 = Request("/api/v2/upload", "a.png", "STORED");
  auto u2 = AttachmentUpload(*s3);
  ASSERT_EQ(u2.PutAttachment(a), "");
  EXPECT_EQ(a.Source, "amazon");
  EXPECT_EQ(a.UrlExpiredAt, 0u);
  EXPECT_EQ(store_.Object("bucket-1", a.FileName), "STORED");
  EXPECT_EQ(a.Url.rfind(store_.base() + "/bucket-1/" + a.FileName + "?X-Amz-", 0), 0u) << a.Url;
  EXPECT_EQ(Read(attachments_ + "/" + a.RelatePath), "STORED");

  // A failing store keeps the local address; the source still names the store.
  store_.FailNext(500);
  auto failing = Request("/api/v2/upload", "b.png", "LOCAL");
  auto u3 = AttachmentUpload(*failing);
  ASSERT_EQ(u3.PutAttachment(a), "");
  EXPECT_EQ(a.Source, "amazon");
  EXPECT_NE(a.Url.find("/attachment/" + a.RelatePath), std::string::npos) << a.Url;

  // A store that gives no address (Qiniu without a domain) counts as failed.
  ChangeSetting("upload_oss_id", "3");
  auto qiniu = Request("/api/v2/upload", "c.png", "Q");
  auto u4 = AttachmentUpload(*qiniu);
  ASSERT_EQ(u4.PutAttachment(a), "");
  EXPECT_EQ(a.Source, "qiniu");
  EXPECT_NE(a.Url.find("/attachment/" + a.RelatePath), std::string::npos) << a.Url;
  EXPECT_EQ(store_.refused(), 0);
}

TEST_F(UploadTest, DocumentUploadChecksFolderAndUuidBeforeWriting) {
  model::ProjectFile other_dir, own_dir;
  other_dir.ProjectID = 9;
  other_dir.IsDir = 1;
  other_dir.Uuid = "OTHERDIR";
  own_dir.ProjectID = 5;
  own_dir.IsDir = 1;
  own_dir.Uuid = "OWNDIR";
  ASSERT_FALSE(dao::GetProjectFileDao().Insert(other_dir));
  ASSERT_FALSE(dao::GetProjectFileDao().Insert(own_dir));
  model::ProjectFileCategory pictures;
  pictures.ProjectID = 5;
  pictures.Key = "picture";
  pictures.Value = model::JsonStrArr({"png", "jpg"});
  ASSERT_FALSE(GlobalDB->Insert(pictures));

  model::ProjectFile d;
  auto missing = Request("/api/v2/project/document/put?dir_uuid=NOPE", "a.png", "x");
  auto u = DocumentUpload(*missing, 5);
  EXPECT_EQ(u.PutDocument(d), Text("DirUuidNotFound"));
  EXPECT_EQ(Files(documents_), 0);

  auto foreign = Request("/api/v2/project/document/put?dir_uuid=OTHERDIR&uuid=DOC1", "a.png", "PIC");
  auto u2 = DocumentUpload(*foreign, 5);
  ASSERT_EQ(u2.PutDocument(d), "");
  EXPECT_EQ(d.IsRoot, 1u);
  EXPECT_EQ(d.DirUuid, "");
  EXPECT_EQ(d.IsDir, 2u);
  EXPECT_EQ(d.Uuid, "DOC1");
  EXPECT_EQ(d.Category, "picture");
  EXPECT_EQ(d.OssId, 1u);
  EXPECT_EQ(d.Path.rfind("5/png/", 0), 0u) << d.Path;
  EXPECT_EQ(Read(documents_ + "/" + d.Path), "PIC");

  auto repeated = Request("/api/v2/project/document/put?uuid=DOC1", "b.pdf", "x");
  auto u3 = DocumentUpload(*repeated, 5);
  EXPECT_EQ(u3.PutDocument(d), Text("ServerError"));
  EXPECT_EQ(Files(documents_), 1);

  auto inside = Request("/api/v2/project/document/put?dir_uuid=OWNDIR", "b.pdf", "PDF");
  auto u4 = DocumentUpload(*inside, 5);
  ASSERT_EQ(u4.PutDocument(d), "");
  EXPECT_EQ(d.IsRoot, 2u);
  EXPECT_EQ(d.DirUuid, "OWNDIR");
  EXPECT_EQ(d.Category, "other");

  // The document limit is its own (2K here).
  auto big = Request("/api/v2/project/document/put", "c.pdf", std::string(2049, 'x'));
  auto u5 = DocumentUpload(*big, 5);
  EXPECT_EQ(u5.PutDocument(d), Text("Upload.FleSizeLimit"));
}

TEST_F(UploadTest, ReadOverwriteAndCopyKeepTheSource) {
  auto c = Request("/api/v2/project/document/put", "notes.txt", "uploaded text");
  auto u = DocumentUpload(*c, 5);
  model::ProjectFile uploaded, md;
  ASSERT_EQ(u.PutDocument(uploaded), "");
  ASSERT_EQ(u.AddFileByContent(5, "Plan", "", "# plan\n", md), "");
  EXPECT_EQ(md.Ext, "md");
  EXPECT_EQ(md.IsDir, 0u);
  EXPECT_EQ(md.Size, 7u);
  EXPECT_EQ(md.Url, "");
  EXPECT_EQ(md.Path.rfind("5/md/", 0), 0u) << md.Path;

  for (model::ProjectFile* source : {&uploaded, &md}) {
    SCOPED_TRACE(source->Name);
    std::string before;
    ASSERT_EQ(u.GetContent(*source, before), "");
    model::ProjectFile copy;
    ASSERT_EQ(u.Copy(*source, model::ProjectFile{}, copy), "");
    EXPECT_NE(copy.ID, source->ID);
    EXPECT_NE(copy.Path, source->Path);
    EXPECT_EQ(copy.Name, source->Name + " COPY");
    EXPECT_EQ(copy.IsRoot, 1u);
    EXPECT_EQ(copy.FileName, copy.Uuid + "." + source->Ext);
    std::string copied;
    ASSERT_EQ(u.GetContent(copy, copied), "");
    EXPECT_EQ(copied, before);
    // Overwriting the copy leaves the source as it was.
    ASSERT_EQ(u.UpdateContent(copy, "changed"), "");
    std::string after;
    ASSERT_EQ(u.GetContent(*source, after), "");
    EXPECT_EQ(after, before);
    ASSERT_EQ(u.GetContent(copy, copied), "");
    EXPECT_EQ(copied, "changed");
  }

  // A folder is copied empty into the target folder.
  model::ProjectFile folder, target, folder_copy;
  folder.ProjectID = 5;
  folder.IsDir = 1;
  folder.Uuid = "FOLDER";
  target.Uuid = "TARGET";
  ASSERT_EQ(u.Copy(folder, target, folder_copy), "");
  EXPECT_EQ(folder_copy.IsDir, 1u);
  EXPECT_EQ(folder_copy.DirUuid, "TARGET");
  EXPECT_EQ(folder_copy.IsRoot, 2u);

  // A stored path that would leave the folder is never opened.
  model::ProjectFile escape = uploaded;
  escape.Path = "../outside.txt";
  std::string text;
  EXPECT_NE(u.GetContent(escape, text), "");
  EXPECT_NE(u.UpdateContent(escape, "x"), "");
  EXPECT_FALSE(fs::exists(root_ + "/outside.txt"));
}

TEST_F(UploadTest, OverwriteWithAFailingStoreKeepsTheLocalUrl) {
  ChangeSetting("document_oss_id", "2");
  auto c = Request("/api/v2/project/document/put", "a.txt", "one");
  auto u = DocumentUpload(*c, 5);
  model::ProjectFile d;
  ASSERT_EQ(u.PutDocument(d), "");
  EXPECT_EQ(d.Source, "amazon");
  EXPECT_EQ(d.OssPath, d.FileName);
  EXPECT_EQ(store_.Object("bucket-1", d.FileName), "one");
  ASSERT_EQ(u.UpdateContent(d, "two"), "");
  EXPECT_EQ(store_.Object("bucket-1", d.FileName), "two");
  store_.FailNext(500);
  ASSERT_EQ(u.UpdateContent(d, "three"), "");
  EXPECT_NE(d.Url.find("/document/" + d.Path), std::string::npos) << d.Url;
  EXPECT_EQ(store_.Object("bucket-1", d.FileName), "two");
}

TEST_F(UploadTest, PermanentDeletionRemovesRowsFilesAndObjects) {
  ChangeSetting("document_oss_id", "2");
  auto c = Request("/api/v2/project/document/put", "a.txt", "one");
  auto u = DocumentUpload(*c, 5);
  model::ProjectFile folder;
  folder.ProjectID = 5;
  folder.IsDir = 1;
  folder.Uuid = "F1";
  ASSERT_FALSE(dao::GetProjectFileDao().Insert(folder));
  model::ProjectFile inside, kept, broken;
  auto c1 = Request("/api/v2/project/document/put?dir_uuid=F1", "in.txt", "in");
  auto u1 = DocumentUpload(*c1, 5);
  ASSERT_EQ(u1.PutDocument(inside), "");
  auto c2 = Request("/api/v2/project/document/put?dir_uuid=F1", "kept.txt", "kept");
  auto u2 = DocumentUpload(*c2, 5);
  ASSERT_EQ(u2.PutDocument(kept), "");
  // Restored by itself from the binned folder: it stays, with its file.
  model::ProjectFile live;
  auto c4 = Request("/api/v2/project/document/put?dir_uuid=F1", "live.txt", "live");
  auto u4 = DocumentUpload(*c4, 5);
  ASSERT_EQ(u4.PutDocument(live), "");
  EXPECT_EQ(Files(documents_), 3);
  // The final deletion is of what lies in the recycle bin: the folder went
  // there with its entries.
  const auto bin = [](const model::ProjectFile& f) {
    ASSERT_FALSE(dao::GetProjectFileDao().UpdateByMap(f.ID, {{"deleted_at", std::int64_t{1700000000}}}));
  };
  for (const auto* f : {&folder, &inside, &kept}) bin(*f);

  // The kept entry is excluded; the others go with their files and objects.
  ASSERT_EQ(u.DeleteDocument({kept.ID}, folder), "");
  model::ProjectFile gone;
  EXPECT_TRUE(dao::GetProjectFileDao().GetByUuid("F1", gone));
  EXPECT_TRUE(dao::GetProjectFileDao().GetByUuid(inside.Uuid, gone));
  EXPECT_FALSE(dao::GetProjectFileDao().GetByUuid(kept.Uuid, gone));
  EXPECT_FALSE(fs::exists(documents_ + "/" + inside.Path));
  EXPECT_TRUE(fs::exists(documents_ + "/" + kept.Path));
  EXPECT_FALSE(store_.Object("bucket-1", inside.FileName));
  EXPECT_TRUE(store_.Object("bucket-1", kept.FileName));
  EXPECT_FALSE(dao::GetProjectFileDao().GetByUuid(live.Uuid, gone));
  EXPECT_EQ(gone.DeletedAt, 0u);
  EXPECT_TRUE(fs::exists(documents_ + "/" + live.Path));
  EXPECT_TRUE(store_.Object("bucket-1", live.FileName));

  // In a folder, an earlier failure is the answer even when a later entry
  // goes well: the first child's file is already gone from the disk.
  model::ProjectFile f2 = folder;
  f2.ID = 0;
  f2.Uuid = "F2";
  ASSERT_FALSE(dao::GetProjectFileDao().Insert(f2));
  broken = kept;
  broken.ID = 0;
  broken.Uuid = "BROKEN";
  broken.DirUuid = "F2";
  broken.Path = "5/txt/missing.txt";
  broken.OssId = 1;
  ASSERT_FALSE(dao::GetProjectFileDao().Insert(broken));
  ASSERT_FALSE(dao::GetProjectFileDao().UpdateByMap(kept.ID, {{"dir_uuid", "F2"}}));
  model::ProjectFile late;
  auto c3 = Request("/api/v2/project/document/put?dir_uuid=F2", "late.txt", "late");
  auto u3 = DocumentUpload(*c3, 5);
  ASSERT_EQ(u3.PutDocument(late), "");
  for (const auto* f : {&f2, &broken, &late}) bin(*f);
  const std::string answer = u.DeleteDocument({}, f2);
  EXPECT_NE(answer, "");
  EXPECT_NE(answer.find("no such file"), std::string::npos) << answer;
  EXPECT_TRUE(dao::GetProjectFileDao().GetByUuid(kept.Uuid, gone));
  EXPECT_TRUE(dao::GetProjectFileDao().GetByUuid("BROKEN", gone));
  EXPECT_FALSE(fs::exists(documents_ + "/" + kept.Path));
  EXPECT_FALSE(store_.Object("bucket-1", kept.FileName));
  EXPECT_FALSE(store_.Object("bucket-1", late.FileName));
}

TEST_F(UploadTest, RequestLimitsFollowTheSizeSettings) {
  EXPECT_EQ(service::UploadRequestLimit("/api/v2/upload?x=1"), std::optional<std::size_t>(1024 + 1024 * 1024));
  EXPECT_EQ(service::UploadRequestLimit("/api/v2/project/document/put"), std::optional<std::size_t>(2048 + 1024 * 1024));
  EXPECT_EQ(service::UploadRequestLimit("/api/v2/issue/import"), std::nullopt);
}

}  // namespace
}  // namespace morvane::test
