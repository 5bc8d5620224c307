/*
 * Prepares a database, a temporary work folder and a known global configuration, and runs the
 * installer against them. Run builds an InstallRun tied to the fixture, a test may alter it, and
 * Do executes it on string streams and returns the status with the plain console text. The log
 * hooks append to vectors of the fixture, so messages of several runs in one test pile up. Global
 * state changed in SetUp is put back in TearDown.
 */
#pragma once

// The install fixture shared by the install tests: a database of its own, the
// language files of this checkout, the configuration and log hooks of a run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "global/config.hpp"
#include "global/redis.hpp"
#include "initialize/install.hpp"
#include "records/ai.hpp"
#include "records/project_template.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "service/account/password.hpp"
#include "support/orm_db.hpp"
#include "support/redis.hpp"
#include "utils/digest.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"

namespace morvane::test {

using initialize::InstallRun;
using initialize::RunInstall;

// The checkout this test was built from: the first folder above the source
// file's path (absolute, or relative to the working directory or the test
// binary's folders) that holds the language files.
inline std::string RepoRoot() {
  // Worked out once per process, so a later change of the working directory does not alter the
  // answer.
  static const std::string root = [] {
    const std::filesystem::path file(__FILE__);
    std::vector<std::filesystem::path> bases = {std::filesystem::current_path()};
    std::error_code ec;
    // Climbs until a path is its own parent. If the link cannot be read, ec is set and the working
    // directory stays the sole base.
    for (auto p = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path(); !ec && p != p.parent_path();
         p = p.parent_path())
      bases.push_back(p);
    for (const auto& base : bases) {
      // Three steps up drop the file name, "initialize" and "tests", so
      // base/tests/initialize/install_fixture.hpp gives base.
      auto candidate = (file.is_absolute() ? file : base / file).parent_path().parent_path().parent_path();
      if (std::filesystem::exists(candidate / "resource/lang/en.toml", ec))
        return std::filesystem::weakly_canonical(candidate).string() + "/";
    }
    return std::string("./");
  }();
  return root;
}

// The console text without terminal colours.
inline std::string Plain(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A file that cannot be examined gives 0, so a comparison with a real mode fails for a missing
// file too.
inline unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

struct Result {
  int status = 0;
  std::string out;  // without colours
};

// Tests reach the database in two ways: db_ is the connection handed to the installer, and tdb_
// runs plain SQL beside it.
class Install : public OrmDatabaseTest {
 protected:
  void SetUp() override {
    OrmDatabaseTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the code below would go on without a database.
    if (HasFatalFailure()) return;
    utils::ResetTranslationCache();
    utils::SetProgramDirProvider([] { return RepoRoot(); });
    // Saved before the edits below, since TearDown restores this copy. The cleared keys make each
    // test start with none configured.
    saved_config_ = GlobalConfig;
    GlobalConfig.System.Env = "dev";
    GlobalConfig.System.DevAdminPassword = "barnlike";
    GlobalConfig.System.EncryptKey.clear();
    GlobalConfig.JWT.SigningKey.clear();
    // The database name is part of the folder name, so tests on different databases do not find
    // each other's lock files.
    work_ = std::filesystem::temp_directory_path() / ("morvane-install-" + tdb_.name());
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
    GlobalConfig = saved_config_;
    utils::SetProgramDirProvider(nullptr);
    utils::ResetTranslationCache();
  }

  InstallRun Run(const std::string& lang, bool yes = true) {
    InstallRun run;
    run.language = lang;
    run.yes = yes;
    run.db = db_.get();
    run.dbname = tdb_.name();
    run.work_dir = work_.string();
    run.log.info = [this](std::string_view m) { infos_.emplace_back(m); };
    // Message and detail are joined with "|", so a message with an empty detail ends in "|"; tests
    // match on that form.
    run.log.warn = [this](std::string_view m, std::string_view d) { warnings_.push_back(std::string(m) + "|" + std::string(d)); };
    run.log.error = [this](std::string_view m, std::string_view e) { errors_.push_back(std::string(m) + "|" + std::string(e)); };
    return run;
  }

  // The run is taken by value: the stream pointers go into this copy and the caller's object never
  // points at the local streams. With the default input the first read meets the end of the input.
  Result Do(InstallRun run, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    run.in = &in;
    run.out = &out;
    Result r;
    r.status = RunInstall(run);
    r.out = Plain(out.str());
    return r;
  }

  // A fresh install in the language, the project creation and the dashboards
  // left out; its console text goes to out_.
  void Fresh(const std::string& lang) {
    InstallRun run = Run(lang);
    run.services.CreateAndInit = [](std::uint64_t, const model::ProjectAddStruct&, model::Project& out) {
      out.ID = 1;
      return std::string();
    };
    run.services.InitUserDashboard = [](std::uint64_t) {};
    Result r = Do(run);
    // A failed assertion here leaves only this helper, with out_ not updated; a caller has to
    // check HasFatalFailure before going on.
    ASSERT_EQ(r.status, 0) << r.out << ::testing::PrintToString(errors_);
    ASSERT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);
    out_ = r.out;
  }

  std::string Q(const std::string& sql) { return tdb_.QueryValue(sql); }
  int Count(const std::string& table) { return std::stoi(Q("SELECT COUNT(*) FROM `" + table + "`")); }
  std::string Lock() const { return (work_ / "install.lock").string(); }
  std::string Account() const { return (work_ / "log/account.log").string(); }

  std::filesystem::path work_;
  Server saved_config_;
  std::vector<std::string> infos_, warnings_, errors_;
  std::string out_;
};

}  // namespace morvane::test
