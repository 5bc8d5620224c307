// adminApi's logs: the operation records of past requests (their headers and
// bodies as the record step stored them, secrets masked) and the slow
// statements. A filter that does not read answers "ParamError": a list that
// silently dropped it would show rows the filter excludes.

#include "api/v2/admin/logs.hpp"

#include <utility>

#include "records/request/admin.hpp"
#include "records/response/account.hpp"
#include "service/system/operation_log.hpp"

namespace morvane::api {
namespace logs_api {
namespace {

namespace request = model::request;

Answer Records(web::Context& c) {
  auto in = Bind<request::OperationRecordQuery>(c, {From::kEngine});
  if (!in) return in.answer();
  response::OperationRecordsResponse page;
  page.List.emplace();
  if (service::Error e = service::OperationLogs(*in, *page.List, page.Total)) return e;
  return OkWith(std::move(page));
}

Answer Record(web::Context& c) {
  auto row = Load<model::MiddleOperationRecord>(c, PathId(c),
                                                Refusal(utils::Error::Key("ServerError").Detail("record not found")));
  if (!row) return row.answer();
  return OkWith(service::FormatOperationRecord(std::move(*row)));
}

Answer DeleteRecord(web::Context& c) {
  auto row = Load<model::MiddleOperationRecord>(c, PathId(c));
  if (!row) return row.answer();
  if (service::Error e = service::DeleteOperationRecord(row->ID)) return e;
  return Ok();
}

Answer SlowQueries(web::Context& c) {
  auto in = Bind<request::SlowQuery>(c, {From::kEngine});
  if (!in) return in.answer();
  response::SlowQueryResponse page;
  page.List.emplace();
  if (service::Error e = service::SlowQueries(*in, *page.List, page.Total)) return e;
  return OkWith(std::move(page));
}

}  // namespace
}  // namespace logs_api

std::vector<NamedHandler> AdminLogHandlers() {
  using namespace logs_api;
  return {
      {"adminApi.GetOperateLogs", Records},
      {"adminApi.GetOperateLog", Record},
      {"adminApi.DeleteOperateLog", DeleteRecord},
      {"adminApi.GetSlowQuery", SlowQueries},
  };
}

}  // namespace morvane::api
