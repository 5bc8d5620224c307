/*
 * Gives a test a MySQL database of its own and runs statements on it over one connection. Create
 * connects without a database to issue the CREATE, then opens conn_ on the new one; Drop closes
 * conn_ and removes the database by name_. Failures surface differently: Execute returns the error
 * text, QueryValue an empty string, and QueryRows records a test failure.
 */
#include "support/database.hpp"

#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

namespace morvane::test {
namespace {

// Database names allow letters, digits and underscores only, so a label taken
// from a test name never needs quoting beyond the backquotes.
std::string Sanitize(const std::string& label) {
  std::string out;
  for (char c : label) {
    out += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  }
  // Keeps the full name within MySQL's limit of 64 characters once prefix, process ID and counter
  // are added. Cut labels may coincide; those two numbers keep the names apart.
  if (out.size() > 32) out.resize(32);
  return out;
}

}  // namespace

TestDatabase::~TestDatabase() { Drop(); }

// A null database connects to the server alone, as is needed to create or drop one. The caller
// closes the returned connection; on failure it is closed here.
MYSQL* TestDatabase::Connect(const char* database) {
  MYSQL* conn = mysql_init(nullptr);
  if (!conn) return nullptr;
  if (!mysql_real_connect(conn, address_.host.c_str(), address_.user.c_str(), address_.password.c_str(),
                          database, address_.port, nullptr, 0)) {
    ADD_FAILURE() << "cannot connect to the test database server: " << mysql_error(conn);
    mysql_close(conn);
    return nullptr;
  }
  mysql_set_character_set(conn, "utf8mb4");
  return conn;
}

bool TestDatabase::Create(const std::string& label) {
  static std::atomic<unsigned> counter{0};
  if (!MysqlFromEnv(address_)) return false;
  MYSQL* admin = Connect(nullptr);
  if (!admin) return false;
  // The label "Adds/Row" in process 412 gives mvt_adds_row_412_0 for the first database, and the
  // counter rises with each further one.
  std::string name = "mvt_" + Sanitize(label) + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::string sql = "CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci";
  if (mysql_query(admin, sql.c_str()) != 0) {
    ADD_FAILURE() << "cannot create the test database " << name << ": " << mysql_error(admin);
    mysql_close(admin);
    return false;
  }
  mysql_close(admin);
  // Set only once the database exists, so Drop never removes one that this object did not create,
  // yet still cleans up when the connection below fails.
  name_ = name;
  conn_ = Connect(name_.c_str());
  return conn_ != nullptr;
}

void TestDatabase::Drop() {
  if (conn_) {
    mysql_close(conn_);
    conn_ = nullptr;
  }
  // An empty name means there is nothing to drop, which makes a second call, such as the
  // destructor's after an explicit Drop, harmless.
  if (name_.empty()) return;
  if (MYSQL* admin = Connect(nullptr)) {
    std::string sql = "DROP DATABASE IF EXISTS `" + name_ + "`";
    mysql_query(admin, sql.c_str());
    mysql_close(admin);
  }
  name_.clear();
}

std::string TestDatabase::path() const { return address_.host + ":" + std::to_string(address_.port); }

std::string TestDatabase::Execute(const std::string& sql) {
  if (!conn_) return "no connection";
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) return mysql_error(conn_);
  // Drain any result so the connection stays usable.
  if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
  return "";
}

std::string TestDatabase::QueryValue(const std::string& sql) {
  // An empty result can mean a failed query, no row, SQL NULL or an empty value; the caller cannot
  // tell them apart.
  if (!conn_ || mysql_real_query(conn_, sql.data(), sql.size()) != 0) return "";
  MYSQL_RES* res = mysql_store_result(conn_);
  if (!res) return "";
  std::string value;
  if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0]) value = row[0];
  mysql_free_result(res);
  return value;
}

std::vector<std::vector<std::string>> TestDatabase::QueryRows(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  if (!conn_ || mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql << ": " << (conn_ ? mysql_error(conn_) : "no connection");
    return rows;
  }
  MYSQL_RES* res = mysql_store_result(conn_);
  // A statement that produces no result set ends here with no rows and no test failure.
  if (!res) return rows;
  const unsigned columns = mysql_num_fields(res);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    std::vector<std::string>& out = rows.emplace_back();
    // SQL NULL becomes the text "NULL", which looks the same as a column holding that word.
    for (unsigned i = 0; i < columns; ++i) out.emplace_back(row[i] ? row[i] : "NULL");
  }
  mysql_free_result(res);
  return rows;
}

}  // namespace morvane::test
