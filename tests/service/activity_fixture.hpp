#pragma once

// A database of its own with the tables that change detection, the activity
// rows and the activity stream read, as GlobalDB (no Redis), translations read
// from the repository's language files, and small writers of seed rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"
#include "orm/db.hpp"
#include "orm/migrate.hpp"
#include "records/dict.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"

namespace morvane::test {

class ActivityDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_logger_ = GlobalLogger;
    AppLog cfg;
    cfg.Level = "debug";
    GlobalLogger = std::make_shared<AppLogger>(cfg, std::string());
    ASSERT_TRUE(tdb_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::string error;
    GlobalDB = OpenOrmDb(tdb_, error);
    ASSERT_TRUE(GlobalDB) << error;
    std::vector<const orm::RecordMeta*> tables = {
        &model::MainActivity::Meta(),     &model::User::Meta(),          &model::Project::Meta(),
        &model::Org::Meta(),              &model::Issue::Meta(),         &model::DictIssueType::Meta(),
        &model::DictIssueStatus::Meta(),  &model::DictIssuePriority::Meta(), &model::DictIssueResolve::Meta(),
        &model::DictIssueComplex::Meta(), &model::ProjectModule::Meta(), &model::ProjectLabel::Meta(),
        &model::ProjectVersion::Meta(),   &model::ProjectRule::Meta(),   &model::ProjectRuleTrigger::Meta(),
        &model::MainSetting::Meta(),      &model::ProjectRole::Meta()};
    orm::Error err = orm::Migrate(*GlobalDB, tables);
    ASSERT_FALSE(err) << err.message();
    GlobalRedis.reset();
    utils::ResetTranslationCache();
    utils::SetProgramDirProvider([] { return RepoRoot(); });
  }

  void TearDown() override {
    utils::SetProgramDirProvider(nullptr);
    utils::ResetTranslationCache();
    GlobalDB.reset();
    GlobalLogger = saved_logger_;
  }

  // The repository: the nearest folder above the working directory (the build
  // tree) that holds the language files.
  static std::string RepoRoot() {
    std::filesystem::path dir = std::filesystem::current_path();
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      if (std::filesystem::exists(dir / "resource" / "lang" / "en.toml")) return dir.string() + "/";
    }
    return "./";
  }

  template <class T>
  T Put(T row) {
    orm::Error e = GlobalDB->Insert(row);
    EXPECT_FALSE(e) << e.message();
    return row;
  }

  model::User PutUser(std::uint64_t id, const std::string& name) {
    model::User u;
    u.ID = id;
    u.Username = name;
    u.Openid = "openid-" + name;
    u.Email = name + "@example.test";
    u.Password = "stored-digest-of-" + name;
    return Put(u);
  }

  std::vector<model::MainActivity> Rows() {
    std::vector<model::MainActivity> rows;
    orm::Error e = orm::From<model::MainActivity>(*GlobalDB).Order("id asc").Find(rows);
    EXPECT_FALSE(e) << e.message();
    return rows;
  }

  // Runs `fn` and returns what it wrote to standard output, the logger included.
  template <class Fn>
  std::string Captured(Fn&& fn) {
    ::testing::internal::CaptureStdout();
    fn();
    GlobalLogger->Sync();
    return ::testing::internal::GetCapturedStdout();
  }

  TestDatabase tdb_;
  std::shared_ptr<AppLogger> saved_logger_;
};

}  // namespace morvane::test
