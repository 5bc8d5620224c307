/*
 * Lets one server win a scheduled run by inserting a claim row, after making sure the table
 * exists.
 */
#include "service/automation/job_claim.hpp"

#include <atomic>
#include <string>

#include "dao/server_table.hpp"
#include "global/logger.hpp"
#include "service/project/dict_sync.hpp"

namespace morvane::service {
namespace {

// Claims between two prunes of the old rows.
constexpr int kPruneEvery = 100;
// Counts the claims won by this process, not its attempts.
std::atomic<int> g_claims{0};

}  // namespace

Error PrepareJobClaims() {
  if (orm::Error err = dao::PrepareJobClaimTable()) return Error(err.message());
  return {};
}

Error ClaimJobRun(std::string_view job, std::int64_t due, bool& won) {
  won = false;
  if (Error err = PrepareJobClaims()) return err;
  if (orm::Error err = dao::InsertJobClaim(job, due, DictSyncServerId(), won)) return Error(err.message());
  // The old count is tested, so wins 1, 101 and 201 prune.
  if (won && g_claims.fetch_add(1) % kPruneEvery == 0) {
    // A failed prune is only logged: the claim already stands.
    if (orm::Error err = dao::PruneJobClaims(kClaimKeepSeconds); err && GlobalLogger)
      GlobalLogger->Error("pruning the job claims failed:" + err.message());
  }
  return {};
}

}  // namespace morvane::service
