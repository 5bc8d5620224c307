// Reports, charts and data sources in the route table test of foreign
// records: rows of another project named through a path of the own project,
// reports and charts of another project named by the chart routes below
// "charts/", and charts of the own project fed by another project's data source.

#include <string>

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

void AddReportRows(ForeignRecords& f, std::uint64_t project, const std::string& prefix) {
  const std::string p = std::to_string(project);
  f.Sql("INSERT INTO project_report (project_id, name, content, order_weight, create_by, updated_by) VALUES (" + p +
        ", '" + prefix + "report', '', 0, 0, 0)");
  f.Name(prefix + "report", f.LastId("project_report"));
  f.Sql("INSERT INTO project_chart (project_id, name, config, datasource_id, order_weight, create_by, updated_by) "
        "VALUES (" + p + ", '" + prefix + "chart', '', 0, 0, 0, 0)");
  f.Name(prefix + "chart", f.LastId("project_chart"));
  f.Sql("INSERT INTO project_datasource (project_id, name, database_id, data, is_static, order_weight, create_by, "
        "updated_by) VALUES (" + p + ", '" + prefix + "datasource', 0, '{\"rows\":[{\"a\":1}]}', 1, 0, 0, 0)");
  f.Name(prefix + "datasource", f.LastId("project_datasource"));
}

std::vector<ForeignRow> ReportAccessRows() {
  std::vector<ForeignRow> rows;
  for (const std::string kind : {"report", "chart", "datasource"}) {
    const std::string path = "/api/v2/project/" + kind + "/{own}/{" + kind + "}";
    rows.push_back({"GET", path, ""});
    rows.push_back({"PATCH", path, R"({"name":"taken"})"});
    rows.push_back({"DELETE", path, ""});
  }
  rows.push_back({"GET", "/api/v2/project/datasource/fetch/{own}/{datasource}", ""});
  rows.push_back({"GET", "/api/v2/charts/{report}?project_id={own}", ""});
  rows.push_back({"POST", "/api/v2/charts/{report}?project_id={own}", R"({"name":"new","project_id":{own}})"});
  rows.push_back({"PATCH", "/api/v2/charts/{chart}?project_id={own}", R"({"name":"taken"})"});
  rows.push_back({"DELETE", "/api/v2/charts/{chart}?project_id={own}", ""});
  // A chart of the own project fed by a data source of another.
  const std::string fed = R"("datasource_id":{datasource})";
  rows.push_back({"POST", "/api/v2/project/charts/{own}", R"({"name":"fed","project_id":{own},)" + fed + "}"});
  rows.push_back({"PATCH", "/api/v2/project/chart/{own}/{own_chart}", "{" + fed + "}"});
  rows.push_back({"POST", "/api/v2/charts/{own_report}?project_id={own}", R"({"name":"fed","project_id":{own},)" + fed + "}"});
  rows.push_back({"PATCH", "/api/v2/charts/{own_chart}?project_id={own}", "{" + fed + "}"});
  return rows;
}

const bool kReportAccessRows = RegisterForeign(
    "ReportApi, ChartApi and DatasourceApi",
    [](ForeignRecords& f) {
      AddReportRows(f, f.Own(), "own_");
      AddReportRows(f, f.Other(), "");
    },
    ReportAccessRows());

}  // namespace
}  // namespace morvane::test
