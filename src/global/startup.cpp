#include "global/startup.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "global/config.hpp"
#include "global/cron.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/memory.hpp"
#include "global/redis.hpp"
#include "global/worker_pool.hpp"

namespace morvane {
namespace {

std::vector<std::string>& ProcessArgs() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

bool IsTestMode(const std::vector<std::string>& args) {
  if (args.size() > 1 && args[1].find("test.v") != std::string::npos) return true;
  const char* env = std::getenv(kTestModeVariable);
  return env != nullptr && (std::string_view(env) == "1" || std::string_view(env) == "true");
}

bool IsCliMode(const std::vector<std::string>& args) {
  return !args.empty() && args[0].find("cli") != std::string::npos;
}

bool IsTestMode() { return IsTestMode(ProcessArgs()); }
bool IsCliMode() { return IsCliMode(ProcessArgs()); }
const std::vector<std::string>& ProcessArguments() { return ProcessArgs(); }

bool SkipsFirstStage(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help" || a == "-v" || a == "--version") return true;
  }
  return args.size() > 1 && args[1] == "stop";
}

bool RunFirstStage(const std::vector<std::string>& args, bool serving) {
  KeepFreedMemory();
  ProcessArgs() = args;
  // A peer that closes while we write (a browser, a mail server under TLS,
  // whose writes go through write(2)) gives EPIPE to the writer instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  bool test_mode = IsTestMode(args);
  if (test_mode && ::setenv("Morvane-Debug", "true", 1) != 0) {
    std::cout << "setting Morvane-Debug failed: " << std::strerror(errno) << std::endl;
  }
  if (SkipsFirstStage(args)) return false;
  InitConfig(args);
  NewAppLogger();
  GetDB(args, serving);
  Redis();
  InitCron(FirstSettingValue("date_timezone"));
  InitWorkerPool(test_mode, IsCliMode(args));
  // The placeholder web engine comes with the web layer; the HTTP start makes
  // the serving engine itself.
  return true;
}

}  // namespace morvane
