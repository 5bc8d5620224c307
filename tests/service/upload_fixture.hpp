/*
 * Prepares process-wide state for upload tests and puts it back afterwards: configuration,
 * database handle, settings, clock and translations. A test builds a request context with Request,
 * hands it to AttachmentUpload or DocumentUpload to get the upload logic, and then inspects the
 * folders with Read and Files. Since the state is global, two of these tests cannot run side by
 * side in one process.
 */
#pragma once

// A database of its own with the tables of uploads, attachments and
// documents, both upload folders in a temporary folder, the storage rows of
// a new installation (id 1 "local") plus one object-store row pointing at a
// fake store, and requests carrying a multipart file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/store/fake_object_store.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/redis.hpp"
#include "orm/migrate.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/system.hpp"
#include "request_context/upload.hpp"
#include "service/shared/clock.hpp"
#include "service/shared/setting.hpp"
#include "service/files/upload.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"
#include "utils/request.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"
#include "web/context.hpp"

namespace morvane::test {

class UploadTest : public ::testing::Test {
 protected:
  // The same key pair goes to the fake store and to the storage rows, so that both sides agree on
  // the credentials.
  static constexpr const char* kAk = "AKUPLOADTEST0001";
  static constexpr const char* kSk = "upload-test-secret";

  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable string and not
    // a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-upload-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // Copied before the first change below, because TearDown restores the configuration from this
    // copy.
    saved_config_ = GlobalConfig;
    GlobalConfig.System.Domain = "files.example";
    GlobalConfig.System.Port = 8080;
    attachments_ = root_ + "/att";
    documents_ = root_ + "/doc";
    // Names the database after the running test, which keeps tests with different names apart.
    ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::string error;
    GlobalDB = OpenOrmDb(tdb_, error);
    ASSERT_TRUE(GlobalDB) << error;
    GlobalRedis.reset();
    std::vector<const orm::RecordMeta*> tables{&model::MainSetting::Meta(),        &model::MainOss::Meta(),
                                               &model::MainFileAttachment::Meta(), &model::ProjectFile::Meta(),
                                               &model::ProjectFileCategory::Meta(), &model::Issue::Meta()};
    // The tables must exist before the setting and storage rows are written further down.
    orm::Error err = orm::Migrate(*GlobalDB, tables);
    ASSERT_FALSE(err) << err.message();
    // Cached texts are dropped before the program folder is changed, so that translations are read
    // again from the repository's language files.
    utils::ResetTranslationCache();
    utils::SetProgramDirProvider([] { return RepoRoot(); });
    // The clock reads now_ on every call, so a test moves time by assigning to it. It captures
    // this fixture, which is why TearDown has to remove it.
    service::SetClock([this] { return now_; });
    // The size limits go into the in-memory map, while the two folder paths are written to the
    // settings table below. The limits are small so that short test data can exceed them.
    service::SetSettings({{"max_upload_size", "1K"}, {"max_document_size", "2K"}});
    SetTableSetting("upload_attachment_path", attachments_);
    SetTableSetting("document_save_path", documents_);
    AddOss(1, "local", "");
    AddOss(2, "amazon", store_.base());
    AddOss(3, "qiniu", store_.base(), /*domain=*/"");
  }

