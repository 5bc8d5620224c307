/*
 * Starts detached processes, tells from a process id whether a process still runs and which
 * program it is, and ends it. No state is kept here: each check asks the kernel afresh through
 * kill or /proc. EndProcess signals and then polls ProcessRunning through WaitEnded, while
 * SameProgram compares paths such as ProcessProgram and OwnProgram return.
 */
#include "platform/process.hpp"

#include "platform/spawn_setup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace morvane::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// The suffix goes before the slash is looked for, so "/opt/app (deleted)" gives "app". A path that
// ends in a slash gives an empty name.
std::string BaseName(std::string path) {
  if (path.size() >= kDeletedSuffix.size() &&
      path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) == 0) {
    path.resize(path.size() - kDeletedSuffix.size());
  }
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadLink(const std::string& link, std::string& error) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) {
    error = std::strerror(errno);
    return "";
  }
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// The process is checked before the deadline, so one that has already ended gives true even with
// ms at 0.
bool WaitEnded(int pid, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (ProcessRunning(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int SpawnDetached(const std::string& program, const std::vector<std::string>& argv, const std::string& output_path,
                  std::string& error) {
  return SpawnDetached(program, argv, output_path, DetachedOptions{}, error);
}

int SpawnDetached(const std::string& program, const std::vector<std::string>& argv, const std::string& output_path,
                  const DetachedOptions& options, std::string& error) {
  // Opened in this process, so a relative output_path counts from its folder and not from
  // options.working_directory. O_CLOEXEC leaves the child only the copies on its standard output
  // and error.
  int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (out < 0) {
    error = "open " + output_path + ": " + std::strerror(errno);
    return -1;
  }
  // A session of its own: the copy keeps running when the starting terminal
  // closes, and signals of the terminal's process group do not reach it.
  SpawnSetup spawn(argv, options.environment, options.working_directory, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(spawn.files(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(spawn.files(), out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(spawn.files(), out, STDERR_FILENO);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), spawn.files(), spawn.attributes(), spawn.argv(), spawn.envp());
  ::close(out);
  // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
  if (rc != 0) {
    error = program + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

std::optional<int> ParsePid(std::string_view text) {
  // Nine digits give at most 999999999, which fits a 32-bit int, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (value <= 0) return std::nullopt;
  return value;
}

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only tests for the process. Another failure, such as EPERM for another user's
  // process, still means that it exists.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // The state is the first field after the parenthesised command name.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The command name may hold ")" itself, so the last one counts: in "42 (a) b) S 1" the state S
  // stands two characters after it.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

std::string ProcessProgram(int pid, std::string& error) {
  return ReadLink("/proc/" + std::to_string(pid) + "/exe", error);
}

std::string OwnProgram() {
  std::string error;
  return ReadLink("/proc/self/exe", error);
}

bool SameProgram(const std::string& a, const std::string& b) {
  std::string name = BaseName(a);
  // An empty name matches nothing, so a path left empty by a failed ReadLink never counts as the
  // same program.
  return !name.empty() && name == BaseName(b);
}

std::string EndProcess(int pid, int grace_ms) {
  // kill takes 0 and negative ids as process groups or as every process it may signal, so they
  // must not reach it.
  if (pid <= 0) return "invalid process id " + std::to_string(pid);
  if (::kill(pid, SIGTERM) != 0) {
    if (errno == ESRCH) return "";
    return std::string("SIGTERM: ") + std::strerror(errno);
  }
  if (WaitEnded(pid, grace_ms)) return "";
  // ESRCH here means that the process ended between the last check and this signal; the wait below
  // then returns at once.
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return std::string("SIGKILL: ") + std::strerror(errno);
  if (WaitEnded(pid, 5000)) return "";
  return "process " + std::to_string(pid) + " is still running";
}

}  // namespace morvane::platform
