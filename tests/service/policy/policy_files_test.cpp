/*
 * Exercises the loading of an access policy from a model file and a policy file, and the decisions
 * made with it. PolicyFiles::Get returns a shared evaluator, parsing the files when they have
 * changed, and loads() counts the parses; Enforce then decides on a subject, a path and a method.
 * The fixture tests write both files into a folder of their own, change them and call Get again,
 * two of them with reader threads sharing one PolicyFiles. One test goes through the global
 * configuration and logger and puts both back at its end. The last one checks the policy kept in
 * the source tree.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "service/shared/permission.hpp"
#include "service/policy/files.hpp"

namespace morvane::service {
namespace {

namespace fs = std::filesystem;

// A request passes when the subject is equal, ParamsMatch accepts the path, and the method is
// equal or the rule has "*". Tests below rely on the exact text of the method part, which one of
// them replaces.
constexpr std::string_view kModel =
    "[request_definition]\nr = sub, obj, act\n[policy_definition]\np = sub, obj, act\n[matchers]\n"
    "m = r.sub == p.sub && ParamsMatch(r.obj, p.obj) && (r.act == p.act || p.act == \"*\")\n";

class PolicyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test name keep the folders apart, so tests running at the same time
    // do not change each other's files.
    dir_ = fs::temp_directory_path() / ("morvane-policy-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    model_ = (dir_ / "model.conf").string();
    policy_ = (dir_ / "policy.csv").string();
    // Just the model is written here; a test has to write policy_ itself before it expects an
    // evaluator.
    Write(model_, kModel);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Truncates and refills the existing file, so readers can meet it half written. The stream is
  // closed on return, so the text is in the file before the caller goes on.
  static void Write(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  fs::path dir_;
  std::string model_, policy_;
};

TEST_F(PolicyFilesTest, ParsedOnceAndAgainWhenAFileChanges) {
  policy::PolicyFiles files;
  Write(policy_, "p, k, /api/v2/a, GET\n");
  std::string error;
  auto first = files.Get(model_, policy_, error);
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(first->Enforce("k", "/api/v2/a", "GET"));
  // Compares the pointers: the very same evaluator comes back, not an equal one.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(files.Get(model_, policy_, error), first);
  EXPECT_EQ(files.loads(), 1u) << "an unchanged pair of files is not parsed again";

  Write(policy_, "p, k, /api/v2/b, GET\n");
  auto second = files.Get(model_, policy_, error);
  ASSERT_TRUE(second) << error;
  // A change builds a new evaluator and leaves the old one alone, so a caller that still holds the
  // old one keeps deciding by one consistent set of rules.
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->Enforce("k", "/api/v2/a", "GET")) << "the change takes effect with the next call";
  EXPECT_TRUE(second->Enforce("k", "/api/v2/b", "GET"));
  EXPECT_TRUE(first->Enforce("k", "/api/v2/a", "GET")) << "a caller's evaluator stays as it was";

  // A comment does not alter the meaning of the model, but the file has changed, and that is what
  // triggers the third load.
  Write(model_, std::string(kModel) + "# a comment\n");
  EXPECT_NE(files.Get(model_, policy_, error), second) << "a change of the model reloads too";
  EXPECT_EQ(files.loads(), 3u);
}

// The ways a policy gets changed on disk; each takes effect with the very next
// call, and calls in between parse nothing.
TEST_F(PolicyFilesTest, EveryWayOfChangingAFileTakesEffectAtOnce) {
  policy::PolicyFiles files;
  const std::string other = (dir_ / "policy.new").string();
  struct Case {
    const char* name;
    // Leaves policy_ holding the given text; the cases differ in how the file gets there.
    std::function<void(const std::string& text)> change;
  } cases[] = {
      {"rewritten in place", [&](const std::string& text) { Write(policy_, text); }},
      {"replaced by a rename",
       [&](const std::string& text) {
         // The new text is complete before the rename puts it in place. Both names lie in one
         // folder, as a rename cannot cross file systems.
         Write(other, text);
         fs::rename(other, policy_);
       }},
      {"removed and written anew",
       [&](const std::string& text) {
         fs::remove(policy_);
         Write(policy_, text);
       }},
      {"the folder's file replaced twice", [&](const std::string& text) {
         // No call of Get happens between the two renames, so the first version goes unseen and
         // the second must be the one that is loaded.
         Write(other, "p, k, /nowhere, GET\n");
         fs::rename(other, policy_);
         Write(other, text);
         fs::rename(other, policy_);
       }},
  };
  Write(policy_, "p, k, /start, GET\n");
  std::string error;
  ASSERT_TRUE(files.Get(model_, policy_, error)) << error;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case grants a route of its own, r1 to r4, so an evaluator left over from the case
    // before would refuse it and fail the check.
    const std::string route = "/api/v2/r" + std::to_string(++n);
    const std::size_t loads = files.loads();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(files.Get(model_, policy_, error));
    EXPECT_EQ(files.loads(), loads) << "nothing changed, nothing parsed";
    c.change("p, k, " + route + ", GET\n");
    auto e = files.Get(model_, policy_, error);
    ASSERT_TRUE(e) << error;
    EXPECT_TRUE(e->Enforce("k", route, "GET"));
    EXPECT_FALSE(e->Enforce("k", "/start", "GET"));
  }
  // A change of the model alone, after the policy's.
  const std::string_view any_act = "(r.act == p.act || p.act == \"*\")";
  // The method part now reads r.act == "POST" and ignores the rule's own method. The last rule,
  // written for GET on r4, therefore refuses GET and allows POST.
  Write(model_, std::string(kModel).replace(kModel.find(any_act), any_act.size(), "r.act == \"POST\""));
  auto e = files.Get(model_, policy_, error);
  ASSERT_TRUE(e) << error;
  EXPECT_FALSE(e->Enforce("k", "/api/v2/r4", "GET"));
  EXPECT_TRUE(e->Enforce("k", "/api/v2/r4", "POST"));
}

TEST_F(PolicyFilesTest, YoungFilesAreReadOnceMoreAfterASecond) {
  policy::PolicyFiles files;
  Write(policy_, "p, k, /a, GET\n");
  std::string error;
  ASSERT_TRUE(files.Get(model_, policy_, error));
  ASSERT_TRUE(files.Get(model_, policy_, error));
  EXPECT_EQ(files.loads(), 1u);
  // Waits past the second after which files that were new when read are parsed again. That gives
  // load 2 although nothing changed, and the call after it shows that the extra load happens once.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(files.Get(model_, policy_, error));
  EXPECT_EQ(files.loads(), 2u) << "a write within the file system's time resolution is not missed";
  ASSERT_TRUE(files.Get(model_, policy_, error));
  EXPECT_EQ(files.loads(), 2u);
}

// Requests on many threads while the policy is rewritten in place: a reader
// may catch the file half written, which allows less, never more; once the
// writes stop, the next request sees the last version.
TEST_F(PolicyFilesTest, ReadersWhileTheFileChanges) {
  policy::PolicyFiles files;
  Write(policy_, "p, k, /a, GET\n");
  std::atomic<bool> stop{false};
  std::atomic<int> granted_wrongly{0}, decisions{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        std::string error;
        auto e = files.Get(model_, policy_, error);
        // No version of the file grants /other. A null evaluator is accepted here, since a
        // half-written file may fail to parse and then grants nothing.
        if (e && e->Enforce("k", "/other", "GET")) ++granted_wrongly;
        ++decisions;
      }
    });
  for (int i = 0; i < 50; ++i) {
    // The versions alternate, and the last one, i = 49, is odd: it grants /a alone, which is why
    // /b must be refused at the end.
    Write(policy_, i % 2 ? "p, k, /a, GET\n" : "p, k, /a, GET\np, k, /b, GET\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(granted_wrongly, 0);
  // Shows that the readers really ran; without it, zero wrong grants could mean zero decisions.
  EXPECT_GT(decisions, 0);
  std::string error;
  auto last = files.Get(model_, policy_, error);
  ASSERT_TRUE(last) << error;
  EXPECT_TRUE(last->Enforce("k", "/a", "GET"));
  EXPECT_FALSE(last->Enforce("k", "/b", "GET"));
}

// Calls on other threads look at the files all the time, and one of them may
// be reading the events of a change when the next call starts: that call still
// gets the changed files, on the thread that changed them and on the others.
// Each version is put in place by a rename, so no call sees one half written.
TEST_F(PolicyFilesTest, AChangeReachesTheNextCallWhileOthersLook) {
  policy::PolicyFiles files;
  const std::string staged = (dir_ / "policy.next").string();
  // The text only grows, so version 3 still grants /r0 to /r2. A reader that gets a newer file
  // than it expected passes, and just an older one counts as stale.
  std::string lines = "p, k, /r0, GET\n";
  Write(policy_, lines);
  std::string error;
  ASSERT_TRUE(files.Get(model_, policy_, error)) << error;
  std::atomic<int> written{0};
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0}, decisions{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        // Must be read before Get. Read afterwards, the number could belong to a change made since
        // the call, and a correct answer would count as stale.
        const int version = written.load();
        std::string e_text;
        auto e = files.Get(model_, policy_, e_text);
        if (!e || !e->Enforce("k", "/r" + std::to_string(version), "GET")) ++stale;
        ++decisions;
      }
    });
  for (int version = 1; version <= 60; ++version) {
    lines += "p, k, /r" + std::to_string(version) + ", GET\n";
    Write(staged, lines);
    fs::rename(staged, policy_);
    // Published after the rename, so a reader that sees this number can rely on the file of that
    // version being in place.
    written.store(version);
    auto e = files.Get(model_, policy_, error);
    ASSERT_TRUE(e) << error;
    EXPECT_TRUE(e->Enforce("k", "/r" + std::to_string(version), "GET")) << "version " << version;
    // Pauses after every fourth version, 15 times in all; the other changes follow one another
    // without a wait.
    if (version % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(stale, 0) << "a call that started after a change got the files before it";
  EXPECT_GT(decisions, 0);
}

TEST_F(PolicyFilesTest, AnErrorFailsClosedAndIsReportedOnce) {
  policy::PolicyFiles files;
  Write(policy_, "p, k, /a, GET\np, k, /b\n");
  std::string error;
  EXPECT_FALSE(files.Get(model_, policy_, error));
  EXPECT_EQ(error, policy_ + ":2: expected 3 fields after \"p\", found 2");
  // The failure is remembered: Get returns null again without parsing and clears the error text. A
  // caller therefore has to test the pointer, not the text.
  EXPECT_FALSE(files.Get(model_, policy_, error));
  EXPECT_EQ(error, "") << "the same failure is not reported on every request";
  EXPECT_EQ(files.loads(), 1u);

  Write(policy_, "p, k, /a, GET\np, k, /b, GET\n");
  auto mended = files.Get(model_, policy_, error);
  ASSERT_TRUE(mended) << error;
  EXPECT_TRUE(mended->Enforce("k", "/b", "GET"));

  // With the model gone, the evaluator that worked a moment ago is no longer handed out.
  fs::remove(model_);
  EXPECT_FALSE(files.Get(model_, policy_, error));
  EXPECT_NE(error.find(model_), std::string::npos) << error;
  EXPECT_FALSE(files.Get("", policy_, error));
  EXPECT_EQ(error, "no file is configured");
}

TEST_F(PolicyFilesTest, NewPolicyEnforcerReadsTheConfiguredFiles) {
  // Logger and configuration are global to the test program, so they are saved here and put back
  // at the end for the tests that follow.
  auto saved_logger = GlobalLogger;
  auto saved_policy = GlobalConfig.AccessPolicy;
  AppLog cfg;
  cfg.Level = "debug";
  GlobalLogger = std::make_shared<AppLogger>(cfg, std::string());

  Write(policy_, "p, perm_global_manage_system, /api/v2/admin/*, *\n");
  // A relative path is taken below the program folder (the working directory
  // of a test binary); an absolute one stands as it is.
  GlobalConfig.AccessPolicy.ModelPath = fs::relative(model_, fs::current_path()).string();
  GlobalConfig.AccessPolicy.PolicyPath = policy_;
  auto e = NewPolicyEnforcer();
  ASSERT_TRUE(e);
  // One matching key is enough: the first grants nothing here, the second opens the path for any
  // method through "*". An empty list of keys is refused below.
  EXPECT_TRUE(AnyKeyAllows(e.get(), {"PermProjectView", "perm_global_manage_system"}, "/api/v2/admin/users", "GET"));
  EXPECT_FALSE(AnyKeyAllows(e.get(), {"PermProjectView"}, "/api/v2/admin/users", "GET"));
  EXPECT_FALSE(AnyKeyAllows(e.get(), {}, "/api/v2/admin/users", "GET"));
  EXPECT_FALSE(AnyKeyAllows(nullptr, {"perm_global_manage_system"}, "/api/v2/admin/users", "GET"))
      << "no evaluator: refused";

  GlobalConfig.AccessPolicy.PolicyPath = "";
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(NewPolicyEnforcer());
  // Flushes the logger before the capture ends, so that its pending lines are part of the captured
  // text.
  GlobalLogger->Sync();
  std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("access policy load failed: no file is configured"), std::string::npos) << logged;
  EXPECT_NE(logged.find("error"), std::string::npos) << logged;

  GlobalConfig.AccessPolicy = saved_policy;
  GlobalLogger = saved_logger;
}

// The shipped files: the first folder above the test binary that holds them
// (the binary lies in the build tree inside the checkout).
fs::path ShippedFolder() {
  // With an error code the file system calls report failure instead of throwing. If the link
  // cannot be read, the path is empty, the loop does not run and an empty path is returned.
  std::error_code ec;
  for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "resource" / "access_policy" / "model.conf", ec)) return dir / "resource" / "access_policy";
    // The parent of the root is the root itself, so without this break the climb would not end
    // when nothing is found.
    if (dir == dir.root_path()) break;
  }
  return {};
}

// The files shipped under resource/ parse and open what they say.
TEST(ShippedPolicy, ParsesAndOpensItsRoutes) {
  const fs::path root = ShippedFolder();
  ASSERT_FALSE(root.empty());
  policy::PolicyFiles files;
  std::string error;
  auto e = files.Get((root / "model.conf").string(), (root / "policy.csv").string(), error);
  ASSERT_TRUE(e) << error;
  EXPECT_TRUE(e->Enforce("perm_global_manage_system", "/api/v2/admin/system/cpu/memory/info", "GET"));
  EXPECT_TRUE(e->Enforce("perm_global_manage_project", "/api/v2/projects", "POST"));
  // The query string does not hinder the match: the path is compared without "?lang=en". The same
  // key is refused for DELETE on that project.
  EXPECT_TRUE(e->Enforce("PermProjectView", "/api/v2/projects/3?lang=en", "GET"));
  EXPECT_FALSE(e->Enforce("PermProjectView", "/api/v2/projects/3", "DELETE"));
  EXPECT_TRUE(e->Enforce("PermProjectManage", "/api/v2/projects/3/archive", "PATCH"));
  EXPECT_TRUE(e->Enforce("perm_global_manage_user", "/api/v2/admin/users", "GET"));
  // The key for managing users opens the user pages but not the system pages, although both lie
  // under /api/v2/admin.
  EXPECT_FALSE(e->Enforce("perm_global_manage_user", "/api/v2/admin/system/info", "GET"));
}

}  // namespace
}  // namespace morvane::service
