/*
 * Runs a child process to its end, feeding its input and collecting its output through pipes.
 * RunProgram creates the pipes, spawns the child, closes the child's ends, serves its own ends
 * from one poll loop and only then collects the exit status. A descriptor of -1 means closed or
 * never opened throughout, which is what steers the loop and lets the cleanup run at any stage.
 */
#include "platform/run_program.hpp"

#include "platform/spawn_setup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace morvane::platform {
namespace {

// Resetting fd to -1 makes a second call harmless; without it, a number reused by another open
// file could be closed.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    // An entry without "=" is compared as a whole, since substr then takes all of it.
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) env.push_back(std::move(entry));
  }
  // Replaced variables move to the end: "A=1" and "B=2" with B set to 3 and C to 4 give "A=1",
  // "B=3", "C=4".
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  if (argv.empty() || argv.front().empty()) {
    result.error = "no program given";
    return result;
  }
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  if ((options.input && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (options.capture && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0))) {
    // The text is built before close_all, because close may change errno.
    result.error = std::string("pipe: ") + std::strerror(errno);
    close_all();
    return result;
  }

  SpawnSetup spawn(argv, options.environment, options.working_directory, 0);
  if (options.input) {
    posix_spawn_file_actions_adddup2(spawn.files(), in_pipe[0], STDIN_FILENO);
  } else if (!options.inherit_input) {
    posix_spawn_file_actions_addopen(spawn.files(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.capture) {
    posix_spawn_file_actions_adddup2(spawn.files(), out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(spawn.files(), err_pipe[1], STDERR_FILENO);
  }
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv.front().c_str(), spawn.files(), spawn.attributes(), spawn.argv(), spawn.envp());
  // The child now has its own copies of these ends. While this process held a write end of an
  // output pipe, reading that pipe would never reach its end and the loop below would not finish.
  CloseFd(in_pipe[0]);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  if (rc != 0) {
    result.error = argv.front() + ": " + std::strerror(rc);
    close_all();
    return result;
  }

  // Feeds the input and drains both outputs together, so that a child that
  // writes much before it reads (or the other way round) never blocks.
  std::size_t written = 0;
  // A writable pipe may have room for only part of the input, and a blocking write of the rest
  // would stop the draining of the outputs.
  if (options.input) ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  // With nothing to write, closing at once gives the child its end of input.
  if (options.input && options.input->empty()) CloseFd(in_pipe[1]);
  // Without input and capture no descriptor is open, so control goes straight to waitpid. Captured
  // outputs are read until every holder of their write ends has closed them, including processes
  // that the child started.
  while (in_pipe[1] >= 0 || out_pipe[0] >= 0 || err_pipe[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    if (out_pipe[0] >= 0) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_pipe[0] >= 0) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up or error also sets revents; the write or read below then meets it and closes the
      // descriptor.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t w = ::write(in_pipe[1], options.input->data() + written, options.input->size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A partial write keeps the pipe open: if 65536 of 100000 bytes were taken, the next write
        // starts at offset 65536 with 34464 left. Closing after the last byte tells the child that
        // its input has ended.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input->size()) CloseFd(in_pipe[1]);
        continue;
      }
      char buf[8192];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        CloseFd(fds[i].fd == out_pipe[0] ? out_pipe[0] : err_pipe[0]);
        continue;
      }
      (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
    }
  }
  close_all();

  int raw = 0;
  // Collects the child so that it does not stay a zombie; a wait interrupted by a signal is
  // repeated.
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) {
      result.error = std::string("waitpid: ") + std::strerror(errno);
      return result;
    }
  }
  if (WIFEXITED(raw)) {
    result.status = WEXITSTATUS(raw);
    if (result.status != 0) result.error = "exit status " + std::to_string(result.status);
  } else if (WIFSIGNALED(raw)) {
    // status keeps its initial -1 here, so ok() is false; a child ended by SIGKILL gives "signal
    // 9".
    result.error = "signal " + std::to_string(WTERMSIG(raw));
  }
  return result;
}

}  // namespace morvane::platform
