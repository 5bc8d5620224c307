/*
 * Builds the server's outgoing mails, sends them and keeps their queue rows. Each send goes
 * through SendMail, which reads the mail settings from the table and adds the process-wide SMTP
 * options, the one state shared here, guarded by a mutex. A queued mail gets its "ready" row
 * before sending and its outcome afterwards, matched by id and sequence text. The account mails
 * settle the language first, because it selects a folder on disk, then render their template and
 * call SendMail directly. An Error tests true when it holds a failure, so `if (sent)` is the
 * failure branch.
 */
#include "service/mail/mail_queue.hpp"

#include <boost/json/value.hpp>

#include <cctype>
#include <mutex>

#include "dao/system_dao.hpp"
#include "dao/setting.hpp"
#include "model/paginator/paginator.hpp"
#include "global/logger.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/digest.hpp"
#include "utils/files.hpp"
#include "utils/mail.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"
#include "utils/url.hpp"

namespace morvane::service {

namespace {

// Guards the object returned by Options(); hold it for every access, as the reference itself
// carries no protection.
std::mutex options_mu;
utils::SmtpOptions& Options() {
  static utils::SmtpOptions options;
  return options;
}

// The longest prefix of at most `limit` characters (UTF-8 code points).
std::string CutText(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The limit is tested at
    // a character's first byte, so a cut never splits one: "aéb" with limit 2 stops at byte 3 and
    // keeps "aé" whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

// Column widths of main_mail_queue.
constexpr std::size_t kTitleWidth = 100;
constexpr std::size_t kAddressWidth = 200;
constexpr std::size_t kErrorWidth = 500;

// Gives an "error" row a reason even when the failure carries no message.
std::string FailureText(const Error& e) { return e.message().empty() ? std::string("send failed") : e.message(); }

// The parts are joined unchecked: `lang` must already have passed MailTemplateLanguage, and
// ProgramDir() has to end with a separator.
std::string MailTplPath(const std::string& lang, std::string_view file) {
  return utils::ProgramDir() + "resource/lang/" + lang + "/mail_tpl/" + std::string(file);
}

}  // namespace

Error RenderAccountMail(const std::string& lang, std::string_view file, const boost::json::object& values,
                        std::string& body) {
  const std::string path = MailTplPath(lang, file);
  auto [text, err] = utils::GetFileContent(path);
  // The answer names the file below the program folder, never the server's own path.
  const std::string shown = "resource/lang/" + lang + "/mail_tpl/" + std::string(file);
  if (err) return Error::Text(utils::Translate2("LoadMailTplErr", lang) + ":" + shown);
  // Rendering reports a bad template by throwing; here that becomes an Error, and `body` keeps its
  // previous content because the assignment is never reached.
  try {
    body = utils::RenderTemplate(text, values);
  } catch (const std::exception& e) {
    return Error(std::string("mail template ") + shown + ": " + e.what());
  }
  return {};
}

namespace {

// A title that cannot be read becomes empty instead of stopping the mail.
std::string SiteTitle() {
  std::string title;
  if (FetchSettingValue("title", title)) title.clear();
  return title;
}

std::string AccountUrl(std::string_view page, std::string_view email, std::string_view code) {
  return utils::GetRootUrl() + "/passport/" + std::string(page) + "?email=" + QueryEscape(email) +
         "&verify_code=" + QueryEscape(code);
}

}  // namespace

// `out` loses its old entries first and takes whatever was read even on an error, so check the
// result before using it.
Error ReadMailSettings(utils::MailSettings& out) {
  out.clear();
  dao::SettingMap map;
  orm::Error e = dao::GetMainSettingDao().GetsByModule("mail", map);
  for (auto& [k, v] : map) out[k] = v;
  return e;
}

void SetSmtpOptions(utils::SmtpOptions options) {
  std::lock_guard lock(options_mu);
  Options() = std::move(options);
}

// Returns a copy, so the lock is not held while a mail is being sent.
utils::SmtpOptions GetSmtpOptions() {
  std::lock_guard lock(options_mu);
  return Options();
}

// Settings are read for each mail, so a changed setting applies from the next one; if reading
// fails, nothing is sent.
Error SendMail(std::string_view to, std::string_view subject, std::string_view body) {
  utils::MailSettings settings;
  if (Error e = ReadMailSettings(settings)) return e;
  return utils::EmailBySettings(to, subject, body, settings, GetSmtpOptions());
}

void LogQueueAttempt(const std::string& seq, std::string_view subject, std::string_view address, const Error& sent) {
  model::MainMailQueue row;
  row.Seq = seq;
  row.Title = CutText(subject, kTitleWidth);
  row.Address = CutText(address, kAddressWidth);
  row.Status = std::string(sent ? kMailError : kMailSuccess);
  if (sent) row.Error = CutText(FailureText(sent), kErrorWidth);
  dao::GetMainMailQueueDao().Insert(row);
}

// Only builds the row. It must be inserted before FinishQueueRow can find it by ID and Seq.
model::MainMailQueue ReadyQueueRow(std::string_view subject, std::string_view address) {
  model::MainMailQueue row;
  row.Seq = utils::RandString(32);
  row.Title = CutText(subject, kTitleWidth);
  row.Address = CutText(address, kAddressWidth);
  row.Status = std::string(kMailReady);
  return row;
}

Error FinishQueueRow(const model::MainMailQueue& row, const Error& sent) {
  // The error column is included only for a failure; a success leaves it untouched.
  orm::Map values{{"status", std::string(sent ? kMailError : kMailSuccess)}};
  if (sent) values["error"] = CutText(FailureText(sent), kErrorWidth);
  if (orm::Error e = dao::GetMainMailQueueDao().UpdateBySeq(row.ID, row.Seq, values)) {
    GlobalLogger->Error("main_mail_queue update failed", {{"err", e.message()}, {"id", row.ID}});
    return e;
  }
  return {};
}

Error SendWithQueueLog(std::string_view recipients, std::string_view subject, std::string_view body) {
  model::MainMailQueue row = ReadyQueueRow(subject, recipients);
  // A failed insert does not hold back the mail; there is then no row to finish. If the process
  // stops during sending, the row stays "ready".
  orm::Error queued = dao::GetMainMailQueueDao().Insert(row);
  Error sent = SendMail(recipients, subject, body);
  if (!queued) FinishQueueRow(row, sent);
  return sent;
}

Error GetQueues(std::int64_t page, std::int64_t page_size, const std::string& order, const std::string& sort,
                const std::string& status, MailQueues& out) {
  out = {};
  // The size must be settled before the offset, which is computed from it. Zero and negative sizes
  // become 50, others go through the paginator's cap.
  page_size = page_size <= 0 ? 50 : paginator::CappedPageSize(page_size);
  const std::int64_t offset = paginator::PageOffset(page, page_size);
  model::MainMailQueue filter;
  filter.Status = status;
  const auto queue = dao::GetMainMailQueueDao();
  orm::Error e = queue.GetsByFilter(page_size, offset, sort, order, filter, out.list);
  const std::string format = Setting("datetime_format");
  for (auto& row : out.list) row.CreatedAtText = utils::GetFormatDateTime(row.CreatedAt, format);
  // Counts with the same filter but no page bounds, so the total covers all pages.
  out.total = queue.GetCountByFilter(filter);
  return e;
}

bool IsInstalledMailLanguage(std::string_view lang) {
  // "en", "zh_cn": two or three letters, optionally "_" and two to four more.
  std::size_t i = 0;
  // Consumes a run of lowercase letters from the shared position `i` and checks its length.
  // "zh_cn" takes 2, skips "_", takes 2 and ends at 5, the full size; "en_" fails because its
  // second run is empty.
  auto letters = [&](std::size_t min, std::size_t max) {
    std::size_t n = 0;
    while (i < lang.size() && lang[i] >= 'a' && lang[i] <= 'z') ++i, ++n;
    return n >= min && n <= max;
  };
  if (!letters(2, 3)) return false;
  if (i < lang.size()) {
    if (lang[i] != '_') return false;
    ++i;
    if (!letters(2, 4) || i != lang.size()) return false;
  }
  // Reached only by text made of lowercase letters and one optional "_", so no slash or dot gets
  // into the path.
  return utils::FileExist(utils::ProgramDir() + "resource/lang/" + std::string(lang) + "/mail_tpl");
}

// The configured language passes the same check as the requested one; the final "en" is returned
// unchecked.
std::string MailTemplateLanguage(std::string_view lang) {
  if (IsInstalledMailLanguage(lang)) return std::string(lang);
  const std::string configured = Setting("language");
  if (IsInstalledMailLanguage(configured)) return configured;
  return "en";
}

std::string QueryEscape(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up valid for isalnum and as table indexes: "é" (C3 A9)
  // becomes "%C3%A9".
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Error InnerSendFindPasswordEmail(std::string_view lang, std::string_view code, const model::User& user) {
  // One settled language serves both template and subject, so they cannot differ.
  const std::string language = MailTemplateLanguage(lang);
  boost::json::object values{{"site_name", SiteTitle()},
                             {"email", user.Email},
                             {"name", user.DisplayName},
                             {"verifyCode", code},
                             {"url", AccountUrl("reset/password", user.Email, code)}};
  std::string body;
  if (Error e = RenderAccountMail(language, "reset_password.html", values, body)) return e;
  return SendMail(user.Email, utils::Translate2("RecoverPasswordEmailNotify", language), body);
}

Error SendVCodeEmail(std::string_view lang, std::string_view address, std::string_view code) {
  const std::string language = MailTemplateLanguage(lang);
  // Read once and used in both body and subject.
  const std::string site = SiteTitle();
  boost::json::object values{{"site_name", site}, {"email", address}, {"vcode", code}};
  std::string body;
  if (Error e = RenderAccountMail(language, "email_vcode.html", values, body)) return e;
  return SendMail(address, site + " " + utils::Translate2("RegisterEmailNotify", language), body);
}

Error InnerSendActiveEmail(std::string_view lang, std::string_view code, const model::User& user) {
  const std::string language = MailTemplateLanguage(lang);
  const std::string site = SiteTitle();
  // The display name is given under two keys, so the template can use either.
  boost::json::object values{{"site_name", site},
                             {"email", user.Email},
                             {"name", user.DisplayName},
                             {"display_name", user.DisplayName},
                             {"verifyCode", code},
                             {"url", AccountUrl("active_email", user.Email, code)}};
  std::string body;
  if (Error e = RenderAccountMail(language, "active_email.html", values, body)) return e;
  return SendMail(user.Email, site + " " + utils::Translate2("ActiveUserNotify", language), body);
}

}  // namespace morvane::service
