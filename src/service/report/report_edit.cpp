/*
 * Looks up, adds, changes and deletes rows of three record types through one set of function
 * templates. The record type picks the DAO and the table name, and the templates are instantiated
 * at the end for those three types alone. Adding goes through the DAO's insert, while changing and
 * deleting run a statement in a write transaction that is given the record's table. Failed writes
 * are logged with the table's name before the caller gets a service error.
 */
#include "service/report/report_edit.hpp"

#include <source_location>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dao/document_dao.hpp"
#include "dao/project_job_dao.hpp"
#include "dao/transaction.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/shared/column_changes.hpp"

namespace morvane::service {
namespace {
namespace report_edit {

using model::ProjectChart;
using model::ProjectDatasource;
using model::ProjectReport;

// A type that is neither a report nor a chart falls through to the data source DAO, so a fourth
// record type needs its own branch here.
template <class Row>
auto DaoOf() {
  if constexpr (std::is_same_v<Row, ProjectReport>) return dao::GetProjectReportDao();
  else if constexpr (std::is_same_v<Row, ProjectChart>) return dao::GetProjectChartDao();
  else return dao::GetProjectDatasourceDao();
}

template <class Row>
std::vector<std::string> TablesOf() {
  return {std::string(Row::Meta().table)};
}

// The texts of these records are stored as posted: a number or a boolean
// posted for a text column (the report layout, which clients send as a
// number) is written as its JSON text, as the database would store it.
boost::json::object PostedTexts(const orm::RecordMeta& meta, const boost::json::object& changes) {
  boost::json::object out = changes;
  for (auto& [key, value] : out) {
    // A posted 12 becomes "12" and true becomes "true". Nulls, arrays, objects and keys that name
    // no column pass unchanged, which leaves them for ColumnChanges to judge.
    const orm::FieldMeta* field = meta.Column(key);
    if (field && field->type == orm::Type::kString && (value.is_number() || value.is_bool()))
      value = boost::json::string(orm::json::Serialize(value));
  }
  return out;
}

// The default argument is evaluated where the function is called, so the log entry points at the
// failed write and not at this helper.
Error WriteFailed(std::string_view what, const orm::Error& e, std::source_location l = std::source_location::current()) {
  LogError(std::string(what) + " failed: " + e.message(), {}, l);
  return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
}

}  // namespace report_edit
}  // namespace

template <class Row>
bool ReportNameTaken(std::uint64_t project_id, const std::string& name, std::uint64_t except_id) {
  if (project_id == 0) return false;
  Row found;
  if (report_edit::DaoOf<Row>().GetByProjectAndName(project_id, name, except_id, found)) return false;
  return found.ID != 0;
}

// The insert works on a copy, so a failed one leaves the caller's row as it was, apart from the
// id. The id is zeroed first, so one set by the caller never reaches the insert.
template <class Row>
Error AddReportRow(Row& row) {
  row.ID = 0;
  if (Error e = CheckColumnsFit(Row::Meta(), &row)) return e;
  Row added = row;
  // The insert clears the project's cached list of the kind.
  if (orm::Error e = report_edit::DaoOf<Row>().Insert(added)) {
    return report_edit::WriteFailed(std::string(Row::Meta().table) + " insert", e);
  }
  row = std::move(added);
  return {};
}

// An empty change set succeeds without a statement. The caller's row keeps its old values even
// after a successful update, because the changes go into a copy and into `values`.
template <class Row>
Error ChangeReportRow(const Row& row, const boost::json::object& changes) {
  if (changes.empty()) return {};
  Row changed = row;
  orm::Map values;
  if (Error e = ColumnChanges(report_edit::PostedTexts(Row::Meta(), changes), changed, values)) return e;
  orm::Error e = dao::WriteTransaction(report_edit::TablesOf<Row>(), [&](orm::Session& s) -> orm::Error {
    // The project is part of the condition, so an id paired with another project's id matches no
    // row.
    return orm::From<Row>(s).Where("id = ?", row.ID).Where("project_id = ?", row.ProjectID).Update(values);
  });
  if (e) return report_edit::WriteFailed(std::string(Row::Meta().table) + " update", e);
  return {};
}

template <class Row>
Error DeleteReportRow(const Row& row) {
  orm::Error e = dao::WriteTransaction(report_edit::TablesOf<Row>(), [&](orm::Session& s) -> orm::Error {
    std::int64_t rows = 0;
    if (orm::Error err = orm::From<Row>(s).Where("id = ?", row.ID).Where("project_id = ?", row.ProjectID).Delete(&rows))
      return err;
    // A statement that deletes nothing is no database error, so it is turned into one here; the
    // caller then gets the same "ServerError" as for a failed delete.
    return rows == 0 ? orm::Error::NotFound() : orm::Error{};
  });
  if (e) {
    if (GlobalLogger) GlobalLogger->Error(std::string(Row::Meta().table) + " delete failed: " + e.message());
    return Error::Key("ServerError");
  }
  return {};
}

// The template bodies live in this source file, so other files can link only against the
// instantiations made here. A new record type has to be added to the list below.
#define MORVANE_REPORT_ROW(Row)                                                                        \
  template bool ReportNameTaken<Row>(std::uint64_t, const std::string&, std::uint64_t);               \
  template Error AddReportRow<Row>(Row&);                                                              \
  template Error ChangeReportRow<Row>(const Row&, const boost::json::object&);                         \
  template Error DeleteReportRow<Row>(const Row&);
MORVANE_REPORT_ROW(model::ProjectReport)
MORVANE_REPORT_ROW(model::ProjectChart)
MORVANE_REPORT_ROW(model::ProjectDatasource)
#undef MORVANE_REPORT_ROW

}  // namespace morvane::service
