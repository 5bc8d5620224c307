#pragma once

// The small dictionaries of one project that issues refer to: labels, label
// categories, modules, milestones and versions. Rows are listed, added,
// changed, deleted and reordered within their project; every write leaves the
// project's part of the per-project cache in step, and a change of the labels
// or the modules is pushed ("SyncProject") to the project's members.
//
// A value that its column cannot hold is "ParamError"; a failed write
// "ServerErrorWithMsg" with the database's text. A reorder is one
// transaction.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "records/project_dict.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// `Row` is one of model::ProjectLabel, ProjectCategoryLabel, ProjectModule,
// ProjectMilestone and ProjectVersion.

// The project's rows in their list order (labels: highest order weight, then
// newest; categories: as stored; the others: highest order weight first).
template <class Row>
Error ListProjectDictRows(std::uint64_t project_id, std::vector<Row>& out);
// Whether a row of the project other than `except_id` has the name.
template <class Row>
bool ProjectDictNameUsed(std::uint64_t project_id, const std::string& name, std::uint64_t except_id = 0);
// Inserts the row into its project; `row` receives its id and times.
template <class Row>
Error AddProjectDictRow(Row& row);
// Writes the changes (JSON keys of the row's columns) to the row.
template <class Row>
Error ChangeProjectDictRow(const Row& row, const boost::json::object& changes);
// Deletes the row; "ServerError" when no row was deleted.
template <class Row>
Error DeleteProjectDictRow(const Row& row);
// Gives the listed rows (each a row of the project, each once) the weights
// 10000, 9999, ... in the list's order, in one transaction; a list with an id
// that is not one of the project's rows is "ParamError" and writes nothing.
template <class Row>
Error OrderProjectDictRows(std::uint64_t project_id, const std::vector<std::uint64_t>& ids);

// Each version's attachments: the project's version attachments that its
// list names, once per mention, in the attachments' order (a version that
// names none gets an empty list).
void FillVersionAttachments(std::uint64_t project_id, std::vector<model::ProjectVersion>& versions);
// One version's named attachments (absent when it names none).
void FillVersionAttachments(model::ProjectVersion& version);

// A stored time (Unix seconds) as the installation shows dates.
std::string DictTimeText(std::int64_t unix_seconds);

}  // namespace morvane::service
