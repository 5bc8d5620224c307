/*
 * Collects the migrations in one list guarded by a mutex and hands out sorted copies.
 */
#include "upgrade/migrations.hpp"

#include <algorithm>
#include <mutex>

namespace morvane::upgrade {
namespace {

// Function-local statics are made at first use, so registration works whatever order the
// namespace-scope constants of other sources are initialised in.
std::mutex& RegistryMutex() {
  static std::mutex mu;
  return mu;
}
std::vector<Migration>& Registry() {
  static std::vector<Migration> migrations;
  return migrations;
}

}  // namespace

bool AddMigration(Migration migration) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().push_back(std::move(migration));
  return true;
}

std::vector<Migration> RegisteredMigrations() {
  std::vector<Migration> out;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    out = Registry();
  }
  std::stable_sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) { return a.name < b.name; });
  return out;
}

}  // namespace morvane::upgrade
