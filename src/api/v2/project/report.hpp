#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// ReportApi, ChartApi and DatasourceApi's own records: a project's report
// pages, charts and data sources (list, one row, create, change, delete).
std::vector<NamedHandler> ReportHandlers();

// DatasourceApi's queries: the table catalogue, a statement sent with the
// request, fetching a stored data source, and a workbook turned into rows.
std::vector<NamedHandler> DatasourceQueryHandlers();

}  // namespace morvane::api
