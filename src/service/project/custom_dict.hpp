#pragma once

// The dictionaries a project defines for itself: one scheme row per
// dictionary, one table of its own ("project_custom_dict_<id>") holding its
// entries, and one attribute row per column describing it for the client.
//
// Nothing a user sends names a table or a column in a statement: the table's
// name comes from the scheme's id, new columns get generated names, a column
// named in a request is used only once it is found among the table's columns,
// and the fixed columns (id, name, order weight, ...) are never altered or
// dropped. Entry values are bound parameters. The scheme and attribute rows
// that belong together are written in one transaction; a table statement that
// fails undoes the rows written for it.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/project_dict.hpp"
#include "records/request/project.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// One entry of a dictionary: column name to stored value.
using CustomDictRow = std::map<std::string, boost::json::value>;

// ---------------------------------------------------------------- dictionaries

// The project's dictionaries, highest order weight first, then newest.
Error ListCustomDicts(std::uint64_t project_id, std::vector<model::ProjectCustomDictScheme>& out);
// Fills the dictionary's entries, the table's column listing and its
// attributes (newest first); a part that cannot be read stays empty.
void FillCustomDictContents(model::ProjectCustomDictScheme& dict);
// Whether another dictionary of the project (not `except_id`) has the name.
bool CustomDictNameUsed(std::uint64_t project_id, const std::string& name, std::uint64_t except_id = 0);
// Inserts the dictionary (name, project and description as given), creates
// its table and the attribute of its name column, titled in the caller's
// language; `dict` receives the stored row. Nothing stays when a step fails.
Error AddCustomDict(const Caller& caller, model::ProjectCustomDictScheme& dict);
// Writes the changes ("name", "description", "order_weight") to the dictionary.
Error ChangeCustomDict(const model::ProjectCustomDictScheme& dict, const boost::json::object& changes);
// Drops the dictionary's table, then deletes its row and attributes.
Error DeleteCustomDict(const model::ProjectCustomDictScheme& dict);

// ---------------------------------------------------------------- columns

// The dictionary's attributes, newest first.
Error ListCustomDictAttributes(std::uint64_t dict_id, std::vector<model::ProjectCustomDictAttribute>& out);
// Adds a column of the posted kind ("number": an integer column, anything
// else a text column) with a generated name, and its attribute.
Error AddCustomDictColumn(const Caller& caller, const model::ProjectCustomDictScheme& dict,
                          const model::ProjectCustomDictSchemeColumnAdd& in,
                          model::ProjectCustomDictAttribute& out);
// Changes the kind and length of an added column and writes its attribute.
Error ChangeCustomDictColumn(const Caller& caller, const model::ProjectCustomDictScheme& dict,
                             const model::ProjectCustomDictSchemeColumnUpdate& in,
                             model::ProjectCustomDictAttribute& out);
// Drops an added column with its values and its attribute.
Error DropCustomDictColumn(const model::ProjectCustomDictScheme& dict, const std::string& field);

// ---------------------------------------------------------------- entries

// Every entry, highest order weight first, then newest.
Error ListCustomDictRows(std::uint64_t dict_id, std::vector<CustomDictRow>& out);
// The entries whose value in the column is neither NULL nor empty; the
// column must be one of the table's.
Error ListCustomDictRowsWithValue(std::uint64_t dict_id, const std::string& field, std::vector<CustomDictRow>& out);
// The entry with the id; empty when there is none.
Error GetCustomDictRow(std::uint64_t dict_id, std::uint64_t row_id, std::optional<CustomDictRow>& out);
// Inserts an entry of the posted columns into the dictionary's project; its
// creator and times are the server's. `id` receives the new id.
Error AddCustomDictRow(const Caller& caller, const model::ProjectCustomDictScheme& dict,
                       const boost::json::object& posted, std::int64_t& id);
// Writes the posted columns of an existing entry; `written` receives the
// posted columns that were written (the entry's id, project, creator and
// times are the server's and left out).
Error ChangeCustomDictRow(const model::ProjectCustomDictScheme& dict, std::uint64_t row_id,
                          const boost::json::object& posted, boost::json::object& written);
// Deletes an existing entry.
Error DeleteCustomDictRow(const model::ProjectCustomDictScheme& dict, std::uint64_t row_id);
// Orders the listed entries (each an entry of the dictionary) first, in the
// list's order, in one transaction.
Error OrderCustomDictRows(const model::ProjectCustomDictScheme& dict, const std::vector<std::uint64_t>& ids);

}  // namespace morvane::service
