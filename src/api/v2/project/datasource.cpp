// DatasourceApi's queries. A statement, sent with the request or stored in a
// data source of the request's project, runs on the report account's
// connection after the checks and reads only the rows of the request's
// project; its rows go straight into the answer as they are read. A refused or failed statement
// is no failure of the request: it answers ret 200 with the reason in "msg".
// Only bad input of the request itself (the body, the parameters, the id,
// the data source) fails it.

#include <memory>
#include <string>
#include <utility>

#include "api/v2/project/report.hpp"
#include "records/request/report.hpp"
#include "request_context/upload.hpp"
#include "service/files/upload.hpp"
#include "service/report/data_source.hpp"
#include "service/report/data_source_upload.hpp"

namespace morvane::api {
namespace {
namespace datasource_query {

// "ServerError", ":" and the decoder's text.
Answer BadJson(const std::string& why) { return Refusal(utils::Error::Key("ServerError").Detail(why)); }

// The statement's answer on the project's rows, its rows written while it is
// read: the statement runs when the answer is written, so the call's place is
// held until then.
Answer Rows(std::uint64_t project_id, std::string sql, utils::SqlParams params, service::CallSlot call) {
  auto held = std::make_shared<service::CallSlot>(std::move(call));
  return Answer::Success("Ok", [project_id, sql = std::move(sql), params = std::move(params),
                                held](orm::json::Writer& w) {
    (void)held;
    service::WriteQuerySql(w, project_id, sql, params);
  });
}

Answer Failure(std::string msg) { return response::Result(utils::Error::kRetFail, boost::json::object(), std::move(msg)); }

Answer GetTablesFields(web::Context& c) {
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  return OkWith(service::GetTablesFields());
}

Answer QuerySql(web::Context& c) {
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::request::ProjectDatasourceQuerySql>(c);
  if (!in) return in.answer();
  auto [params, error] = service::ParseArgsByJson(in->Args);
  if (!error.empty()) return BadJson(error);
  auto call = BeginCall(c, service::CallKind::kReport);
  if (!call) return call.answer();
  return Rows(project->ID, std::move(in->Sql), std::move(params), std::move(*call));
}

Answer QueryByDatasource(web::Context& c) {
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  // A data source that is not there, or not the project's, is a server error.
  auto source = Load<model::ProjectDatasource>(c, PathId(c), Refusal("ServerError"));
  if (!source) return source.answer();
  if (source->IsStatic == 1) {
    service::StoredData stored = service::ParseDataByJson(source->Data);
    if (!stored.error.empty()) return BadJson(stored.error);
    return OkWith(service::ToResponse({std::move(stored.columns), std::move(stored.rows), {}}));
  }
  auto [params, error] = service::ParseArgsByJson(source->Args);
  if (!error.empty()) return BadJson(error);
  auto call = BeginCall(c, service::CallKind::kReport);
  if (!call) return call.answer();
  return Rows(project->ID, std::move(source->Sql), std::move(params), std::move(*call));
}

// The workbook is stored as an attachment of the project first and kept
// whether or not it can be read. The path's data source is not read: a data
// source takes such rows through its "data" (a change).
Answer Upload(web::Context& c) {
  service::UploadLogic upload = service::NewAttachmentUploadLogic(CallerOf(c), request::UploadFormOf(c));
  model::MainFileAttachment attachment;
  if (std::string msg = upload.PutAttachment(attachment); !msg.empty()) return Failure(std::move(msg));
  response::DatasourceUpload out;
  if (std::string err = service::ReadUploadedWorkbook(upload.saveDir(), attachment, out); !err.empty()) {
    return Failure(std::move(err));
  }
  out.Attachment = std::move(attachment);
  return OkWith(std::move(out));
}

}  // namespace datasource_query
}  // namespace

std::vector<NamedHandler> DatasourceQueryHandlers() {
  using namespace datasource_query;
  return {
      {"DatasourceApi.GetTablesFields", GetTablesFields},
      {"DatasourceApi.QuerySql", QuerySql},
      {"DatasourceApi.QueryByDatasource", QueryByDatasource},
      {"DatasourceApi.Upload", Upload},
  };
}

}  // namespace morvane::api
