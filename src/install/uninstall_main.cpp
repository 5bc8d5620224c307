// The uninstaller program: stops and removes the three services, ends the
// server and removes the installation's credentials, data and lock, so that
// the distribution folder can be installed again.
#include <csignal>
#include <iostream>

#include "install/installer.hpp"
#include "platform/elevation.hpp"
#include "platform/process.hpp"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  if (!morvane::platform::IsAdmin()) {
    // The copy with administrator rights does the work on this console.
    morvane::platform::RunResult r = morvane::platform::RunAsAdmin(morvane::platform::OwnProgram());
    if (r.ok()) return 0;
    std::cout << "无法以管理员身份运行: 错误代码 " << r.status << ", " << r.error << std::endl;
    return 1;
  }
  return morvane::install::RunUninstaller(std::cin, std::cout);
}
