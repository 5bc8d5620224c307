#pragma once

// The rows of the route table test for records of another project or user
// (tests/api/route_access_test.cpp). Each handler area registers, from a test
// file of its own, the records its routes take and one row per route that
// takes a record id:
//
//   const bool kIssueAccessRows = morvane::test::RegisterForeign(
//       "issueApi",
//       [](morvane::test::ForeignRecords& f) {
//         f.Name("issue", f.AddIssue(f.Other()));      // a record of the other project
//         f.Name("own_issue", f.AddIssue(f.Own()));    // names starting "own" stay as they are
//       },
//       {{"GET", "/api/v2/issue/{issue}?project_id={own}", ""}});
//
// In a row "{own}" is the own project's id, "{missing}" an id that no record
// has, and "{name}" the id of the record named so. Each row is sent twice by
// ada, a member of the own project with every project key: once with the
// named records and once with {missing} in their place; both must answer the
// same (up to the refused id itself), a write must not answer success, and
// nothing may change in the database. Bob, a user without any project, owns
// the personal records of other users. A row marked `global` is sent by cleo
// instead, who holds every global key and no project: for shared data that
// only a global key opens (project templates), whose foreign records are the
// rows of one parent reached through another parent's id.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/user.hpp"

namespace morvane::test {

struct ForeignRow {
  std::string method;
  std::string target;  // with placeholders
  std::string body;    // with placeholders; "" for none
  bool global = false;  // sent by cleo, who holds every global key
};

class ForeignRecords {
 public:
  virtual ~ForeignRecords() = default;
  virtual std::uint64_t Own() = 0;    // the project ada works in
  virtual std::uint64_t Other() = 0;  // a project she is not a member of
  virtual const model::User& Ada() = 0;
  virtual const model::User& Bob() = 0;
  // Names a record for the rows' placeholders.
  virtual void Name(const std::string& name, std::uint64_t id) = 0;
  virtual std::uint64_t Named(const std::string& name) = 0;
  // An issue of the project.
  virtual std::uint64_t AddIssue(std::uint64_t project) = 0;
  // One statement, and the first value of a query, on the test's database.
  virtual void Sql(const std::string& statement) = 0;
  virtual std::string Query(const std::string& sql) = 0;
  // The id of the row last inserted into the table.
  std::uint64_t LastId(const std::string& table) { return std::stoull(Query("SELECT MAX(id) FROM `" + table + "`")); }
};

using ForeignSetup = std::function<void(ForeignRecords&)>;

struct ForeignArea {
  std::string name;
  ForeignSetup setup;
  std::vector<ForeignRow> rows;
};

// Registers an area's records and rows; returns true (for a namespace-scope
// constant whose name is the area's own).
bool RegisterForeign(std::string area, ForeignSetup setup, std::vector<ForeignRow> rows);
const std::vector<ForeignArea>& ForeignAreas();

}  // namespace morvane::test
