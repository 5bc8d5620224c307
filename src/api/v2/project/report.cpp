// ReportApi, ChartApi and DatasourceApi's records: a project's report pages,
// charts and data sources, one set of handlers for the three kinds with each
// kind's differences in its traits. Every row a request names is loaded
// through the kit, so it lies in the project whose rights the request passed
// with; a row of another project answers as a missing one. Each change
// publishes its event afterwards.
//
// The chart handlers also serve the chart routes below "charts/" and
// "dict/charts", whose project comes from the query or the body; a report
// that such a path names must be one of that project's.

#include "api/v2/project/report.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "records/request/report.hpp"
#include "service/report/report_edit.hpp"
#include "service/report/report_format.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {
namespace report_rows {

using model::ProjectChart;
using model::ProjectDatasource;
using model::ProjectReport;

template <class Row> struct Kind;

template <> struct Kind<ProjectReport> {
  using AddBody = model::request::ProjectReportAdd;
  using ChangeBody = model::request::ProjectReportUpdate;
  using Added = event::ReportAdd;
  using Updated = event::ReportUpdate;
  using Deleted = event::ReportDelete;
  static std::vector<ProjectReport> List(std::uint64_t project) { return service::GetReports(project); }
  static void Format(ProjectReport& r) { service::FormatReport(r); }
  static ProjectReport Of(const AddBody& b) {
    ProjectReport r;
    r.Name = b.Name, r.Layout = b.Layout.empty() ? "fix" : b.Layout, r.Cover = b.Cover, r.Content = b.Content;
    r.Description = b.Description;
    return r;
  }
  static event::ReportPayload AddedPayload(const ProjectReport& r) { return {.ProjectID = r.ProjectID, .Report = r}; }
  static event::ReportDeletePayload DeletedPayload(const ProjectReport& r) {
    return {.ProjectID = r.ProjectID, .Report = r};
  }
  static event::ReportUpdatePayload UpdatedPayload(const ProjectReport& r) {
    return {.ProjectID = r.ProjectID, .UpdatePreReport = r};
  }
};

template <> struct Kind<ProjectChart> {
  using AddBody = model::request::ProjectChartAdd;
  using ChangeBody = model::request::ProjectChartUpdate;
  using Added = event::ReportChartAdd;
  using Updated = event::ReportChartUpdate;
  using Deleted = event::ReportChartDelete;
  static std::vector<ProjectChart> List(std::uint64_t project) { return service::GetCharts(project); }
  static void Format(ProjectChart& r) { service::FormatChart(r); }
  static ProjectChart Of(const AddBody& b) {
    ProjectChart r;
    r.Name = b.Name, r.Description = b.Description, r.CreateByType = b.CreateByType, r.Lib = b.Lib, r.Shape = b.Shape;
    r.Config = b.Config, r.DatasourceType = b.DatasourceType, r.DatasourceId = b.DatasourceId;
    r.DatasourceSampleData = b.DatasourceSampleData, r.DatasourceUploadData = b.DatasourceUploadData;
    r.DatasourceApi = b.DatasourceApi;
    return r;
  }
  static event::ReportChartPayload AddedPayload(const ProjectChart& r) { return {.ProjectID = r.ProjectID, .Chart = r}; }
  static event::ReportChartDeletePayload DeletedPayload(const ProjectChart& r) {
    return {.ProjectID = r.ProjectID, .Chart = r};
  }
  static event::ReportChartUpdatePayload UpdatedPayload(const ProjectChart& r) {
    return {.ProjectID = r.ProjectID, .UpdatePreChart = r};
  }
};

template <> struct Kind<ProjectDatasource> {
  using AddBody = model::request::ProjectDatasourceAdd;
  using ChangeBody = model::request::ProjectDatasourceUpdate;
  using Added = event::ReportDatasourceAdd;
  using Updated = event::ReportDatasourceUpdate;
  using Deleted = event::ReportDatasourceDelete;
  static std::vector<ProjectDatasource> List(std::uint64_t project) { return service::GetDatasources(project); }
  static void Format(ProjectDatasource& r) { service::FormatDatasource(r); }
  // The statement, its parameters and the stored result are kept as given:
  // they are checked when the data source is fetched.
  static ProjectDatasource Of(const AddBody& b) {
    ProjectDatasource r;
    r.Name = b.Name, r.CreateByType = b.CreateByType, r.Database = b.Database, r.Sql = b.Sql, r.Args = b.Args;
    r.IsStatic = static_cast<decltype(r.IsStatic)>(b.IsStatic);
    r.Data = b.Data, r.Description = b.Description;
    return r;
  }
  static event::ReportDatasourcePayload AddedPayload(const ProjectDatasource& r) {
    return {.ProjectID = r.ProjectID, .Datasource = r};
  }
  static event::ReportDatasourceDeletePayload DeletedPayload(const ProjectDatasource& r) {
    return {.ProjectID = r.ProjectID, .Datasource = r};
  }
  static event::ReportDatasourceUpdatePayload UpdatedPayload(const ProjectDatasource& r) {
    return {.ProjectID = r.ProjectID, .UpdatePreDatasource = r};
  }
};

// A chart route that names a report ("charts/:report_id"): the report must
// be one of the request's project. Nothing to check on the other routes.
std::optional<Answer> CheckNamedReport(web::Context& c) {
  if (c.Param("report_id").empty()) return std::nullopt;
  auto report = Load<ProjectReport>(c, ParseId(c.Param("report_id")));
  if (!report) return report.answer();
  return std::nullopt;
}

// A chart is fed only by a data source of its own project: a non-zero
// "datasource_id" is loaded through the kit, so that one of another project
// answers as a missing one and nothing is written. The other kinds name none.
template <class Row>
std::optional<Answer> CheckDatasource(web::Context& c, std::uint64_t datasource_id) {
  if constexpr (std::is_same_v<Row, ProjectChart>) {
    if (datasource_id == 0) return std::nullopt;
    auto source = Load<ProjectDatasource>(c, datasource_id);
    if (!source) return source.answer();
  }
  return std::nullopt;
}

template <class Row>
Answer Gets(web::Context& c) {
  if (auto refused = CheckNamedReport(c)) return *refused;
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  return OkWith(Kind<Row>::List(project->ID));
}

template <class Row>
Answer Get(web::Context& c) {
  // A row that is not there, or not the project's, is a server error.
  auto row = Load<Row>(c, PathId(c), Refusal("ServerError"));
  if (!row) return row.answer();
  Kind<Row>::Format(*row);
  return OkWith(std::move(*row));
}

template <class Row>
Answer Add(web::Context& c) {
  if (auto refused = CheckNamedReport(c)) return *refused;
  auto in = Bind<typename Kind<Row>::AddBody>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  if (in->ProjectID != project->ID) return Refusal("AuthInvalid");
  if (service::ReportNameTaken<Row>(project->ID, in->Name)) return Refusal("NameExist");
  Row row = Kind<Row>::Of(*in);
  if constexpr (std::is_same_v<Row, ProjectChart>) {
    if (auto refused = CheckDatasource<Row>(c, row.DatasourceId)) return *refused;
  }
  row.ProjectID = project->ID;
  row.CreateBy = UserId(c);
  if (utils::Error err = service::AddReportRow(row)) return err;
  Publish(c, typename Kind<Row>::Added{}, Kind<Row>::AddedPayload(row));
  return OkWith(std::move(row));
}

template <class Row>
Answer Update(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  auto changes = Changes<typename Kind<Row>::ChangeBody>(c);
  if (!changes) return changes.answer();
  auto row = Load<Row>(c, *id, ServerErrorWithMsg(orm::Error::NotFound().message()));
  if (!row) return row.answer();
  if (const boost::json::value* name = changes->if_contains("name")) {
    const std::string text = utils::Interface2Str(*name);
    if (!text.empty() && service::ReportNameTaken<Row>(project->ID, text, row->ID)) return Refusal("NameExist");
  }
  if (changes->empty()) return OkWithValue(boost::json::object());
  if (const boost::json::value* source = changes->if_contains("datasource_id")) {
    if (auto refused = CheckDatasource<Row>(c, PostedNumber(*source))) return *refused;
  }
  if (utils::Error err = service::ChangeReportRow(*row, *changes)) return err;
  auto payload = Kind<Row>::UpdatedPayload(*row);
  for (const auto& [key, value] : *changes) payload.RequestData[std::string(key)] = value;
  Publish(c, typename Kind<Row>::Updated{}, std::move(payload));
  boost::json::object answer = std::move(*changes);
  answer["id"] = row->ID;
  return OkWithValue(std::move(answer));
}

template <class Row>
Answer Delete(web::Context& c) {
  // An id of 0 or no number is looked up, and so not found.
  auto row = Load<Row>(c, ParseId(c.Param("id")));
  if (!row) return row.answer();
  if (utils::Error err = service::DeleteReportRow(*row)) return err;
  Publish(c, typename Kind<Row>::Deleted{}, Kind<Row>::DeletedPayload(*row));
  return PlainOk();
}

template <class Row>
void AddKind(std::vector<NamedHandler>& out, const std::string& group) {
  out.push_back({group + ".Gets", Gets<Row>});
  out.push_back({group + ".Get", Get<Row>});
  out.push_back({group + ".Add", Add<Row>});
  out.push_back({group + ".Update", Update<Row>});
  out.push_back({group + ".Delete", Delete<Row>});
}

}  // namespace report_rows
}  // namespace

std::vector<NamedHandler> ReportHandlers() {
  using namespace report_rows;
  std::vector<NamedHandler> out;
  AddKind<ProjectReport>(out, "ReportApi");
  AddKind<ProjectChart>(out, "ChartApi");
  AddKind<ProjectDatasource>(out, "DatasourceApi");
  return out;
}

}  // namespace morvane::api
