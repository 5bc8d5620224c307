#pragma once

// The tables that the servers keep for themselves beside the schema's: the
// change notices (middle_change_notice), the claims of scheduled runs
// (middle_job_claim) and the spends of the code budgets (middle_code_budget).
// Each is created by its statement when it is first needed, once per database
// that GlobalDB names (tests switch databases); the statements on each table
// follow its creation.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"

namespace morvane::dao {

// ---- change notices

// Creates the notice table on GlobalDB unless this process did so for its
// database (a statement that creates a table ends a transaction: call it
// before the transaction that writes a notice).
orm::Error PrepareChangeNoticeTable();

struct ChangeNotice {
  std::uint64_t id = 0;
  std::string topic;
  std::string subject;
  std::int64_t created_at = 0;
};

// The notices written from `since` on (database seconds; 0: from `overlap`
// seconds ago), by id, at most `max_rows`, appended to `rows`; `db_now` is the
// database's time, read even when no notice is new.
orm::Error ReadChangeNotices(orm::Session& s, std::int64_t since, std::int64_t overlap, std::int64_t max_rows,
                             std::int64_t& db_now, std::vector<ChangeNotice>& rows);
// Deletes the notices older than `keep_seconds` by the database's clock.
orm::Error PruneChangeNotices(orm::Session& s, std::int64_t keep_seconds);
// Writes a notice stamped with the database's clock.
orm::Error InsertChangeNotice(orm::Session& s, std::string_view topic, std::string_view subject);

// ---- claims of scheduled runs

// Creates the claim table on GlobalDB unless this process did so for its database.
orm::Error PrepareJobClaimTable();
// Inserts the claim of (job, due) for `server` unless there is one: `won` when
// this insert made the row.
orm::Error InsertJobClaim(std::string_view job, std::int64_t due, std::string_view server, bool& won);
// Deletes the claims older than `keep_seconds` by the database's clock.
orm::Error PruneJobClaims(std::int64_t keep_seconds);

// ---- code budgets

// Creates the budget table on GlobalDB unless this process did so for its database.
orm::Error PrepareCodeBudgetTable();
// Spends one use of the (kind, subject) budget in the session's transaction:
// a window that started at or before `ended` starts again at `now` with this
// use. `used` and `window_start` are the row's values after the spend.
orm::Error SpendCodeBudget(orm::Session& s, const std::string& kind, const std::string& subject, std::int64_t now,
                           std::int64_t ended, std::int64_t& used, std::int64_t& window_start);
// Deletes the budgets whose window started before `before`.
orm::Error PruneCodeBudgets(std::int64_t before);

}  // namespace morvane::dao
