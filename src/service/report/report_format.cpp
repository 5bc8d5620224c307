/*
 * Reads records through their DAOs and fills in the texts that are derived from stored values. Two
 * templates carry the reading, one for a single id and one for a project, and each takes the
 * type's format function as a parameter. The format functions change the record in place and can
 * also be called alone on a record that is already loaded.
 */
#include "service/report/report_format.hpp"

#include "dao/document_dao.hpp"
#include "dao/project_job_dao.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/url.hpp"

namespace morvane::service {
namespace {

std::string StampText(std::int64_t stamp) { return utils::GetFormatDateTime(stamp, Setting("datetime_format")); }

template <class T>
void FormatStamps(T& r) {
  r.CreatedAtText = StampText(r.CreatedAt);
  r.UpdatedAtText = StampText(r.UpdatedAt);
}

// The format step runs even when the read failed, so the stamps of a zero record are turned into
// texts too. Callers must look at the error and not at the texts to learn whether a record was
// found.
template <class T, class Dao, class Fmt>
std::pair<T, orm::Error> ReadOne(const Dao& dao, std::uint64_t id, Fmt format) {
  T r;
  orm::Error e = dao.Get(id, r);
  format(r);
  return {std::move(r), e};
}

template <class T, class Dao, class Fmt>
std::vector<T> ReadAll(const Dao& dao, std::uint64_t project_id, Fmt format) {
  std::vector<T> list;
  // A failed read returns a fresh empty list, so rows gathered before the error are not handed
  // out.
  if (dao.GetsByProjectID(project_id, list)) return {};
  for (T& r : list) format(r);
  return list;
}

}  // namespace

void FormatReport(model::ProjectReport& report) {
  FormatStamps(report);
  // Without a cover the address is left as it was, and no address is built from an empty path.
  if (!report.Cover.empty()) report.CoverUrl = utils::GetAttachmentUrl(report.Cover).second;
}

void FormatDatasource(model::ProjectDatasource& datasource) { FormatStamps(datasource); }

void FormatChart(model::ProjectChart& chart) { FormatStamps(chart); }

std::pair<model::ProjectReport, orm::Error> GetReport(std::uint64_t id) {
  return ReadOne<model::ProjectReport>(dao::GetProjectReportDao(), id, FormatReport);
}
std::pair<model::ProjectDatasource, orm::Error> GetDatasource(std::uint64_t id) {
  return ReadOne<model::ProjectDatasource>(dao::GetProjectDatasourceDao(), id, FormatDatasource);
}
std::pair<model::ProjectChart, orm::Error> GetChart(std::uint64_t id) {
  return ReadOne<model::ProjectChart>(dao::GetProjectChartDao(), id, FormatChart);
}

std::vector<model::ProjectReport> GetReports(std::uint64_t project_id) {
  return ReadAll<model::ProjectReport>(dao::GetProjectReportDao(), project_id, FormatReport);
}
std::vector<model::ProjectDatasource> GetDatasources(std::uint64_t project_id) {
  return ReadAll<model::ProjectDatasource>(dao::GetProjectDatasourceDao(), project_id, FormatDatasource);
}
std::vector<model::ProjectChart> GetCharts(std::uint64_t project_id) {
  return ReadAll<model::ProjectChart>(dao::GetProjectChartDao(), project_id, FormatChart);
}

}  // namespace morvane::service
