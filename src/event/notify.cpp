/*
 * Turns single-issue events into issue notifications for the mail service and answers account
 * events with a printed line or with nothing. A family maps event names to operations. Each issue
 * operation first narrows the payload with Convert, then Fill builds the data from the issue, its
 * project and the acting user, and the service's error goes back to the caller. Both families are
 * function statics, filled on first use and shared by later callers.
 */
#include "event/notify.hpp"

#include <cstdio>
#include <utility>

#include "global/logger.hpp"
#include "service/mail/mail_notify.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/plain_rows.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/files.hpp"
#include "utils/translate.hpp"
#include "utils/url.hpp"

namespace morvane::event {
namespace {

using model::Issue;
using response::IssueNotify;

std::string TimeText(std::int64_t stamp) {
  return utils::GetFormatDateTime(stamp, service::Setting("datetime_format"));
}

// The payload of the operation's kind, or the logged failure.
template <class P>
const P* Convert(const Payload& payload, const char* format_tail, utils::Error& err) {
  // The pointer refers into the payload, so it is good only as long as the payload lives. On a
  // mismatch the result is null and err carries the logged text, so callers return err at once.
  if (const P* p = payload.As<P>()) return p;
  const std::string text = std::string("can not convert ") + payload.Text() + format_tail;
  if (GlobalLogger) GlobalLogger->Error(text, {{"args", payload.Text()}});
  err = utils::Error(text);
  return nullptr;
}

// The notification data of an issue: the translated title, the acting user,
// the project and the issue's own texts.
IssueNotify Fill(const std::string& lang, const std::string& title_event, const model::User& actor,
                 const Issue& issue, bool with_link) {
  model::Project project;
  // A project that can't be read is replaced by a blank one, so a failed read doesn't stop the
  // notification.
  if (service::ReadProject(static_cast<std::uint64_t>(issue.ProjectId), project)) project = model::Project{};
  IssueNotify data;
  data.AppTitle = utils::Translate2("NotifyScheme." + title_event, lang);
  data.DisplayName = actor.DisplayName;
  data.CreateUserDisplayName = actor.DisplayName;
  data.CreateTime = TimeText(static_cast<std::int64_t>(issue.CreatedAt));
  data.ProjectTitle = project.Name;
  data.IssueNo = issue.NO;
  data.IssueTitle = issue.Summary;
  if (auto type = service::DictLookup<&response::DictMap::IssueTypes>(issue.TypeKey)) data.IssueTypeTitle = type->Name;
  if (with_link) data.IssueLink = IssueLink(project, issue.ID);
  data.Description = issue.Description;
  return data;
}

utils::Error NotifyIssueAdd(const RequestSnapshot& s, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<IssuePayload>(payload, " ", err);
  if (!p) return err;
  service::IssueNotification n{p->Issue, Fill(s.Lang, "IssueAdd", p->CurrentUser, p->Issue, true)};
  return service::IssueNotify(s.Lang, "IssueAdd", n);
}

utils::Error NotifyIssueUpdate(const RequestSnapshot& s, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<IssueUpdatePayload>(payload, "", err);
  if (!p) return err;
  // The event name isn't fixed here: the service derives it from the two states of the issue, and
  // Fill uses it to look up the translated title.
  auto [event, changes] = service::ProcessIssueFieldsUpdate(s.Lang, p->UpdatePreIssue, p->UpdatedIssue);
  IssueNotify data = Fill(s.Lang, event, p->CurrentUser, p->UpdatedIssue, true);
  data.FieldsUpdate = std::move(changes);
  // The people are those of the issue after the change, so that a new
  // assignee hears of the assignment.
  return service::NotifyIssueUpdated(s.Lang, p->UpdatePreIssue, p->UpdatedIssue, std::move(data));
}

utils::Error NotifyIssueDelete(const RequestSnapshot& s, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<IssueDeletePayload>(payload, "", err);
  if (!p) return err;
  IssueNotify data = Fill(s.Lang, "IssueDelete", p->CurrentUser, p->DeletePreIssue, false);
  // Set for deletions alone: the moment of the notification, while CreateTime remains the issue's
  // own creation time.
  data.CurrentTime = TimeText(utils::GetUnixTime());
  service::IssueNotification n{p->DeletePreIssue, std::move(data)};
  return service::IssueNotify(s.Lang, "IssueDelete", n);
}

// An operation that writes the payload as text, after a prefix when one is given.
Operation Printer(std::string prefix) {
  // The closure owns its prefix because it is called after Printer has returned. With the prefix
  // "Webhook PassportLogin" a payload text x prints as "Webhook PassportLogin x"; with an empty
  // prefix just x is printed, without a leading blank.
  return [prefix = std::move(prefix)](const RequestSnapshot&, const Payload& payload) -> utils::Error {
    utils::PrintLine(prefix.empty() ? payload.Text() : prefix + " " + payload.Text());
    return {};
  };
}

utils::Error Nothing(const RequestSnapshot&, const Payload&) { return {}; }

}  // namespace

std::string IssueLink(const model::Project& project, std::uint64_t issue_id) {
  return utils::GetBaseUrl() + "/p/" + project.OrgPath + "/" + project.Key + "/issues/detail/" +
         std::to_string(issue_id);
}

Family& NotifyFamily() {
  static Family* family = [] {
    // The initialiser runs once, so the registrations are complete before the first caller gets
    // the reference and aren't repeated later.
    static Family f("Notify");
    f.Register("IssueAdd", NotifyIssueAdd);
    f.Register("IssueUpdate", NotifyIssueUpdate);
    f.Register("IssueDelete", NotifyIssueDelete);
    f.Register("PassportLogin", Printer("Notify PassportLogin"));
    f.Register("PassportRegister", Printer(""));
    f.Register("PassportRegisterActive", Nothing);
    return &f;
  }();
  return *family;
}

Family& WebhookFamily() {
  static Family* family = [] {
    static Family f("Webhook");
    f.Register("PassportLogin", Printer("Webhook PassportLogin"));
    f.Register("PassportRegister", Printer(""));
    f.Register("PassportRegisterActive", Nothing);
    f.Register("IssueAdd", Nothing);
    return &f;
  }();
  return *family;
}

}  // namespace morvane::event
