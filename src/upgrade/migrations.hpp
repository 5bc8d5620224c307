#pragma once

// The migrations of files of their own ("make migration" writes their
// starting point under database/migrations/): each registers itself when the
// program loads, under its file's name, with an up step that changes the
// schema and a down step that takes the change back.
//
//   const bool kRegistered = upgrade::AddMigration({"2025_03_07_090501_add_users_table", Up, Down});

#include <functional>
#include <string>
#include <vector>

#include "orm/db.hpp"

namespace morvane::upgrade {

struct Migration {
  std::string name;  // the file's name without its extension
  std::function<orm::Error(orm::Session&)> up;
  std::function<orm::Error(orm::Session&)> down;
};

// Registers the migration; returns true, for a namespace-scope constant.
bool AddMigration(Migration migration);

// The registered migrations in the order of their names (the time they were
// made, as their names begin with it).
std::vector<Migration> RegisteredMigrations();

}  // namespace morvane::upgrade
