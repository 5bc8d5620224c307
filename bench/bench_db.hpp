#pragma once

// The database of one benchmark run: a new database, named by a prefix and the
// process id, on the server that the MORVANE_TEST_MYSQL_* variables name (as
// the test command exports them).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "orm/db.hpp"

namespace morvane::bench {

inline const char* Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// A connection with the options; null, with the reason printed, on failure.
inline std::unique_ptr<orm::Db> OpenDatabase(const orm::Options& o) {
  orm::Error err;
  auto db = orm::Db::Open(o, err);
  if (!db) std::fprintf(stderr, "cannot connect: %s\n", err.message().c_str());
  return db;
}

// The server's address and account in `o`, from the MORVANE_TEST_MYSQL_* variables.
inline void ServerAddress(orm::Options& o) {
  o.host = Env("MORVANE_TEST_MYSQL_HOST", "127.0.0.1");
  o.port = static_cast<unsigned>(std::atoi(Env("MORVANE_TEST_MYSQL_PORT", "3306")));
  o.user = Env("MORVANE_TEST_MYSQL_USER", "root");
  o.password = Env("MORVANE_TEST_MYSQL_PASSWORD", "");
}

// Fills `o` with the connection options of the new database and returns the
// connection to the server (which drops the database at the end); null, with
// the reason printed, when the server cannot be reached or the database not
// created.
inline std::unique_ptr<orm::Db> OpenBenchDatabase(const std::string& prefix, orm::Options& o) {
  ServerAddress(o);
  auto admin = OpenDatabase(o);
  if (!admin) return nullptr;
  o.database = prefix + std::to_string(getpid());
  if (orm::Error err = orm::CreateDatabase(*admin, o.database)) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return nullptr;
  }
  return admin;
}

}  // namespace morvane::bench
