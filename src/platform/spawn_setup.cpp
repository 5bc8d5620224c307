/*
 * Builds in its constructor what a posix_spawn call takes and frees the two spawn objects in its
 * destructor. Callers may add file actions through files() before spawning; these run after the
 * change of folder.
 */
#include "platform/spawn_setup.hpp"

#include <signal.h>

#include "platform/run_program.hpp"

namespace morvane::platform {

SpawnSetup::SpawnSetup(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::string& working_directory, short extra_flags)
    : env_(EnvironmentWith(environment)) {
  posix_spawn_file_actions_init(&files_);
  posix_spawnattr_init(&attr_);
  if (!working_directory.empty()) posix_spawn_file_actions_addchdir_np(&files_, working_directory.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setsigdefault(&attr_, &all);
  posix_spawnattr_setflags(&attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  // These pointers refer to the caller's strings, so argv must outlive this object unchanged; the
  // environment strings are kept in env_ instead.
  for (const std::string& a : argv) args_.push_back(const_cast<char*>(a.c_str()));
  args_.push_back(nullptr);
  for (std::string& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

SpawnSetup::~SpawnSetup() {
  posix_spawn_file_actions_destroy(&files_);
  posix_spawnattr_destroy(&attr_);
}

}  // namespace morvane::platform
