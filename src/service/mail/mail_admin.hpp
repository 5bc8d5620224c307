#pragma once

// The mail administration: the system-wide notification scheme (which event
// mails which kinds of people) and its templates per language, the test
// mail, the free mail to a list of addresses, and the mail queue, the log of
// every mail the server tried to send.

#include <cstdint>
#include <string>
#include <vector>

#include "records/request/admin.hpp"
#include "records/response/account.hpp"
#include "records/system.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// Every row of the scheme, each titled with its event in the language.
Error NotifySchemeRows(const std::string& lang, std::vector<model::MainNotifySchemeData>& out);
// Stores the recipient kinds of the row; `stored` the JSON text written.
Error ChangeNotifySchemeKinds(const model::MainNotifySchemeData& row, const std::vector<std::string>& kinds,
                              std::string& stored);
// The templates of one row of the scheme, one per language.
Error NotifyTemplates(std::uint64_t scheme_id, std::vector<model::MainNotifySchemeDataTpl>& out);
// Stores subject and body of the template: both must be templates that the
// notification mails render (every value escaped) and fit their columns,
// else "ParamError".
Error ChangeNotifyTemplate(const model::MainNotifySchemeDataTpl& row, const std::string& subject,
                           const std::string& body);

// Sends the test mail with the current settings to the addresses (one text,
// "," between them) within the call, with its queue row. A failed send is
// "ServerError" followed by the failure's text; `outcome` is "success", or
// the error of the queue row's last update when only that failed.
Error SendTestMail(const std::string& addresses, std::string& outcome);

// Queues one mail per non-empty address, "ready", in one transaction, and
// sends them on a task of their own after the call; each row ends "success"
// or "error". `queued` gets the rows as written. No address is "ParamError".
Error QueueFreeMail(const std::vector<std::string>& addresses, const std::string& subject, const std::string& content,
                    std::vector<model::MainMailQueue>& queued);

// The mail with its time text.
model::MainMailQueue FormatQueuedMail(model::MainMailQueue row);
// A page of the queue as the query names it.
Error MailQueuePage(const model::request::MailQueueQuery& query, response::MailQueuesResponse& out);
// Empties the queue (ids start again at 1).
Error ClearMailQueue();
// Deletes the mails that failed.
Error ClearFailedMails();
// Deletes one mail of the queue.
Error DeleteQueuedMail(std::uint64_t id);

}  // namespace morvane::service
