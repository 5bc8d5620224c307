#pragma once

// Helpers of the tests that run the built programs (morvane, install,
// uninstall) as child processes: where they are, a free port for them, their
// files, and a socket that stands for a service manager's notification socket.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// The programs are built next to the tests: <build>/src/<name>, the installer
// and the uninstaller as <build>/src/morvane-install and morvane-uninstall.
std::filesystem::path BuiltProgram(const std::string& name);

// A TCP port on 127.0.0.1 that nothing listens on now.
unsigned short FreeLoopbackPort();

// The whole file; empty when it cannot be read.
std::string FileText(const std::filesystem::path& path);

// Starts args[0] with the arguments in `folder`, its standard output (and
// error, unless `error` names a file of its own) in `output`, its standard
// input from `input` (empty: this process's), and the variables set; returns
// its id. The caller waits for it.
struct SpawnFiles {
  std::string output;
  std::string error;
  std::string input;
};
pid_t SpawnProgram(const std::vector<std::string>& args, const std::string& folder, const SpawnFiles& files,
                   const std::vector<std::pair<std::string, std::string>>& env = {});

// A datagram socket bound at a path, closed and removed by the destructor.
class DatagramListener {
 public:
  explicit DatagramListener(const std::string& path);
  ~DatagramListener();
  DatagramListener(const DatagramListener&) = delete;
  DatagramListener& operator=(const DatagramListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The next message, or "" when none came within the time.
  std::string Receive(std::chrono::milliseconds timeout);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace morvane::test
