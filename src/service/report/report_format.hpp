#pragma once

// Reading a project's report pages, charts and data sources for answers: one
// record by id or all records of a project (highest order weight first), each
// completed with its answer-only texts (stamps as texts in the
// "datetime_format" setting, the cover's full address).

#include <cstdint>
#include <utility>
#include <vector>

#include "orm/error.hpp"
#include "records/report_workflow.hpp"

namespace morvane::service {

// The record with the id, formatted (the zero record when there is none), and
// the read error, record-not-found included. The id is not checked against a
// project here: the caller does that.
std::pair<model::ProjectReport, orm::Error> GetReport(std::uint64_t id);
std::pair<model::ProjectDatasource, orm::Error> GetDatasource(std::uint64_t id);
std::pair<model::ProjectChart, orm::Error> GetChart(std::uint64_t id);

// The records of the project, formatted; a failed read gives an empty list.
std::vector<model::ProjectReport> GetReports(std::uint64_t project_id);
std::vector<model::ProjectDatasource> GetDatasources(std::uint64_t project_id);
std::vector<model::ProjectChart> GetCharts(std::uint64_t project_id);

void FormatReport(model::ProjectReport& report);
void FormatDatasource(model::ProjectDatasource& datasource);
void FormatChart(model::ProjectChart& chart);

}  // namespace morvane::service
