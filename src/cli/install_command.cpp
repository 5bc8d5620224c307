/*
 * Gathers what an installation needs from the process's globals and the command's context into an
 * InstallRun and hands it to RunInstall, whose status it returns. Steps that belong to the service
 * layer are passed as callbacks.
 */
#include "cli/install_command.hpp"

#include "global/config.hpp"
#include "global/database.hpp"
#include "global/redis.hpp"
#include "initialize/install.hpp"
#include "orm/db.hpp"
#include "service/report/data_source_account.hpp"
#include "service/project/project_create.hpp"
#include "service/account/user_account.hpp"

namespace morvane::cli {

int RunInstallCommand(const CommandContext& ctx, std::ostream& out) {
  initialize::InstallRun run;
  run.language = ctx.args.empty() ? std::string() : ctx.args.front();
  run.yes = ctx.yes;
  // Both pointers are borrowed from the globals, which must stay in place until RunInstall
  // returns.
  run.db = GlobalDB.get();
  run.redis = GlobalRedis.get();
  run.dbname = GlobalConfig.Mysql.DbName;
  run.config_path = ChooseConfigPath(ctx.argv).path;
  run.out = &out;
  run.services.InitUserDashboard = [](std::uint64_t user_id) { service::InitUserDashboard(user_id); };
  run.services.CreateAndInit = [language = run.language](std::uint64_t user_id, const model::ProjectAddStruct& request,
                                                         model::Project& created) {
    return service::CreateAndInit(user_id, request, language, created);
  };
  // An empty string means success. GlobalDB is dereferenced when this is called, so it must be set
  // by then.
  run.report_account = [] {
    orm::Error e = service::SetUpReportAccount(GlobalDB->options(), service::ReportAccountFromConfig());
    return e ? e.message() : std::string();
  };
  return initialize::RunInstall(run);
}

}  // namespace morvane::cli
