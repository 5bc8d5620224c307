/*
 * Passes writes to a fixed list of tables on to the other servers and drops the local near copies
 * when their notices arrive. A write hook publishes the table's name, and the feed's handler drops
 * that table's copies. The same list filters both directions.
 */
#include "service/shared/near_sync.hpp"

#include <array>
#include <mutex>

#include "dao/near_cache.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "service/shared/change_feed.hpp"

namespace morvane::service {

namespace {

const std::array<std::string_view, 9>& SharedTables() {
  static const std::array<std::string_view, 9> tables{
      model::User::Meta().table,
      model::PermissionGlobalUserRole::Meta().table,
      model::PermissionGlobalRoleRelation::Meta().table,
      model::ProjectUserRole::Meta().table,
      model::ProjectRoleRelation::Meta().table,
      model::Project::Meta().table,
      model::ProjectOption::Meta().table,
      model::UserProjectOption::Meta().table,
      model::IssueFollow::Meta().table,
  };
  return tables;
}

void TellOthers(std::string_view table) {
  if (!SharesNearDrops(table)) return;
  // A notice that cannot be written leaves the other servers with the
  // copies' lifetime (kNearLifetime) as their bound.
  (void)PublishChange(kTopicNearTable, table);
}

}  // namespace

bool SharesNearDrops(std::string_view table) {
  for (std::string_view t : SharedTables())
    if (t == table) return true;
  return false;
}

void ShareNearCacheDrops() {
  static std::once_flag once;
  // Keeps a repeated call from registering the handlers twice.
  std::call_once(once, [] {
    OnChange(kTopicNearTable, [](std::string_view table) -> Error {
      // A notice may name a table outside this server's list; it is then ignored without an error.
      if (SharesNearDrops(table)) dao::NearDropTable(table);
      return {};
    });
    // A resync names no table, so the copies of every shared table go.
    OnResync([]() -> Error {
      for (std::string_view t : SharedTables()) dao::NearDropTable(t);
      return {};
    });
    dao::SetNearWriteHook(&TellOthers);
  });
}

}  // namespace morvane::service
