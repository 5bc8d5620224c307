#pragma once

// Writing a project's report pages, charts and data sources. Names are unique
// within a project (compared by the database's collation); every write
// leaves the project's cached list of its kind in step. A value that its
// column cannot hold is "ParamError", a failed write "ServerErrorWithMsg"
// with the database's text, and a delete that removed no row "ServerError".

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>

#include "records/report_workflow.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// `Row` is one of model::ProjectReport, model::ProjectChart and
// model::ProjectDatasource.

// Whether a row of the project other than `except_id` has the name.
template <class Row>
bool ReportNameTaken(std::uint64_t project_id, const std::string& name, std::uint64_t except_id = 0);
// Inserts the row; `row` receives its id and stamps.
template <class Row>
Error AddReportRow(Row& row);
// Writes the changes (JSON keys of the row's columns, reduced to those an
// update may change) to the row, within its project.
template <class Row>
Error ChangeReportRow(const Row& row, const boost::json::object& changes);
// Deletes the row, within its project.
template <class Row>
Error DeleteReportRow(const Row& row);

}  // namespace morvane::service
