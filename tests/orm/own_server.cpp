/*
 * Runs a private mariadbd as a child process. Start prepares a folder and a port on first use,
 * forks, executes the server and polls until a TCP connection succeeds; Stop signals the child and
 * reaps it. The folder and port outlive Stop, so the next Start finds the same data at the same
 * address. A pid_ above zero marks a child that has not been reaped yet, and the destructor stops
 * it before it deletes the folder.
 */
#include "own_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace morvane::test {
namespace {

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// result is 0 if either call fails.
unsigned FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  unsigned port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool Accepts(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened gives an empty string, so an error message built from a log then
// ends after its prefix.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

OwnMariaDb::~OwnMariaDb() {
  Stop();
  if (!dir_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool OwnMariaDb::Start(std::string& error, const std::string& extra) {
  // mariadbd refuses to run as root unless told so with --user=root.
  const bool root = ::geteuid() == 0;
  if (dir_.empty()) {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/morvane-own-db.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // The comma operator sets `error` first and then returns false; the other failures below use
    // the same form.
    if (!::mkdtemp(buf.data())) return error = "no temporary folder", false;
    dir_ = buf.data();
    // A temporary folder of its own: servers set up side by side in one /tmp
    // collide on the names of their temporary tables.
    if (::mkdir((dir_ + "/tmp").c_str(), 0700) != 0) return error = "no temporary folder", false;
    std::string cmd = "mariadb-install-db --no-defaults " + std::string(root ? "--user=root " : "") + "--datadir=" +
                      dir_ + "/db --tmpdir=" + dir_ + "/tmp --auth-root-authentication-method=socket --skip-test-db >" +
                      dir_ + "/install.log 2>&1";
    if (std::system(cmd.c_str()) != 0) return error = "mariadb-install-db failed: " + ReadFile(dir_ + "/install.log"), false;
  }
  if (!port_) port_ = FreePort();
  std::vector<std::string> args = {"mariadbd", "--no-defaults"};
  if (root) args.push_back("--user=root");
  for (const std::string& a :
       {"--datadir=" + dir_ + "/db", "--tmpdir=" + dir_ + "/tmp", "--socket=" + dir_ + "/mysqld.sock", "--port=" + std::to_string(port_),
        std::string("--bind-address=127.0.0.1"), std::string("--skip-name-resolve"), std::string("--skip-grant-tables"),
        "--pid-file=" + dir_ + "/mysqld.pid", "--log-error=" + dir_ + "/error.log", std::string("--skip-log-bin"),
        std::string("--innodb-buffer-pool-size=16M"), std::string("--innodb-flush-log-at-trx-commit=2"),
        std::string("--innodb-doublewrite=0"), std::string("--performance-schema=0")})
    args.push_back(a);
  if (!extra.empty()) args.push_back(extra);
  pid_ = ::fork();
  if (pid_ < 0) return error = "fork failed", false;
  if (pid_ == 0) {
    // The pointers refer to the child's own copy of `args`. If exec fails, _exit ends the child
    // without running the parent's exit handlers, and the loop below sees it as ended.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("mariadbd", argv.data());
    ::_exit(127);
  }
  // Up to 600 tries 100 ms apart, about a minute.
  for (int i = 0; i < 600; ++i) {
    if (Accepts(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped here, so its pid must be forgotten: Stop could otherwise signal an
      // unrelated process that got the same number.
      pid_ = -1;
      return error = "mariadbd ended: " + ReadFile(dir_ + "/error.log"), false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // pid_ stays set, so Stop or the destructor still ends the process.
  return error = "mariadbd did not listen: " + ReadFile(dir_ + "/error.log"), false;
}

void OwnMariaDb::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Allows about 30 seconds for an orderly shutdown before SIGKILL.
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

orm::Options OwnMariaDb::Options() const {
  orm::Options o;
  o.host = "127.0.0.1";
  o.port = port_;
  o.user = "root";
  o.options = "timeout=2s";
  return o;
}

}  // namespace morvane::test
