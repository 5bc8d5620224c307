#pragma once

// Outgoing mail of the server: the mail settings as the table holds them, the
// mail queue (one row per attempt, never "success" unless the server accepted
// the mail), single mails of the administration area, the three account mails
// of the sign-in pages, and the queue's listing.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/system.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"
#include "utils/mail.hpp"

namespace morvane::service {

inline constexpr std::string_view kMailReady = "ready";
inline constexpr std::string_view kMailSuccess = "success";
inline constexpr std::string_view kMailError = "error";

// The settings of the module "mail", read from the table now.
Error ReadMailSettings(utils::MailSettings& out);

// Connection options of every mail the server sends (tests shorten the
// time-out and trust their own certificate).
void SetSmtpOptions(utils::SmtpOptions options);
utils::SmtpOptions GetSmtpOptions();

// Sends with the current mail settings.
Error SendMail(std::string_view to, std::string_view subject, std::string_view body);

// Writes one queue row of a finished attempt: "success", or "error" with the
// failure's text. Texts longer than their columns are cut, so that the row is
// written whatever the subject or the failure says.
void LogQueueAttempt(const std::string& seq, std::string_view subject, std::string_view address, const Error& sent);

// The queue row of a mail about to be sent: "ready", with a sequence text of
// its own (32 capital letters) and the subject and address cut to their columns.
model::MainMailQueue ReadyQueueRow(std::string_view subject, std::string_view address);
// Sets the row (inserted, with its id) to "success", or to "error" with the
// failure's text. A row cleared from the queue meanwhile is left alone, even
// when its id was given to another mail.
Error FinishQueueRow(const model::MainMailQueue& row, const Error& sent);

// A single mail with its queue row: written "ready" before sending, then set
// to "success" or "error" with the failure's text. Returns the sending error.
Error SendWithQueueLog(std::string_view recipients, std::string_view subject, std::string_view body);

// A page of the queue: `status` when not empty; `page_size` 0 means 50;
// ordered by the column `sort` (else id) in the direction `order` (else asc).
struct MailQueues {
  std::vector<model::MainMailQueue> list;
  std::int64_t total = 0;
};
Error GetQueues(std::int64_t page, std::int64_t page_size, const std::string& order, const std::string& sort,
                const std::string& status, MailQueues& out);

// The language whose "mail_tpl" folder serves a mail: the given code when it
// is an installed language, else the setting "language" when that is one,
// else "en". Request text never reaches a path any other way.
std::string MailTemplateLanguage(std::string_view lang);
// Whether the code has the form of a language code ("en", "zh_cn") and an
// installed "resource/lang/<code>/mail_tpl" folder.
bool IsInstalledMailLanguage(std::string_view lang);

// Percent-encoding of a query value (everything outside the unreserved set).
std::string QueryEscape(std::string_view value);

// The template file of the language's "mail_tpl" folder rendered with the
// values, each HTML-escaped; a file that cannot be read fails with the
// translated "LoadMailTplErr", ":" and its path. `lang` must be one that
// MailTemplateLanguage gave.
Error RenderAccountMail(const std::string& lang, std::string_view file, const boost::json::object& values,
                        std::string& body);

// The account mails, each from its template file in the language's
// "mail_tpl" folder, placeholder values HTML-escaped and URL values encoded.
// No queue row is written.
Error InnerSendFindPasswordEmail(std::string_view lang, std::string_view code, const model::User& user);
Error SendVCodeEmail(std::string_view lang, std::string_view address, std::string_view code);
Error InnerSendActiveEmail(std::string_view lang, std::string_view code, const model::User& user);

}  // namespace morvane::service
