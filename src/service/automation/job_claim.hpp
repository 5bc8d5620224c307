#pragma once

// Claims of scheduled runs between the servers that share one database: every
// server schedules the same jobs, and before a run each one claims it by its
// job and the moment it was due. The claim is a row of middle_job_claim, whose
// key is (job, due): the first server to insert the row runs the job, every
// other finds the row there and leaves the run alone. So a job runs once per
// due moment whatever the number of servers.
//
// The table is the server's own, beside the schema's tables: it is created by
// PrepareJobClaims, and rows older than kClaimKeepSeconds are deleted now and
// then by the server that claims.

#include <cstdint>
#include <string_view>

#include "service/shared/error.hpp"

namespace morvane::service {

inline constexpr std::int64_t kClaimKeepSeconds = 7 * 86400;

// Creates the claim table in the database of GlobalDB unless this process did so.
Error PrepareJobClaims();

// Claims the run of the job (a text naming it, such as "project_autorun:12")
// due at the moment (Unix seconds): `won` is true when this server is the
// first. A failure to write leaves `won` false: no server is sure to have
// claimed, and none runs the job rather than two.
Error ClaimJobRun(std::string_view job, std::int64_t due, bool& won);

}  // namespace morvane::service
