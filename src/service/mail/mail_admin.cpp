/*
 * Carries out the administrators' work on notification templates, recipient kinds and the mail
 * queue. Changes are checked first, then written, and a store error is turned into an error the
 * caller can show. The two sending functions differ in timing: the test mail goes out within the
 * call, while free mail is first stored as rows and then sent by a background task. In both, a
 * queue row is made ready before its mail is sent and finished with the outcome afterwards.
 */
#include "service/mail/mail_admin.hpp"

#include "dao/system_dao.hpp"
#include "dao/transaction.hpp"
#include "global/logger.hpp"
#include "model/paginator/paginator.hpp"
#include "service/shared/column_changes.hpp"
#include "service/mail/mail_notify.hpp"
#include "service/mail/mail_queue.hpp"
#include "service/shared/setting.hpp"
#include "service/system/admin_settings.hpp"
#include "utils/datetime.hpp"
#include "utils/digest.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

// Puts the store's own message into the detail, so the administrator sees the reason and not just
// the key.
Error ShownFailure(const orm::Error& e) { return Error::Key("ServerError").Detail(e.message()); }

}  // namespace

Error NotifySchemeRows(const std::string& lang, std::vector<model::MainNotifySchemeData>& out) {
  if (orm::Error e = dao::GetMainNotifySchemeDataDao().Gets(out)) return ShownFailure(e);
  for (auto& row : out) row.Title = utils::Translate2("NotifyScheme." + row.Event, lang);
  return {};
}

Error ChangeNotifySchemeKinds(const model::MainNotifySchemeData& row, const std::vector<std::string>& kinds,
                              std::string& stored) {
  // Set before the write, so it holds the JSON text even when the update fails.
  stored = model::JsonStrArr(kinds).Value();
  if (orm::Error e = dao::GetMainNotifySchemeDataDao().UpdateByMap(row.ID, {{"user_type_arr", orm::Value(stored)}}))
    return AdminStoreFailed("dao.GetMainNotifySchemeDataDao().UpdateByMap", e);
  return {};
}

Error NotifyTemplates(std::uint64_t scheme_id, std::vector<model::MainNotifySchemeDataTpl>& out) {
  if (orm::Error e = dao::GetMainNotifySchemeDataTplDao().GetsByNotifyDataId(scheme_id, out)) return ShownFailure(e);
  return {};
}

Error ChangeNotifyTemplate(const model::MainNotifySchemeDataTpl& row, const std::string& subject,
                           const std::string& body) {
  // The column check reads its values from a record, so the new texts go into a copy; the caller's
  // row stays unchanged and nothing is stored until both texts pass.
  model::MainNotifySchemeDataTpl changed = row;
  changed.Subject = subject;
  changed.Body = body;
  if (Error e = CheckColumnsFit(model::MainNotifySchemeDataTpl::Meta(), &changed, {"subject", "body"})) return e;
  // The prefix tells the administrator which of the two texts was refused.
  if (Error e = CheckNotifyTemplate(subject)) return std::move(e).Prefixed("subject: ");
  if (Error e = CheckNotifyTemplate(body)) return std::move(e).Prefixed("body: ");
  if (orm::Error e = dao::GetMainNotifySchemeDataTplDao().UpdateByMap(
          row.ID, {{"subject", orm::Value(subject)}, {"body", orm::Value(body)}}))
    return AdminStoreFailed("dao.GetMainNotifySchemeDataTplDao().UpdateByMap", e);
  return {};
}

Error SendTestMail(const std::string& addresses, std::string& outcome) {
  outcome.clear();
  // Taken once, so that subject and body name the same moment.
  const std::int64_t now = utils::GetUnixTime();
  const std::string subject =
      "[" + StoredSetting("title") + "] Mail Test - " + utils::GetFormatDateTime(now, Setting("datetime_format"));
  const std::string body = "mail Connection test " + utils::RandString(12) + " " + utils::GetFormatDateTime(now, "YmdHis");
  model::MainMailQueue row = ReadyQueueRow(subject, addresses);
  // The mail is sent even when its row could not be inserted, because the purpose of the call is
  // to try the connection.
  const orm::Error queued = dao::GetMainMailQueueDao().Insert(row);
  const Error sent = SendMail(addresses, subject, body);
  // Without an inserted row there is nothing to finish, so the insert's error stands in for the
  // finishing one. A failed send takes precedence over both below.
  const Error finished = queued ? Error(queued) : FinishQueueRow(row, sent);
  if (sent) return Error::Key("ServerError").Detail(sent.message());
  outcome = finished ? finished.message() : "success";
  return {};
}

Error QueueFreeMail(const std::vector<std::string>& addresses, const std::string& subject, const std::string& content,
                    std::vector<model::MainMailQueue>& queued) {
  queued.clear();
  const std::string title = StoredSetting("title");
  // With the title "Desk" the subject "Hello" becomes "[Desk]Hello"; without a title it stays
  // "Hello".
  const std::string full_subject = title.empty() ? subject : "[" + title + "]" + subject;
  // Grows in step with the queued rows, so to[i] is the address of row i; the sending task relies
  // on that pairing. Skipping an empty address must therefore skip both.
  std::vector<std::string> to;
  for (const std::string& address : addresses) {
    if (address.empty()) continue;
    to.push_back(address);
    queued.push_back(ReadyQueueRow(full_subject, address));
  }
  if (queued.empty()) return Error::Key("ParamError").Detail("email_arr holds no address");
  orm::Error e = dao::WriteTransaction({dao::GetTableNameByStruct<model::MainMailQueue>()},
                                       [&](orm::Session& s) -> orm::Error { return s.Insert(queued); });
  if (e) {
    queued.clear();
    return AdminStoreFailed("dao.GetMainMailQueueDao().Insert", e);
  }
  for (auto& row : queued) row = FormatQueuedMail(std::move(row));
  // One task sends them in turn: a long list never opens a connection per
  // address at once, and each mail's outcome is its own.
  StartMailTask([rows = queued, to = std::move(to), subject = full_subject, content]() {
    for (std::size_t i = 0; i < rows.size(); ++i) FinishQueueRow(rows[i], SendMail(to[i], subject, content));
  });
  return {};
}

model::MainMailQueue FormatQueuedMail(model::MainMailQueue row) {
  row.CreatedAtText = utils::GetFormatDateTime(row.CreatedAt, Setting("datetime_format"));
  return row;
}

Error MailQueuePage(const model::request::MailQueueQuery& query, response::MailQueuesResponse& out) {
  out = {};
  MailQueues page;
  if (Error e = GetQueues(query.Page, query.PageSize, query.Order, query.Sort, query.Status, page)) {
    // The reason goes to the log alone; the caller gets the bare key.
    GlobalLogger->Error("service.GetQueues err:" + e.message(), {{"filter", query.Status}});
    return Error::Key("ServerError");
  }
  out.List = std::move(page.list);
  out.Total = page.total;
  out.Page = query.Page;
  // Reports the capped size, the one a client must use to work out the number of pages, and not
  // the size asked for.
  out.PerPage = paginator::CappedPageSize(query.PageSize);
  return {};
}

Error ClearMailQueue() {
  if (orm::Error e = dao::GetMainMailQueueDao().Truncate()) return ShownFailure(e);
  return {};
}

Error ClearFailedMails() {
  if (orm::Error e = dao::GetMainMailQueueDao().ClearError()) return ShownFailure(e);
  return {};
}

Error DeleteQueuedMail(std::uint64_t id) {
  if (orm::Error e = dao::GetMainMailQueueDao().Delete(id)) return ShownFailure(e);
  return {};
}

}  // namespace morvane::service
