#pragma once

// The programs "install" and "uninstall", run in the distribution folder:
//
//   install.log  install.yaml (optional settings)  my.ini.template
//   mysql8.0/    the database's configuration "my.ini" and data folder "data"
//   redis/       the cache's configuration "redis.windows.conf"
//   morvane/     the server: the program "morvane", "config.tpl.yaml", and what
//                the installation writes: "config.yaml", "install.lock",
//                "log/account.log"
//   mysql-password.log

#include <istream>
#include <ostream>

namespace morvane::install {

// The installer's run; returns the exit status: 0 when every step succeeded
// (an existing service that the operator chose to keep counts as success), 1
// when a step failed, with an error line that names it.
int RunInstaller(std::istream& in, std::ostream& out, std::ostream& err);

// The uninstaller's run (with administrator rights); returns the exit status.
int RunUninstaller(std::istream& in, std::ostream& out);

}  // namespace morvane::install
