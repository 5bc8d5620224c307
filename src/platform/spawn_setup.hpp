#pragma once

// What posix_spawn needs for a child of ours, set up in one place: the file
// actions (the working folder among them), the attributes that put every
// signal back to its default and unblocked (the server blocks SIGTERM on its
// threads and ignores SIGPIPE; a child must not inherit that), and the
// argument and environment arrays.

#include <spawn.h>

#include <string>
#include <utility>
#include <vector>

namespace morvane::platform {

class SpawnSetup {
 public:
  SpawnSetup(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& environment,
             const std::string& working_directory, short extra_flags);
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* files() { return &files_; }
  const posix_spawnattr_t* attributes() const { return &attr_; }
  char* const* argv() const { return args_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  posix_spawn_file_actions_t files_;
  posix_spawnattr_t attr_;
  std::vector<std::string> env_;
  std::vector<char*> args_, envp_;
};

}  // namespace morvane::platform
