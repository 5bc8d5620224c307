// Seeding step 2: the four system accounts.

#include <chrono>
#include <string>

#include "global/config.hpp"
#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "service/account/password.hpp"
#include "utils/convert.hpp"
#include "utils/digest.hpp"

namespace morvane::initialize {
namespace {

// The domain of the accounts' own addresses; each account needs one for the
// unique e-mail column, and none of them receives mail.
constexpr const char* kAccountMailDomain = "morvane.local";

std::string UnixNanos() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

struct Account {
  std::uint64_t id;
  const char* username;  // empty: the administrator's chosen name
  const char* display_key;
  const char* avatar_type;
  bool dashboard;
  const char* fail_message;
  const char* openid_prefix;
};

const Account kAccounts[] = {
    {1, "", "AdminDisplayName", "text", true, "administrator init failed", ""},
    {4, "system", "SystemDisplayName", "text", true, "system user init failed", "system"},
    {2, "api", "ApiDisplayName", "icon", false, "api user init failed", ""},
    {3, "anonymous", "AnonymousDisplayName", "icon", false, "anonymous init failed", ""},
};

// Production mode: `system.env` exactly "prod" or "production".
bool IsProductionMode() { return GlobalConfig.System.Env == "prod" || GlobalConfig.System.Env == "production"; }

}  // namespace

StepOutcome _mysql::initDataDefaultAdminer(const std::string& lang, std::vector<model::User>& accounts) {
  // Outside production mode the administrator has the configured development
  // password; in production mode (and when none is configured) a random one.
  if (!IsProductionMode() && !GlobalConfig.System.DevAdminPassword.empty()) {
    RandUsername = "administrator";
    RandPassword = GlobalConfig.System.DevAdminPassword;
  } else if (!IsProductionMode()) {
    RandUsername = "administrator";
    RandPassword = utils::LowerAscii(utils::RandString(24));
  } else {
    RandUsername = utils::LowerAscii(utils::RandString(12));
    RandPassword = utils::LowerAscii(utils::RandString(24));
  }

  StepOutcome outcome;
  accounts.clear();
  for (const Account& a : kAccounts) {
    const bool is_admin = a.id == 1;
    // The other accounts' passwords are random, never shown and never kept, so
    // that nobody can sign in with them.
    const std::string password = is_admin ? RandPassword : utils::RandString(a.id == 4 ? 32 : 64);
    model::User u;
    u.ID = a.id;
    u.Status = 1;
    u.IsSystem = 1;
    u.AvatarType = a.avatar_type;
    u.Username = is_admin ? RandUsername : a.username;
    std::string hash;
    if (service::Error e = service::GeneratePassword(utils::MD5V(password), hash)) {
      outcome.Fail(e.message());
      LogError(log, a.fail_message, e.message());
    }
    u.Password = hash;
    u.Email = u.Username + "@" + kAccountMailDomain;
    u.Openid = utils::MD5V(std::string(a.openid_prefix) + UnixNanos());
    u.DisplayName = Tr(a.display_key, lang);
    if (!hash.empty()) SeedIfAbsent(*this, u, "username = ?", {u.Username}, a.fail_message, outcome);
    if (a.dashboard) {
      if (services.InitUserDashboard) {
        services.InitUserDashboard(a.id);
      } else {
        LogWarn(log, "InitUserDashboard is not available: no dashboard for user " + std::to_string(a.id));
      }
    }
    accounts.push_back(u);
  }
  LogInfo(log, "InitDbData adminer success");
  return outcome;
}

}  // namespace morvane::initialize
