/*
 * Carries out the operator's commands and turns each outcome into an exit status.
 * RunMaintenanceCommand chooses the function by the command's path; messages go to the stream it
 * was given, and failures that are detected here are printed in red and return 1. The commands
 * rely on the globals for configuration and Redis, and on the account service for users.
 */
#include "cli/maintenance_commands.hpp"

#include <exception>

#include "cli/console.hpp"
#include "global/config.hpp"
#include "global/redis.hpp"
#include "global/version.hpp"
#include "mcp/server.hpp"
#include "records/user.hpp"
#include "service/account/user_account.hpp"
#include "service/shared/plain_rows.hpp"
#include "utils/digest.hpp"

namespace morvane::cli {
namespace {

// The protocol server over standard input and output. Standard output belongs
// to the protocol's messages, so this writes nothing there.
int RunMcpServer() {
  mcp::StartMcpServer();
  return 0;
}

}  // namespace

int runVersion(const std::vector<std::string>& args, std::ostream& out) {
  if (args.empty()) {
    // Attributes reset first, then green.
    out << "\x1b[0m"
        << Colored("Default will run \"version\" command, you can use \"-h\" flag to see all subcommands", "green");
  }
  out << Colored("Morvane version " + std::string(kVersion), "green") << std::flush;
  return 0;
}

int runKeyGenerate(std::ostream& out) {
  std::string key;
  // A failure of the random source arrives as an exception; caught here, it becomes a message and
  // status 1, and no partial key is printed.
  try {
    key = utils::RandString(32);
  } catch (const std::exception& e) {
    out << Colored(std::string("The key could not be generated: ") + e.what(), "red") << std::flush;
    return 1;
  }
  out << Colored("---", "green") << Colored("App Key:", "green") << Colored(key, "green") << Colored("---", "green")
      << Colored("APP_KEY like laravel, but not working for now", "yellow") << std::flush;
  return 0;
}

int runFlush(std::ostream& out) {
  // Without the read cache there is nothing of ours in Redis.
  if (!GlobalConfig.System.EnableCache) return 0;
  Redis();
  // Tested after the call to Redis(), so that Command is not called through a null pointer.
  if (!GlobalRedis) {
    out << Colored("The cache was not flushed: Redis at " + GlobalConfig.Redis.Addr + " does not answer", "red")
        << std::flush;
    return 1;
  }
  RedisReply reply = GlobalRedis->Command({"FLUSHDB"});
  if (!reply.ok()) {
    out << Colored("The cache was not flushed: " + reply.str, "red") << std::flush;
    return 1;
  }
  return 0;
}

int runResetPassword(const std::vector<std::string>& args, std::ostream& out) {
  // at() throws when an argument is missing; the command line asks for exactly two before it gets
  // here.
  const std::string& name = args.at(0);
  const std::string& password = args.at(1);
  out << Colored("Resetting the password for the user: " + name, "green") << std::flush;
  model::User user;
  orm::Error lookup = service::ReadUserByName(name, user);
  // Not found is kept apart from other errors, so a failed read is not reported as an unknown
  // user.
  if (lookup && lookup.code() != orm::Error::Code::kNotFound) {
    out << Colored("The user could not be read: " + lookup.message(), "red") << std::flush;
    return 1;
  }
  // An ID of 0 also counts as no user, so the change is not attempted for an empty record.
  if (lookup || user.ID == 0) {
    out << Colored("The username does not exist", "red") << std::flush;
    return 1;
  }
  // Stored as after a sign-up: the hash of the password's MD5 hex digest,
  // which is what the sign-in form sends.
  if (service::Error e = service::ChangePasswordByDirect(user, utils::MD5V(password))) {
    out << Colored("The password reset failed: " + e.message(), "red") << std::flush;
    return 1;
  }
  out << Colored("The password reset successfully", "green") << std::flush;
  return 0;
}

int runMcp(const std::vector<std::string>& args, std::ostream& out) {
  const std::string action = args.empty() ? "start" : args.front();
  if (action != "start") {
    out << Colored("The action is not supported", "red") << std::flush;
    return 1;
  }
  return RunMcpServer();
}

// Compares full paths with the table's names, so the alias "v" arrives here as "version". The
// empty result tells the caller to try its next runner, which a status of 0 would not.
std::optional<int> RunMaintenanceCommand(const CommandContext& ctx, std::ostream& out) {
  if (ctx.command == "version") return runVersion(ctx.args, out);
  if (ctx.command == "key") return runKeyGenerate(out);
  if (ctx.command == "cache flush") return runFlush(out);
  if (ctx.command == "reset_password") return runResetPassword(ctx.args, out);
  if (ctx.command == "mcp") return runMcp(ctx.args, out);
  return std::nullopt;
}

}  // namespace morvane::cli
