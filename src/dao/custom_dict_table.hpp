#pragma once

// Project dictionaries: their scheme rows, their column descriptions, and the
// physical table of each dictionary ("project_custom_dict_<id>"), which is
// created, altered and dropped at run time.
//
// Run-time DDL names only columns this system generated itself: "field_int_<n>"
// or "field_text_<n>" (n decimal digits). Any other name (a fixed column such
// as `name`, or outside text) is refused before a statement is built, and every
// identifier in a statement is backquoted.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "dao/base.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"

namespace morvane::dao {

class ProjectCustomDictSchemeDao : public BaseDao<model::ProjectCustomDictScheme> {
 public:
  using BaseDao::Delete;
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;

  orm::Error GetByProjectAndName(std::uint64_t project_id, const std::string& name,
                                 model::ProjectCustomDictScheme& out) const;
  // Highest order weight first, then newest; cached per project, renewed.
  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<model::ProjectCustomDictScheme>& out) const;
};

class ProjectCustomDictAttributeDao : public BaseDao<model::ProjectCustomDictAttribute> {
 public:
  using BaseDao::DeleteByWhere;
  using BaseDao::Insert;

  orm::Error GetByTableIDAndField(std::uint64_t table_id, const std::string& field,
                                  model::ProjectCustomDictAttribute& out) const;
  // Newest first; cached per dictionary, renewed.
  orm::Error GetsByTableID(std::uint64_t table_id, std::vector<model::ProjectCustomDictAttribute>& out) const;
  // The record's non-empty fields on the row with the id.
  orm::Error Update(std::uint64_t id, const model::ProjectCustomDictAttribute& r, std::int64_t* rows = nullptr) const {
    return UpdateByObj(id, r, rows);
  }
  orm::Error DeleteByTableID(std::uint64_t table_id, std::int64_t* rows = nullptr) const;
};

// One entry of a dictionary table: column name to the value the driver gave.
using DictRow = std::map<std::string, boost::json::value>;

// True for a column name of the generated form "field_int_<digits>" or
// "field_text_<digits>".
bool IsGeneratedDictColumn(std::string_view name);
// The SQL type of a column kind ("int", "float", "text", ...); empty for an
// unknown kind. Length and digits 0 take the kind's default.
std::string DictColumnType(std::string_view kind, std::uint64_t length, std::uint64_t digits);

// The full column listing of a table ("show full columns from").
orm::Error GetColumns(const std::string& table, std::vector<model::TableColumn>& out);

class ProjectCustomDictDataDao {
 public:
  explicit ProjectCustomDictDataDao(std::uint64_t dict_id);

  const std::string& TableName() const { return tableName; }

  orm::Error CreateTable() const;
  orm::Error DropTable() const;
  orm::Error AddColumn(const std::string& field, const std::string& kind, std::uint64_t length,
                       std::uint64_t digits) const;
  orm::Error ChangeColumn(const std::string& field, const std::string& kind, std::uint64_t length,
                          std::uint64_t digits) const;
  orm::Error DropColumn(const std::string& field) const;
  bool CheckFieldExist(const std::string& field) const;

  // The row with the id; `found` false (and no error) when there is none.
  orm::Error Get(std::uint64_t id, DictRow& out, bool* found = nullptr) const;
  orm::Error Gets(std::vector<DictRow>& out) const;
  // The same rows as Gets: every row of a dictionary belongs to its project.
  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<DictRow>& out) const;
  // Rows whose column is neither NULL nor empty; the column must be one of
  // the table's.
  orm::Error GetNotEmptyRowsByField(const std::string& field, std::vector<DictRow>& out) const;
  // One row of the dictionary's project and exactly the map's columns; `id`
  // receives this insert's own id. The map names generated field columns and
  // the entry's fixed columns only: id or project_id is refused.
  orm::Error Insert(std::uint64_t project_id, const orm::Map& values, std::int64_t& id) const;
  // The map's columns on the row with the id; the same columns as Insert.
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const;
  // Writes each entry's order weight (entry id, weight) in one transaction.
  orm::Error SetOrderWeights(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& weights) const;

 private:
  orm::Error Exec(const std::string& sql, std::string_view fail_prefix, std::vector<orm::Value> args = {},
                  orm::ExecResult* result = nullptr) const;
  orm::Error Select(const std::string& where, std::vector<orm::Value> args, std::vector<DictRow>& out) const;

  orm::Db* DB;
  std::string tableName;
  std::int64_t expiration = kExpiration;
};

inline ProjectCustomDictSchemeDao GetProjectCustomDictSchemeDao() { return {}; }
inline ProjectCustomDictAttributeDao GetProjectCustomDictAttributeDao() { return {}; }
inline ProjectCustomDictDataDao GetProjectCustomDictDataDao(std::uint64_t dict_id) {
  return ProjectCustomDictDataDao(dict_id);
}

}  // namespace morvane::dao
