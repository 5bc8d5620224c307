#include "service/automation/job_claim.hpp"

#include <atomic>
#include <string>

#include "global/database.hpp"
#include "global/logger.hpp"
#include "service/project/dict_sync.hpp"
#include "service/shared/server_table.hpp"

namespace morvane::service {
namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS `middle_job_claim` ("
    "`job` varchar(64) NOT NULL, "
    "`due` bigint NOT NULL, "
    "`server` varchar(32) NOT NULL DEFAULT '', "
    "`created_at` bigint NOT NULL DEFAULT 0, "
    "PRIMARY KEY (`job`, `due`), KEY `idx_middle_job_claim_created_at` (`created_at`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

// Claims between two prunes of the old rows.
constexpr int kPruneEvery = 100;
std::atomic<int> g_claims{0};

}  // namespace

Error PrepareJobClaims() { return PrepareServerTable(kCreateTable); }

Error ClaimJobRun(std::string_view job, std::int64_t due, bool& won) {
  won = false;
  if (Error err = PrepareJobClaims()) return err;
  orm::ExecResult result;
  const std::string sql = "INSERT IGNORE INTO `" + std::string(kJobClaimTable) +
                          "` (job, due, server, created_at) VALUES (?, ?, ?, UNIX_TIMESTAMP())";
  if (orm::Error err = GlobalDB->Exec(sql, {std::string(job), due, std::string(DictSyncServerId())}, &result))
    return Error(err.message());
  won = result.affected == 1;
  if (won && g_claims.fetch_add(1) % kPruneEvery == 0) {
    const std::string prune =
        "DELETE FROM `" + std::string(kJobClaimTable) + "` WHERE created_at < UNIX_TIMESTAMP() - ?";
    if (orm::Error err = GlobalDB->Exec(prune, {kClaimKeepSeconds}); err && GlobalLogger)
      GlobalLogger->Error("pruning the job claims failed:" + err.message());
  }
  return {};
}

}  // namespace morvane::service
