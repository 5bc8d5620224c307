/*
 * Lets a test run a built program as a child process and observe it through files and a Unix
 * datagram socket. SpawnProgram forks, redirects the standard streams and replaces the child with
 * the program; FileText can read back what it wrote. Output files are truncated at each start, so
 * read them before reusing a path.
 */
#include "support/programs.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace morvane::test {

std::filesystem::path BuiltProgram(const std::string& name) {
  // From build/tests/some_test the two parent_path() steps lead to build, so the test binary must
  // sit exactly one folder below it.
  const std::filesystem::path src = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src";
  return name == "install" || name == "uninstall" ? src / ("morvane-" + name) : src / name;
}

unsigned short FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t SpawnProgram(const std::vector<std::string>& args, const std::string& folder, const SpawnFiles& files,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The folder is entered first, so relative stream files and a relative args[0] are resolved
  // there; _exit skips the exit handlers and stdio buffers inherited from the test process.
  if (::chdir(folder.c_str()) != 0) ::_exit(127);
  auto redirect = [](const std::string& path, const char* mode, int fd) {
    FILE* f = std::fopen(path.c_str(), mode);
    if (f == nullptr) ::_exit(127);
    ::dup2(::fileno(f), fd);
  };
  if (!files.input.empty()) redirect(files.input, "r", 0);
  redirect(files.output, "w", 1);
  // Duplicating 1 after its redirection makes both streams share one file offset, so neither
  // overwrites the other.
  if (files.error.empty()) {
    ::dup2(1, 2);
  } else {
    redirect(files.error, "w", 2);
  }
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

DatagramListener::DatagramListener(const std::string& path) : path_(path) {
  sockaddr_un addr{};
  // The path needs room for a terminating zero, which the zeroed addr supplies; a longer one
  // leaves fd_ at -1 and ok() false.
  if (path.size() >= sizeof addr.sun_path) return;
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, path.size());
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

DatagramListener::~DatagramListener() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

std::string DatagramListener::Receive(std::chrono::milliseconds timeout) {
  // 1500 ms becomes 1 s and 500000 microseconds. The kernel takes a zero timeval as no limit, so
  // pass at least 1 ms.
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace morvane::test
