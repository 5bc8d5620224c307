#pragma once

// The fixture of the upload and document handler tests: the two projects and
// members of the planning tests, both upload folders in a temporary folder of
// the test, and the Amazon storage profile pointed at a fake object store on
// 127.0.0.1 (the local profile stays the one in use until a test chooses the
// store).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/planning_fixture.hpp"
#include "support/store/fake_object_store.hpp"

namespace morvane::test {

class FilesApi : public PlanningApi {
 protected:
  static constexpr const char* kAk = "AKFILESTORE00001";
  static constexpr const char* kSk = "files-store-secret";
  static constexpr const char* kBucket = "files-bucket";

  void SetUp() override {
    PlanningApi::SetUp();
    if (HasFatalFailure()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    documents_ = root_ + "/doc";
    attachments_ = root_ + "/att";
    Sql("UPDATE main_setting SET value = '" + documents_ + "' WHERE `key` = 'document_save_path'");
    Sql("UPDATE main_setting SET value = '" + attachments_ + "' WHERE `key` = 'upload_attachment_path'");
    Sql("UPDATE main_oss SET endpoint = '" + store_.base() + "', domain = '" + store_.base() + "', bucket = '" +
        kBucket + "', access_key = '" + kAk + "', secret_key = '" + kSk + "' WHERE type = 'amazon'");
  }

  void TearDown() override {
    PlanningApi::TearDown();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  // Stores the uploads of the setting ("upload_oss_id", "document_oss_id")
  // in the fake object store.
  void UseStore(const std::string& setting) {
    Sql("UPDATE main_setting SET value = (SELECT id FROM main_oss WHERE type = 'amazon') WHERE `key` = '" + setting +
        "'");
  }
  // A setting of the settings map, changed as an administrator changes it.
  void ChangeSetting(const std::string& key, const std::string& value) {
    Sql("UPDATE main_setting SET value = '" + value + "' WHERE `key` = '" + key + "'");
    ReloadCaches();
  }

  // A multipart upload of one file under "file".
  ApiResponse Upload(const std::string& token, const std::string& target, const std::string& filename,
                     const std::string& content, const std::string& part_type = "application/octet-stream") {
    const std::string boundary = "----morvane-files-boundary";
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                             filename + "\"\r\nContent-Type: " + part_type + "\r\n\r\n" + content + "\r\n--" +
                             boundary + "--\r\n";
    return Call("POST", target, token, body, "multipart/form-data; boundary=" + boundary);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string FieldWhere(const std::string& table, const std::string& column, const std::string& where) {
    return Query("SELECT " + column + " FROM `" + table + "` WHERE " + where);
  }

  FakeObjectStore store_{kAk, kSk};
  std::string root_, documents_, attachments_;
};

}  // namespace morvane::test