  void TearDown() override {
    service::SetClock({});
    service::SetSettings({});
    utils::SetProgramDirProvider(nullptr);
    utils::ResetTranslationCache();
    // Lets go of the connection while tdb_, from which it was opened, still exists; members are
    // destroyed only after TearDown.
    GlobalDB.reset();
    GlobalConfig = saved_config_;
    // With an error code, a folder that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Climbs from the working directory until it meets the English language file. Started in
  // /repo/build/tests, it tries that folder, then /repo/build, then /repo, and returns /repo/ with
  // the closing slash. The file system root itself is not tried; the fallback is the current
  // folder.
  static std::string RepoRoot() {
    std::filesystem::path dir = std::filesystem::current_path();
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
      if (std::filesystem::exists(dir / "resource" / "lang" / "en.toml")) return dir.string() + "/";
    return "./";
  }

  // Writes to the table only; the map filled by SetSettings does not change.
  void SetTableSetting(const std::string& key, const std::string& value) {
    model::MainSetting s;
    s.Key = key;
    s.Value = value;
    s.Title = key;
    s.Module = "attachment";
    s.Format = "string";
    ASSERT_FALSE(GlobalDB->Save(s));
  }
  // Changes a setting already stored (or adds it).
  void ChangeSetting(const std::string& key, const std::string& value) {
    // The old row is deleted first, so one row remains for the key and a reader cannot pick up the
    // earlier value.
    ASSERT_FALSE(GlobalDB->Exec("DELETE FROM main_setting WHERE `key` = ?", {key}));
    SetTableSetting(key, value);
  }

  // The default domain "-" is a marker for the fake store's own address. Any other text is stored
  // as given, which lets a caller choose a different domain.
  void AddOss(std::uint64_t id, const std::string& type, const std::string& endpoint, std::string domain = "-") {
    model::MainOss r;
    r.ID = id;
    r.Type = type;
    r.Name = type;
    r.AccessKey = kAk;
    r.SecretKey = kSk;
    r.Bucket = "bucket-1";
    r.Endpoint = endpoint;
    r.Domain = domain == "-" ? store_.base() : domain;
    r.IsSystem = type == "local" ? 1 : 0;
    ASSERT_FALSE(GlobalDB->Insert(r));
  }

  // A signed-in request of user 7 sending one file under "file"; with
  // `in_file`, its body is in a temporary file, as the server keeps a large one.
  std::unique_ptr<web::Context> Request(const std::string& target, const std::string& filename,
                                        const std::string& data, std::uint64_t user = 7, bool in_file = false) {
    web::Request r;
    r.method = "POST";
    r.target = target;
    r.headers.Set("Content-Type", "multipart/form-data; boundary=XyZ");
    // The boundary must match the one in the header, with two dashes before it and two more after
    // the last one. The line break ahead of the closing boundary belongs to the boundary, so the
    // file arrives exactly as data; data containing that sequence itself would end the part early.
    r.body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
             "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--XyZ--\r\n";
    if (in_file) {
      std::string error;
      std::shared_ptr<web::BodyFile> file = web::BodyFile::Create("", error);
      EXPECT_TRUE(file && file->Append(r.body.data(), r.body.size(), error)) << error;
      // Cleared only after the bytes are in the file, so the request carries its body in one place
      // and not in both.
      r.body.clear();
      r.body_file = std::move(file);
    }
    r.peer_address = "127.0.0.9";
    auto c = std::make_unique<web::Context>(nullptr, std::move(r));
    // User 0 leaves the key unset, which makes a request without a signed-in user; UploadCaller
    // then falls back to 0.
    if (user) c->Set(utils::kUserId, user);
    return c;
  }

  // The upload logic of a request made by Request(): its user, the system
  // language, and the form it sent.
  static service::Caller UploadCaller(const web::Context& c) {
    service::Caller caller;
    caller.user_id = c.GetOr(utils::kUserId, 0);
    caller.language = "";
    return caller;
  }
  static service::UploadLogic AttachmentUpload(const web::Context& c) {
    return service::NewAttachmentUploadLogic(UploadCaller(c), request::UploadFormOf(c));
  }
  static service::UploadLogic DocumentUpload(const web::Context& c, std::uint64_t project_id) {
    return service::NewDocumentUploadLogic(UploadCaller(c), request::UploadFormOf(c), project_id);
  }

  static std::string Text(std::string_view key) {
    // The cast gives the null pointer a definite type, so the call selects the form that takes
    // context values, here with none.
    return utils::Translate(key, static_cast<const utils::ContextValues*>(nullptr));
  }
  // Reads in binary so bytes compare unchanged. A missing file gives an empty string, just as an
  // empty file does.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The number of files below a folder.
  static int Files(const std::string& dir) {
    // Folders are walked but not counted. A missing folder gives 0, and an error on the way ends
    // the walk with the count so far instead of throwing.
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) ++n;
    return n;
  }

  std::int64_t now_ = 1800000000;
  FakeObjectStore store_{kAk, kSk};
  std::string root_, attachments_, documents_;
  TestDatabase tdb_;
  Server saved_config_;
};

}  // namespace morvane::test
