// adminApi's scheduled-job records. Records are system-wide and loaded
// through the kit; the cron text of a schedule is the service's to write, at
// creation and whenever a change touches the schedule.

#include "api/v2/admin/autorun.hpp"

#include <utility>

#include "records/request/admin.hpp"
#include "service/system/autorun_records.hpp"

namespace morvane::api {
namespace autorun_api {
namespace {

namespace request = model::request;

// The filter is bound with From::kEngine, unlike the posted forms of Add, and the service fills
// the whole page, so nothing is counted or trimmed here.
Answer Gets(web::Context& c) {
  auto in = Bind<request::AutorunQuery>(c, {From::kEngine});
  if (!in) return in.answer();
  response::MainAutoruns page;
  if (service::Error e = service::AutorunRecords(*in, page)) return e;
  return OkWith(std::move(page));
}

// PathId's Result goes into Load unopened, so a refused id and a missing record both leave through
// row.answer().
Answer Get(web::Context& c) {
  auto row = Load<model::MainAutorun>(c, PathId(c));
  if (!row) return row.answer();
  return OkWith(service::AutorunRecord(*row));
}

Answer Add(web::Context& c) {
  auto in = Bind<request::AutorunAdd>(c);
  if (!in) return in.answer();
  model::MainAutorun stored;
  if (service::Error e = service::AddAutorun(CallerOf(c), *in, stored)) return e;
  return OkWith(std::move(stored));
}

// The record is loaded before the body is read, so a missing one is answered first. The answer
// carries what the service put into written, not the whole record.
Answer Patch(web::Context& c) {
  auto row = Load<model::MainAutorun>(c, PathId(c));
  if (!row) return row.answer();
  auto changes = Changes<request::AutorunUpdate>(c);
  if (!changes) return changes.answer();
  boost::json::object written;
  if (service::Error e = service::ChangeAutorun(CallerOf(c), *row, std::move(*changes), written)) return e;
  return OkWithValue(std::move(written));
}

Answer Delete(web::Context& c) {
  auto ids = IdList(c.Param("ids"));
  if (!ids) return ids.answer();
  // IdList can succeed with no ids, and a deletion that names nothing is refused here instead of
  // answering Ok.
  if (ids->empty()) return ParamError();
  // LoadAll has to succeed before DeleteAutoruns runs, so a refused load leaves the records
  // untouched.
  auto rows = LoadAll<model::MainAutorun>(c, *ids);
  if (!rows) return rows.answer();
  if (service::Error e = service::DeleteAutoruns(*rows)) return e;
  return Ok();
}

}  // namespace
}  // namespace autorun_api

std::vector<NamedHandler> AutorunHandlers() {
  using namespace autorun_api;
  return {
      {"adminApi.GetAutoruns", Gets},   {"adminApi.GetAutorun", Get},       {"adminApi.AddAutorun", Add},
      {"adminApi.PatchAutorun", Patch}, {"adminApi.DeleteAutorun", Delete},
  };
}

}  // namespace morvane::api
