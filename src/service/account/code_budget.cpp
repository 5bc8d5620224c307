/*
 * Counts uses of a budget per subject in the database and says whether the present one is still
 * allowed. SpendBudget prepares the table, spends one use in a transaction, and then compares the
 * count with the budget. A database failure on the way to the count refuses the use for a whole
 * window.
 */
#include "service/account/code_budget.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "dao/server_table.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "service/shared/clock.hpp"
#include "utils/digest.hpp"

namespace morvane::service {
namespace {

// Spends between two prunes of the ended windows.
constexpr int kPruneEvery = 200;
// Longer than every window.
constexpr std::int64_t kKeepSeconds = 86400;

// The default argument is evaluated at the call, so the log names the place that failed and not
// this helper.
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
  if (orm::Error e = dao::PrepareCodeBudgetTable()) {
    LogBudgetFailure("preparing the code budgets failed", e.message());
    return refused;
  }
  const std::string kind(budget.kind);
  const std::string key = SubjectKey(subject);
  const std::int64_t now = Now();
  // A window that has ended starts again with this use.
  const std::int64_t ended = now - budget.window;
  std::int64_t used = 0, start = 0;
  orm::Error e = GlobalDB->Transaction([&](orm::Session& s) -> orm::Error {
    return dao::SpendCodeBudget(s, kind, key, now, ended, used, start);
  });
  if (e) {
    LogBudgetFailure("spending a code budget failed", e.message());
    return refused;
  }
  // The counter covers all budgets of this process. The atomic increment gives each thread its own
  // number, so one thread alone reaches each multiple of 200. A failed prune is logged and leaves
  // the answer as it is.
  if (++g_spends % kPruneEvery == 0) {
    if (orm::Error p = dao::PruneCodeBudgets(now - kKeepSeconds))
      LogBudgetFailure("pruning the code budgets failed", p.message());
  }
  // The count includes this use: with 5 uses the fifth passes and the sixth is refused.
  if (used <= budget.uses) return {};
  // A window of 900 seconds begun at 1000 gives 600 at time 1300. The floor of 1 avoids telling a
  // refused caller to wait zero seconds.
  return {false, std::max<std::int64_t>(1, start + budget.window - now)};
}

}  // namespace morvane::service
