#pragma once

// The installation context: one per install run (or per schema migration at a
// development start), handed to the database checks, the schema creation and
// every seeding step.

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"

namespace morvane::initialize {

// The 134 tables of the schema, in the order in which their records are handed
// to the schema migration.
std::span<const std::string_view> SchemaTableOrder();

// The descriptors of the listed tables' records, in the listed order. A listed
// table whose record is not compiled in is left out and named in `missing`.
std::vector<const orm::RecordMeta*> SchemaTables(std::vector<std::string_view>* missing = nullptr);

// Where the install steps' entries of the application log go. An empty member
// sends its entries to GlobalLogger; tests put their own here.
struct InstallLog {
  std::function<void(std::string_view message)> info;
  std::function<void(std::string_view message, std::string_view error)> error;
};

struct _mysql {
  orm::Session* db = nullptr;  // the handle every step uses
  std::string err;             // error of the last schema migration, empty on success
  std::string input;           // the operator's last console answer
  std::string version;         // the server version text
  std::string character;       // the database character set
  std::string RandUsername;    // the administrator's generated account
  std::string RandPassword;

  std::ostream* out = nullptr;  // console lines; standard output when null
  InstallLog log;

  // Creates the missing tables of the schema and brings existing ones in line
  // with the records, table by table in SchemaTableOrder(); stops at the first
  // table that fails, keeping the tables before it. The outcome is in `err`.
  void AutoMigrateTables();
};

}  // namespace morvane::initialize
