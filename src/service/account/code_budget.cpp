#include "service/account/code_budget.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "service/shared/clock.hpp"
#include "service/shared/server_table.hpp"
#include "utils/digest.hpp"

namespace morvane::service {
namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS `middle_code_budget` ("
    "`kind` varchar(32) NOT NULL, "
    "`subject` char(32) NOT NULL, "
    "`window_start` bigint NOT NULL, "
    "`used` int NOT NULL, "
    "PRIMARY KEY (`kind`, `subject`), KEY `idx_middle_code_budget_window_start` (`window_start`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=ascii";

// Spends between two prunes of the ended windows.
constexpr int kPruneEvery = 200;
// Longer than every window.
constexpr std::int64_t kKeepSeconds = 86400;

void LogBudgetFailure(std::string_view message, std::string_view err, std::source_location l = std::source_location::current()) {
  LogError(message, {{"err", std::string(err)}}, l);
}

// The stored form of a subject: a fixed-size digest of its lower-case text.
std::string SubjectKey(std::string_view subject) {
  std::string lower(subject);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return utils::MD5V(lower);
}

std::atomic<int> g_spends{0};

}  // namespace

BudgetUse SpendBudget(const CodeBudget& budget, std::string_view subject) {
  if (subject.empty()) return {};
  const BudgetUse refused{false, budget.window};
  if (Error e = PrepareServerTable(kCreateTable)) {
    LogBudgetFailure("preparing the code budgets failed", e.message());
    return refused;
  }
  const std::string kind(budget.kind);
  const std::string key = SubjectKey(subject);
  const std::int64_t now = Now();
  // A window that has ended starts again with this use; `used` is set before
  // `window_start`, so both read the stored start.
  const std::string upsert =
      "INSERT INTO `middle_code_budget` (kind, subject, window_start, used) VALUES (?, ?, ?, 1) "
      "ON DUPLICATE KEY UPDATE used = IF(window_start <= ?, 1, used + 1), "
      "window_start = IF(window_start <= ?, VALUES(window_start), window_start)";
  const std::int64_t ended = now - budget.window;
  std::int64_t used = 0, start = 0;
  orm::Error e = GlobalDB->Transaction([&](orm::Session& s) -> orm::Error {
    if (orm::Error w = s.Exec(upsert, {kind, key, now, ended, ended})) return w;
    return s.Query("SELECT used, window_start FROM `middle_code_budget` WHERE kind = ? AND subject = ?", {kind, key},
                   [&](orm::Row row) -> orm::Error {
                     if (row.size() == 2) {
                       used = row[0].Int();
                       start = row[1].Int();
                     }
                     return {};
                   });
  });
  if (e) {
    LogBudgetFailure("spending a code budget failed", e.message());
    return refused;
  }
  if (++g_spends % kPruneEvery == 0) {
    if (orm::Error p = GlobalDB->Exec("DELETE FROM `middle_code_budget` WHERE window_start < ?", {now - kKeepSeconds}))
      LogBudgetFailure("pruning the code budgets failed", p.message());
  }
  if (used <= budget.uses) return {};
  return {false, std::max<std::int64_t>(1, start + budget.window - now)};
}

}  // namespace morvane::service
