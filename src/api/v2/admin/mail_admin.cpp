// adminApi's mail. Scheme rows, templates and queued mails are loaded through
// the kit, so a missing one answers "DataNotFound" and nothing is written. The
// test mail is sent within the request; the free mail is queued within it and
// sent after the answer, which carries the queued rows ("ready"), never a
// claim that a mail went out.

#include "api/v2/admin/mail_admin.hpp"

#include <string>
#include <utility>

#include "records/request/admin.hpp"
#include "service/mail/mail_admin.hpp"

namespace morvane::api {
namespace mail_admin_api {
namespace {

namespace request = model::request;

// The request's language is passed to the service, so the rows may differ between callers.
Answer SchemeRows(web::Context& c) {
  std::vector<model::MainNotifySchemeData> rows;
  if (service::Error e = service::NotifySchemeRows(Language(c), rows)) return e;
  return OkWith(std::move(rows));
}

// The row is loaded before the body is bound, so an unknown id is answered even when the body is
// malformed.
Answer PatchScheme(web::Context& c) {
  auto row = Load<model::MainNotifySchemeData>(c, PathId(c));
  if (!row) return row.answer();
  auto in = Bind<request::PatchMailNotifySchemeData>(c);
  if (!in) return in.answer();
  // A missing list counts as an empty one and is passed on, not refused, unlike the address list
  // in Send.
  const std::vector<std::string> kinds = in->UserTypeArr.value_or(std::vector<std::string>{});
  if (kinds.size() > kMaxListEntries) return ParamError("more than 1000 entries");
  std::string stored;
  if (service::Error e = service::ChangeNotifySchemeKinds(*row, kinds, stored)) return e;
  // The answer shows the text the service handed back in stored, not the posted array, so the
  // client sees user_type_arr in its stored form.
  return OkWithValue(boost::json::object{{"user_type_arr", stored}});
}

Answer Templates(web::Context& c) {
  // The id comes from a named path parameter and is only parsed. No scheme row is loaded here, so
  // the outcome for an unknown scheme is up to NotifyTemplates.
  Result<std::uint64_t> scheme = PathId(c, "notify_scheme_data_id");
  if (!scheme) return scheme.answer();
  std::vector<model::MainNotifySchemeDataTpl> rows;
  if (service::Error e = service::NotifyTemplates(*scheme, rows)) return e;
  return OkWith(std::move(rows));
}

Answer PatchTemplate(web::Context& c) {
  auto row = Load<model::MainNotifySchemeDataTpl>(c, PathId(c));
  if (!row) return row.answer();
  auto in = Bind<request::PatchMailNotifySchemeDataTpl>(c);
  if (!in) return in.answer();
  if (service::Error e = service::ChangeNotifyTemplate(*row, in->Subject, in->Body)) return e;
  // Subject and Body are read again here after the service call, so they must not be moved into
  // it. The answer echoes the posted values and does not read the row again.
  return OkWithValue(boost::json::object{{"subject", in->Subject}, {"body", in->Body}});
}

// The service both sends the mail and supplies the outcome text that is returned. The request
// therefore lasts as long as the sending does.
Answer SendTest(web::Context& c) {
  auto in = Bind<request::MailSendTest>(c);
  if (!in) return in.answer();
  std::string outcome;
  if (service::Error e = service::SendTestMail(in->Email, outcome)) return e;
  return OkWith(std::move(outcome));
}

Answer Send(web::Context& c) {
  auto in = Bind<request::MailSend>(c);
  if (!in) return in.answer();
  const std::vector<std::string> addresses = in->EmailArr.value_or(std::vector<std::string>{});
  // value_or makes a missing list and a posted empty one alike, so this one test covers both. It
  // runs before the service call, so nothing is queued for a request without addresses.
  if (addresses.empty()) return Refusal("ParamError");
  // Exactly kMaxListEntries addresses are accepted. A longer list is refused whole and not cut
  // short, so no part of it is queued.
  if (addresses.size() > kMaxListEntries) return ParamError("more than 1000 entries");
  std::vector<model::MainMailQueue> queued;
  if (service::Error e = service::QueueFreeMail(addresses, in->Subject, in->Content, queued)) return e;
  return OkWith(std::move(queued));
}

Answer Queues(web::Context& c) {
  auto in = Bind<request::MailQueueQuery>(c, {From::kEngine});
  if (!in) return in.answer();
  response::MailQueuesResponse page;
  if (service::Error e = service::MailQueuePage(*in, page)) return e;
  return OkWith(std::move(page));
}

Answer Queue(web::Context& c) {
  auto row = Load<model::MainMailQueue>(c, PathId(c));
  if (!row) return row.answer();
  // The row is moved into the formatter and must not be used afterwards; the answer is built only
  // from what FormatQueuedMail returns.
  return OkWith(service::FormatQueuedMail(std::move(*row)));
}

// The request is not consulted at all: no id, filter or body narrows what is cleared. ClearFailed
// below works the same way and differs only in the service call it makes.
Answer Clear(web::Context&) {
  if (service::Error e = service::ClearMailQueue()) return e;
  return Ok();
}

Answer ClearFailed(web::Context&) {
  if (service::Error e = service::ClearFailedMails()) return e;
  return Ok();
}

Answer DeleteOne(web::Context& c) {
  // Loading the row first makes an id that is already gone a refusal; without it, the outcome
  // would depend on how the service treats an unknown ID.
  auto row = Load<model::MainMailQueue>(c, PathId(c));
  if (!row) return row.answer();
  if (service::Error e = service::DeleteQueuedMail(row->ID)) return e;
  return Ok();
}

}  // namespace
}  // namespace mail_admin_api

std::vector<NamedHandler> MailAdminHandlers() {
  using namespace mail_admin_api;
  // Each handler is paired with its name by hand. Clear and ClearFailed have the same signature,
  // so swapping them would still compile.
  return {
      {"adminApi.GetMailNotifySchemeData", SchemeRows},
      {"adminApi.PatchMailNotifySchemeData", PatchScheme},
      {"adminApi.GetMailNotifySchemeDataTpl", Templates},
      {"adminApi.PatchMailNotifySchemeDataTpl", PatchTemplate},
      {"adminApi.EmailSendTest", SendTest},
      {"adminApi.EmailSend", Send},
      {"adminApi.GetMailQueues", Queues},
      {"adminApi.GetMailQueue", Queue},
      {"adminApi.ClearMailQueues", Clear},
      {"adminApi.ClearErrorMailQueues", ClearFailed},
      {"adminApi.DeleteMailQueue", DeleteOne},
  };
}

}  // namespace morvane::api
