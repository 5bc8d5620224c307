/*
 * Runs a transaction's function again after a deadlock, and offers such functions a row lock and
 * an error that keeps the deadlock recognisable.
 */
#include "service/shared/issue_write.hpp"

#include <vector>

#include "dao/issue_rows.hpp"
#include "dao/transaction.hpp"

namespace morvane::service {

namespace {
constexpr unsigned kDeadlock = 1213;
}  // namespace

orm::Error AbortTransaction(const std::string& why, const orm::Error& cause) {
  if (cause.server_errno() == kDeadlock) return cause;
  return orm::Error::Refused(why.empty() ? "refused" : why);
}

orm::Error IssueWriteTransaction(std::initializer_list<std::string_view> tables,
                                 const std::function<orm::Error(orm::Session&)>& fn) {
  orm::Error e;
  // The function may run three times, so it must reset whatever it collects outside the
  // transaction; a third deadlock is returned to the caller.
  for (int attempt = 0; attempt < 3; ++attempt) {
    e = dao::WriteTransaction(tables, fn);
    if (e.server_errno() != kDeadlock) break;
  }
  return e;
}

orm::Error LockIssue(orm::Session& s, std::uint64_t id, model::Issue& out) { return dao::LockIssue(s, id, out); }

}  // namespace morvane::service
