#pragma once

// Issue e-mail notifications: the global notification scheme names, per
// event, the kinds of people to mail; its template rows give subject and body
// per language. Each notification is sent on a task of its own, one mail per
// recipient, each attempt leaving a row in the mail queue.
//
// Templates refer to the members of the notification data by name in a small
// action language: "{{.IssueNo}}", "{{range .FieldsUpdate}}...{{end}}" (inside,
// "{{.FieldText}}" and "{{range .Before}}{{.Text}}{{end}}"), "{{if .X}}...
// {{else}}...{{end}}" and comments "{{/* ... */}}". Every inserted value is
// HTML-escaped, in the subject too; any other action is refused.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/issue.hpp"
#include "records/response/common.hpp"
#include "records/response/issue.hpp"
#include "records/system.hpp"
#include "service/activity/activity_detail.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// An issue with the template data of its notification.
struct IssueNotification {
  model::Issue Issue;  // recipients and project are taken from it
  response::IssueNotify Data;
};

// Mails the people of the scheme row of `event` about the issue, with the
// template row of the language. A project whose options disable push
// notifications sends nothing.
Error IssueNotify(const std::string& lang, const std::string& event, const IssueNotification& notification);

// The notification event of an issue change and its change list with texts:
// "IssueStatusUpdate" when the status changed, else "IssueLeaderAssign" for a
// new assignee, else "IssueAssistantAssign" for other assistants, else
// "IssueUpdate".
std::pair<std::string, ActivityDetails> ProcessIssueFieldsUpdate(const std::string& lang, const model::Issue& before,
                                                                const model::Issue& after);

// The notification of an issue change: the event and change list of
// ProcessIssueFieldsUpdate, the title of that event when `data` has none, and
// the people of the issue as it is after the change (a new assignee hears of
// the assignment, not the previous one).
Error NotifyIssueUpdated(const std::string& lang, const model::Issue& before, const model::Issue& after,
                         response::IssueNotify data);

// The people who may get mail of the project's issues now, by user id with
// their address: its members (read when asked) whose account is present and
// active (status 1) and whose address is verified. A removed member, or a
// deleted or disabled account, gets no more mail of the project.
std::map<std::uint64_t, std::string> MailableMembers(std::uint64_t project_id);

// The addresses of the recipient kinds for the issue, in the order "assigner",
// "reporter", "follower", "assistants", "project_members"; only the project's
// MailableMembers count.
std::vector<std::string> GetNotifyToEmailsByIssueAndUserTypeArr(const std::vector<std::string>& kinds,
                                                                const model::Issue& issue);

// The outcome of a notification with nobody to mail, which is not logged.
inline constexpr std::string_view kNobodyToMail = "toEmails empty";

// Renders the template row for the recipients of the scheme row and starts
// the sending task (in test mode, writes the mail to a file instead); with
// nobody to mail, kNobodyToMail.
Error ProcessNotifyEmail(const model::MainNotifySchemeData& scheme, const model::MainNotifySchemeDataTpl& tpl,
                         const model::Issue& issue, const response::IssueNotify& data);

// A notification template text rendered with the data (throws
// std::runtime_error for a template that does not parse or uses an action
// outside the language above).
std::string RenderNotifyTemplate(std::string_view text, const response::IssueNotify& data);
// "ParamError" with the reason when the text is no template that
// RenderNotifyTemplate renders (checked before a template is stored).
Error CheckNotifyTemplate(std::string_view text);

// One mail of a mailing.
struct OutgoingMail {
  std::string address;
  std::string subject;
  std::string body;
};
// Mails the list in order on a sending task of its own (not waited for), each
// attempt leaving a row in the mail queue; the first failure is logged and
// ends the mailing.
void StartMailing(std::vector<OutgoingMail> mails);

// Runs the sending on a task of its own that WaitNotifySends waits for (on
// the calling thread when no thread can be started).
void StartMailTask(std::function<void()> send);

// How notifications are delivered: by the process's mode (files in test mode,
// mail otherwise), or always one of them (tests).
enum class NotifyDelivery { kByMode, kMail, kFile };
void SetNotifyDelivery(NotifyDelivery delivery);
// Waits until every sending task started so far has finished (tests, shutdown).
void WaitNotifySends();

// "IssueAdd" → "ISSUE_ADD".
std::string NotifyFileEventName(std::string_view event);

}  // namespace morvane::service
