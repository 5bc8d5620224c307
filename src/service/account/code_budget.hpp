#pragma once

// Budgets of the one-time code flows, shared by every server through the
// database: a budget is a number of uses per subject (an address, a client)
// within a fixed window that starts at its first use. A use is spent before
// the thing it pays for is done, so that concurrent requests cannot all pass
// one check; a new code does not give an address new guesses.

#include <cstdint>
#include <string>
#include <string_view>

#include "service/shared/error.hpp"

namespace morvane::service {

struct CodeBudget {
  std::string_view kind;  // what is counted, e.g. "recovery-guess"
  std::int64_t uses;      // uses per window
  std::int64_t window;    // seconds
};

// Guesses at the codes of one address, per flow.
inline constexpr CodeBudget kRegistrationGuesses{"register-guess", 5, 900};
inline constexpr CodeBudget kActivationGuesses{"activate-guess", 5, 900};
inline constexpr CodeBudget kRecoveryGuesses{"recovery-guess", 5, 900};
// Codes mailed to one address, and asked for by one client, of every flow.
inline constexpr CodeBudget kCodesPerAddress{"code-address", 6, 3600};
inline constexpr CodeBudget kCodesPerClient{"code-client", 20, 3600};

struct BudgetUse {
  bool allowed = true;
  // Seconds until the window ends (when refused).
  std::int64_t retry_after = 0;
};

// Spends one use of the subject's budget (the subject compares without case).
// An empty subject is allowed; a failed write (logged) is refused, as nothing
// can be counted.
BudgetUse SpendBudget(const CodeBudget& budget, std::string_view subject);

}  // namespace morvane::service
