#pragma once

#include <string>
#include <vector>

#include "support/test_env.hpp"

typedef struct st_mysql MYSQL;

namespace morvane::test {

// A database of its own on the test server: created empty by Create, dropped by
// the destructor. Names are unique per process and call, so suites and the
// parallel test processes of ctest never share tables.
class TestDatabase {
 public:
  TestDatabase() = default;
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Creates the database; returns false (and records a test failure) when the
  // server cannot be reached.
  bool Create(const std::string& label);
  void Drop();

  const std::string& name() const { return name_; }
  const MysqlAddress& address() const { return address_; }
  // "host:port", as the configuration writes it.
  std::string path() const;

  // Runs one statement on an administrative connection to this database; returns
  // the server's error text, empty on success. For fixture set-up, not for code
  // under test.
  std::string Execute(const std::string& sql);
  // First column of the first row of a query, empty when there is no row.
  std::string QueryValue(const std::string& sql);
  // Every row of a query, each cell as text ("NULL" for a null).
  std::vector<std::vector<std::string>> QueryRows(const std::string& sql);

 private:
  MYSQL* Connect(const char* database);

  MysqlAddress address_;
  std::string name_;
  MYSQL* conn_ = nullptr;
};

}  // namespace morvane::test
