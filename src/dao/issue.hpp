#pragma once

// Access to the issue table. No read is cached but the counts of
// CountStatement. The subtask counter of a parent changes in one statement and
// stays between 0 and its column's range.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/issue.hpp"

namespace morvane::dao {

class IssueDao : public BaseDao<model::Issue> {
 public:
  using BaseDao::Get;

  // The issue with only the listed columns filled; unknown columns are refused.
  orm::Error GetFieldValue(std::uint64_t id, const std::vector<std::string>& columns, model::Issue& out) const;
  // The first issue with that number, in any project.
  orm::Error GetByNo(const std::string& no, model::Issue& out) const;
  // Issues whose id is in the list (an empty list finds nothing).
  orm::Error GetsByIdArr(const std::vector<std::uint64_t>& ids, std::vector<model::Issue>& out) const;
  // The sprint's issues by a caller's column (else id) and direction (else
  // desc), then id descending.
  orm::Error GetsBySprintId(std::uint64_t sprint_id, const std::string& column, const std::string& direction,
                            std::vector<model::Issue>& out) const;
  // The direct subtasks, newest first.
  orm::Error GetsByMasterId(std::uint64_t master_id, std::vector<model::Issue>& out) const;
  // Every issue whose dependency list holds the id.
  orm::Error GetsByDependId(std::uint64_t id, std::vector<model::Issue>& out) const;
  // The number a COUNT statement that reads the issue table alone gives,
  // held in the near cache by the statement's text and values: any write to
  // the issue table made here counts on the very next read, one made by
  // another process within the near lifetime.
  orm::Error CountStatement(const std::string& sql, const std::vector<orm::Value>& args, std::int64_t& n) const;
  orm::Error Insert(model::Issue& issue) const { return InsertNoCache(issue); }
  // Adds or subtracts `amount` on a numeric column of the issue.
  orm::Error Inc(std::uint64_t id, std::string_view column, std::int64_t amount) const;
  orm::Error Dec(std::uint64_t id, std::string_view column, std::int64_t amount) const;
  // The non-zero fields of the record on the issue with the id.
  orm::Error UpdateById(std::uint64_t id, const model::Issue& issue, std::int64_t* rows = nullptr) const {
    return UpdateByObjNoCache(id, issue, rows);
  }
  // Every column of the record (inserted when its id is 0).
  orm::Error Update(model::Issue& issue) const { return DB->Save(issue); }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, values, rows);
  }
  orm::Error DeleteByWhere(const model::Issue& filter, std::int64_t* rows = nullptr) const {
    return DeleteByWhereNoCache(filter, rows);
  }

  // The empty record that names the statements' table.
  model::Issue m;
};

inline IssueDao GetIssueDao() { return {}; }

}  // namespace morvane::dao
