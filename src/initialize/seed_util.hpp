#pragma once

// Helpers shared by the seeding steps: translated texts, the log entries of
// the steps, and the insert-if-absent rule.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "initialize/install_context.hpp"
#include "orm/db.hpp"

namespace morvane::initialize {

// The text of a translation key in the install language ("" when missing).
std::string Tr(std::string_view key, std::string_view lang);

// Entries of the application log (at the caller's line), or of the log hooks
// when they are set. The detail stands under the field `field`.
void LogInfo(const InstallLog& log, std::string_view message, std::source_location l = std::source_location::current());
void LogWarn(const InstallLog& log, std::string_view message, std::string_view detail = {},
             std::string_view field = {}, std::source_location l = std::source_location::current());
void LogError(const InstallLog& log, std::string_view message, std::string_view detail,
              std::string_view field = "err", std::source_location l = std::source_location::current());

// The number of rows of T's table that match the condition; a failed count is
// recorded in `outcome` and reported as absent = false, so that nothing is
// written over a table that cannot be read.
template <class T>
bool Absent(orm::Session& db, std::string condition, std::vector<orm::Value> args, StepOutcome& outcome) {
  std::int64_t n = 0;
  orm::Query q(db, T::Meta());
  if (orm::Error e = q.Where(std::move(condition), std::move(args)).Count(n)) {
    outcome.Fail(e.message());
    return false;
  }
  return n == 0;
}

// Inserts the row; a failure is recorded and its text returned (empty on success).
template <class T>
std::string InsertRow(orm::Session& db, T& row, StepOutcome& outcome) {
  if (orm::Error e = db.Insert(row)) {
    outcome.Fail(e.message());
    return e.message();
  }
  return {};
}

// Insert-if-absent: inserts the row when no row matches the natural key, and
// logs a failed insert as `fail_message` with the error under "err". True when
// the row was inserted now.
template <class T>
bool SeedIfAbsent(const _mysql& m, T& row, std::string condition, std::vector<orm::Value> args,
                  std::string_view fail_message, StepOutcome& outcome) {
  if (!Absent<T>(*m.db, std::move(condition), std::move(args), outcome)) return false;
  std::string error = InsertRow(*m.db, row, outcome);
  if (!error.empty()) LogError(m.log, fail_message, error);
  return error.empty();
}

}  // namespace morvane::initialize
