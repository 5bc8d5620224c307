/*
 * Runs each statement once per process and database name, keeping the pairs already run in a set
 * that a mutex guards.
 */
#include "service/shared/server_table.hpp"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "global/database.hpp"

namespace morvane::service {
namespace {

std::mutex g_prepared_mu;
// The database and statement pairs already run.
std::set<std::pair<std::string, std::string>> g_prepared;

}  // namespace

Error PrepareServerTable(std::string_view create_statement) {
  if (!GlobalDB) return Error("no database");
  std::lock_guard lock(g_prepared_mu);
  std::pair<std::string, std::string> key{GlobalDB->options().database, std::string(create_statement)};
  if (g_prepared.contains(key)) return {};
  if (orm::Error err = GlobalDB->Exec(create_statement)) return Error(err.message());
  // Recorded only after the statement succeeded, so a failed one is tried again by the next call.
  g_prepared.insert(std::move(key));
  return {};
}

}  // namespace morvane::service
