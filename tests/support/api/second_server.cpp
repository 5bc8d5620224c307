/*
 * Runs the server program as a child process on a test's database. Start writes a configuration
 * into a scratch folder, forks, executes the program with its output sent to a file, and polls a
 * route until it answers 200; the destructor ends and reaps the child. The signing and encryption
 * keys are copied from GlobalConfig, so both servers work with the same ones. Start must have
 * succeeded before client() or Get is used, since it creates the client.
 */
#include "support/api/second_server.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "global/config.hpp"
#include "global/test_util.hpp"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

// The server program beside the test binaries' folder.
std::string ServerProgram() {
  // Goes two levels up from the running binary: /b/tests/api_test leads to /b/src/morvane.
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "morvane").string();
}

// A file that cannot be opened yields an empty string, so Output also works before the child has
// written anything.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

struct SecondServer::Dir {
  testing_util::ScratchDir dir;
};

SecondServer::SecondServer() : dir_(std::make_unique<Dir>()) {}

SecondServer::~SecondServer() {
  client_.reset();
  // Covers a server never started, a failed fork and a child that Start already reaped. Passing 0
  // or -1 to kill would signal a whole group of processes instead of one.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // With WNOHANG, waitpid returns 0 while the child still runs; another result ends the loop. The
  // scratch folder is a member, so it outlives the child.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string SecondServer::Output() const {
  std::string text = FileText(output_);
  std::error_code ec;
  // With the error code, a log folder that does not exist gives an empty range instead of an
  // exception.
  for (const auto& entry : fs::recursive_directory_iterator(dir_->dir.path() + "/log", ec)) {
    if (entry.is_regular_file(ec)) text += "\n--- " + entry.path().string() + "\n" + FileText(entry.path().string());
  }
  return text;
}

namespace {

// The access-policy files of the test's own server, so that the project
// routes, which ask the policy, answer there too.
std::string AccessPolicySection() {
  const auto& policy = GlobalConfig.AccessPolicy;
  if (policy.ModelPath.empty() || policy.PolicyPath.empty()) return "";
  return "access_policy:\n  model_path: \"" + policy.ModelPath + "\"\n  policy_path: \"" + policy.PolicyPath + "\"\n";
}

}  // namespace

webtest::HttpResponse SecondServer::Get(const std::string& target, const std::string& token) {
  if (token.empty()) return client_->Get(target);
  return client_->Get(target, {{"x-jwt", token}});
}

std::string SecondServer::Start(const TestDatabase& db, const std::string& worker_settings) {
  port_ = testing_util::FreePort();
  if (port_ == 0) return "no free port";
  const MysqlAddress& a = db.address();
  const testing_util::ScratchDir& dir = dir_->dir;
  // worker_settings lands between the worker section and "mcp:", so each of its lines needs two
  // spaces of indentation and a closing newline; without the newline "mcp:" would join the last
  // setting.
  const std::string config = dir.Write(
      "config.yaml",
      "system:\n  domain: 127.0.0.1\n  env: prod\n  port: " + std::to_string(port_) +
          "\n  db_type: mysql\n  enable_cache: false\n  encrypt_key: \"" + GlobalConfig.System.EncryptKey +
          "\"\n  allow_all_origin: true\nmysql:\n  path: " + db.path() + "\n  dbname: " + db.name() +
          "\n  username: " + a.user + "\n  password: \"" + a.password +
          "\"\n  config: charset=utf8mb4&parseTime=True&loc=Local\njwt:\n  signing_key: \"" +
          GlobalConfig.JWT.SigningKey + "\"\n  expires_time: " + std::to_string(GlobalConfig.JWT.ExpiresTime) +
          "\n  buffer_time: " + std::to_string(GlobalConfig.JWT.BufferTime) + "\napp_log:\n  level: info\n  director: " +
          dir.path() + "/log\nworker:\n  activity: 1\n  notify: 1\n  rule: 1\n  webhook: 1\n" + worker_settings +
          "mcp:\n  port: " +
          std::to_string(testing_util::FreePort()) + "\n" + AccessPolicySection());
  output_ = dir.path() + "/server.out";
  const std::string program = ServerProgram();
  const std::string option = "-c=" + config;
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child works in the scratch folder, so relative paths it uses resolve there. It leaves
    // through _exit, which skips the exit handlers and stream flushing inherited from the test
    // process; the parent sees a failure as a server that ended.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    FILE* out = std::fopen(output_.c_str(), "w");
    if (out == nullptr) ::_exit(127);
    ::dup2(::fileno(out), 1);
    ::dup2(::fileno(out), 2);
    ::execl(program.c_str(), program.c_str(), "start", option.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) return "fork failed";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != 0) {
      // The child has been reaped, so its pid is forgotten; the destructor must not signal a
      // number the system may have given to another process.
      pid_ = 0;
      return "the second server ended: " + Output();
    }
    try {
      // A fresh client is made each round. An exception means the server cannot be reached yet and
      // an answer other than 200 that it is not ready; both lead to another try after 100 ms.
      client_ = std::make_unique<webtest::HttpClient>(port_);
      client_->SetTimeout(std::chrono::seconds(20));
      if (client_->Get("/api/v2/passport/settings/basic").status == 200) return "";
    } catch (const std::exception&) {
      client_.reset();
    }
    // The child may still be running here; pid_ is kept so that the destructor stops it.
    if (std::chrono::steady_clock::now() > deadline) return "the second server did not answer: " + Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace morvane::test
