/*
 * Creates three InnoDB tables on demand and runs the short statements that add, claim, count and
 * prune their rows. The prepare functions share one guarded record of what has already run, and
 * each has to come before the first statement on its table. Notices and budget spends go through
 * the caller's session and so join its transaction, while claims and the pruning of claims and
 * budgets go to GlobalDB. Notices and claims are stamped and aged by the database's clock, budgets
 * by the times the caller passes.
 */
#include "dao/server_table.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "global/database.hpp"

namespace morvane::dao {
namespace {

constexpr std::string_view kCreateChangeNotice =
    "CREATE TABLE IF NOT EXISTS `middle_change_notice` ("
    "`id` bigint unsigned NOT NULL AUTO_INCREMENT, "
    "`topic` varchar(32) NOT NULL DEFAULT '', "
    "`subject` varchar(128) NOT NULL DEFAULT '', "
    "`created_at` bigint NOT NULL DEFAULT 0, "
    "PRIMARY KEY (`id`), KEY `idx_middle_change_notice_created_at` (`created_at`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

// The primary key over job and due makes a claim exclusive: a second row for the same run can't be
// stored.
constexpr std::string_view kCreateJobClaim =
    "CREATE TABLE IF NOT EXISTS `middle_job_claim` ("
    "`job` varchar(64) NOT NULL, "
    "`due` bigint NOT NULL, "
    "`server` varchar(32) NOT NULL DEFAULT '', "
    "`created_at` bigint NOT NULL DEFAULT 0, "
    "PRIMARY KEY (`job`, `due`), KEY `idx_middle_job_claim_created_at` (`created_at`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

// There is one row for each kind and subject, so a new window overwrites the old one instead of
// adding a row.
constexpr std::string_view kCreateCodeBudget =
    "CREATE TABLE IF NOT EXISTS `middle_code_budget` ("
    "`kind` varchar(32) NOT NULL, "
    "`subject` char(32) NOT NULL, "
    "`window_start` bigint NOT NULL, "
    "`used` int NOT NULL, "
    "PRIMARY KEY (`kind`, `subject`), KEY `idx_middle_code_budget_window_start` (`window_start`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=ascii";

// Held while the statement runs too, so a second thread waits until the table exists instead of
// going on early.
std::mutex g_prepared_mu;
// The database and statement pairs already run.
std::set<std::pair<std::string, std::string>> g_prepared;

// Runs the statement on GlobalDB unless this process did so for its database.
orm::Error PrepareServerTable(std::string_view create_statement) {
  if (!GlobalDB) return orm::Error::Invalid("no database");
  std::lock_guard lock(g_prepared_mu);
  // The statement's text is part of the key, so each table is recorded on its own, and a change of
  // database makes the statement run again.
  std::pair<std::string, std::string> key{GlobalDB->options().database, std::string(create_statement)};
  if (g_prepared.contains(key)) return {};
  // A failed statement isn't recorded, so the next call tries it again.
  if (orm::Error err = GlobalDB->Exec(create_statement)) return err;
  g_prepared.insert(std::move(key));
  return {};
}

}  // namespace

// ---- change notices

orm::Error PrepareChangeNoticeTable() { return PrepareServerTable(kCreateChangeNotice); }

orm::Error ReadChangeNotices(orm::Session& s, std::int64_t since, std::int64_t overlap, std::int64_t max_rows,
                             std::int64_t& db_now, std::vector<ChangeNotice>& rows) {
  // The left join gives the database's time even when no notice is new.
  static constexpr std::string_view sql =
      "SELECT UNIX_TIMESTAMP(), n.id, n.topic, n.subject, n.created_at FROM (SELECT 1 AS one) d "
      "LEFT JOIN `middle_change_notice` n ON n.created_at >= IF(? = 0, UNIX_TIMESTAMP() - ?, ?) ORDER BY n.id LIMIT ?";
  // With `since` 0 and `overlap` 30 the bound is the database's time less 30 seconds; with `since`
  // 1000 it is 1000 itself. The bound is inclusive, so notices of that second can come back on the
  // next read, and their id tells them apart. LIMIT also counts the row that carries only the
  // time, so `max_rows` must be at least 1 for `db_now` to be set.
  return s.Query(sql, {since, overlap, since, max_rows}, [&](orm::Row row) -> orm::Error {
    db_now = row[0].Int();
    if (row[1].IsNull()) return {};
    rows.push_back({row[1].UInt(), row[2].Text(), row[3].Text(), row[4].Int()});
    return {};
  });
}

orm::Error PruneChangeNotices(orm::Session& s, std::int64_t keep_seconds) {
  return s.Exec("DELETE FROM `middle_change_notice` WHERE created_at < UNIX_TIMESTAMP() - ?", {keep_seconds});
}

orm::Error InsertChangeNotice(orm::Session& s, std::string_view topic, std::string_view subject) {
  return s.Exec("INSERT INTO `middle_change_notice` (topic, subject, created_at) VALUES (?, ?, UNIX_TIMESTAMP())",
                {std::string(topic), std::string(subject)});
}

// ---- claims of scheduled runs

orm::Error PrepareJobClaimTable() { return PrepareServerTable(kCreateJobClaim); }

orm::Error InsertJobClaim(std::string_view job, std::int64_t due, std::string_view server, bool& won) {
  won = false;
  orm::ExecResult result;
  if (orm::Error err = GlobalDB->Exec(
          "INSERT IGNORE INTO `middle_job_claim` (job, due, server, created_at) VALUES (?, ?, ?, UNIX_TIMESTAMP())",
          {std::string(job), due, std::string(server)}, &result))
    return err;
  // A duplicate claim affects 0 rows without an error, so the losing server gets success with
  // `won` false.
  won = result.affected == 1;
  return {};
}

// A run whose claim is gone can be won again, so `keep_seconds` must outlast the time in which
// servers may still try to claim it.
orm::Error PruneJobClaims(std::int64_t keep_seconds) {
  return GlobalDB->Exec("DELETE FROM `middle_job_claim` WHERE created_at < UNIX_TIMESTAMP() - ?", {keep_seconds});
}

// ---- code budgets

orm::Error PrepareCodeBudgetTable() { return PrepareServerTable(kCreateCodeBudget); }

orm::Error SpendCodeBudget(orm::Session& s, const std::string& kind, const std::string& subject, std::int64_t now,
                           std::int64_t ended, std::int64_t& used, std::int64_t& window_start) {
  // `used` is set before `window_start`, so both read the stored start.
  if (orm::Error w = s.Exec("INSERT INTO `middle_code_budget` (kind, subject, window_start, used) VALUES (?, ?, ?, 1) "
                            "ON DUPLICATE KEY UPDATE used = IF(window_start <= ?, 1, used + 1), "
                            "window_start = IF(window_start <= ?, VALUES(window_start), window_start)",
                            {kind, subject, now, ended, ended}))
    return w;
  return s.Query("SELECT used, window_start FROM `middle_code_budget` WHERE kind = ? AND subject = ?", {kind, subject},
                 [&](orm::Row row) -> orm::Error {
                   if (row.size() == 2) {
                     used = row[0].Int();
                     window_start = row[1].Int();
                   }
                   return {};
                 });
}

// Deleting a row whose window still runs sets its count back, so `before` should be no later than
// the `ended` used for spending.
orm::Error PruneCodeBudgets(std::int64_t before) {
  return GlobalDB->Exec("DELETE FROM `middle_code_budget` WHERE window_start < ?", {before});
}

}  // namespace morvane::dao
