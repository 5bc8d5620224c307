/*
 * Turns an issue event into mails, or into files in test mode, and runs the background tasks that
 * send mail. NotifyIssueUpdated picks the event from what changed; IssueNotify then looks up the
 * project's option, the scheme row and the template, and ProcessNotifyEmail finds the recipients,
 * renders and delivers. Templates are translated to mustache and rendered over JSON data that
 * carries an extra truth member beside each value. Sending runs on detached threads whose number
 * is kept under one mutex, so WaitNotifySends can wait for them; their failures reach the log and
 * the mail queue, not the caller.
 */
#include "service/mail/mail_notify.hpp"

#include <boost/json/value_from.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "dao/issue_side.hpp"
#include "dao/member_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/system_dao.hpp"
#include "dao/user.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/startup.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "records/user.hpp"
#include "service/activity/activity.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/mail/mail_queue.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/digest.hpp"
#include "utils/files.hpp"
#include "utils/mail.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"

namespace morvane::service {

namespace {

// Atomic because SetNotifyDelivery may change it while other threads are notifying.
std::atomic<NotifyDelivery> delivery{NotifyDelivery::kByMode};

// Sending tasks in flight.
std::mutex sends_mu;
std::condition_variable sends_cv;
// Guarded by sends_mu. It is raised before a task starts and lowered when the task ends, so zero
// means that no mail task is left.
int sends_running = 0;

// An explicit choice wins; kByMode leaves the switch and writes files in test mode only.
bool WritesFiles() {
  switch (delivery.load()) {
    case NotifyDelivery::kMail:
      return false;
    case NotifyDelivery::kFile:
      return true;
    case NotifyDelivery::kByMode:
      break;
  }
  return IsTestMode();
}

// ---- the template language

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// ".IssueNo" → "IssueNo", "." → "."; empty when it is not a field reference.
std::string FieldRef(std::string_view text) {
  if (text == ".") return ".";
  if (text.size() < 2 || text[0] != '.') return {};
  for (char c : text.substr(1))
    if (!IsNameChar(c)) return {};
  // Refuses empty path parts: ".Issue.Title" gives "Issue.Title", while ".Issue." and
  // ".Issue..Title" give nothing.
  if (text.back() == '.' || text.find("..") != std::string_view::npos) return {};
  return std::string(text.substr(1));
}

// Beside every member "X" of the template data stands "?X", whether the value
// counts as true in a condition: not false, zero, null or empty.
constexpr const char* kTruthPrefix = "?";

// Decides by the kind of the value, so the text "0" is true while the number 0 is false.
bool Truthy(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return false;
    case boost::json::kind::bool_:
      return v.get_bool();
    case boost::json::kind::int64:
      return v.get_int64() != 0;
    case boost::json::kind::uint64:
      return v.get_uint64() != 0;
    case boost::json::kind::double_:
      return v.get_double() != 0;
    case boost::json::kind::string:
      return !v.get_string().empty();
    case boost::json::kind::array:
      return !v.get_array().empty();
    case boost::json::kind::object:
      return !v.get_object().empty();
  }
  return false;
}

void AddTruth(boost::json::value& v) {
  if (v.is_array()) {
    for (auto& item : v.as_array()) AddTruth(item);
    return;
  }
  if (!v.is_object()) return;
  auto& obj = v.as_object();
  // Collected first and added after the loop, because inserting into the object while walking it
  // could invalidate the iterators. An empty object gains no members, so it still counts as false
  // after the recursion.
  std::vector<std::pair<std::string, bool>> truths;
  for (auto& [k, item] : obj) {
    AddTruth(item);
    truths.emplace_back(kTruthPrefix + std::string(k), Truthy(item));
  }
  for (auto& [k, t] : truths) obj[k] = t;
}

// The notification template as a mustache template in which every tag is one
// we made: values are always written with the escaping form.
std::string ToMustache(std::string_view text) {
  // Works in one pass, copying plain text and replacing each action. For example "{{if
  // .Title}}{{.Title}}{{else}}-{{end}}" becomes
  // "{{#?Title}}{{Title}}{{/?Title}}{{^?Title}}-{{/?Title}}". It throws on whatever it cannot
  // translate, so callers need a try block.
  std::string out;
  // The names of the sections still open, innermost last; "else" and "end" carry no name of their
  // own and take it from here.
  std::vector<std::string> open;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = text.find("{{", pos);
    if (start == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, start - pos));
    std::size_t end = text.find("}}", start + 2);
    if (end == std::string_view::npos) throw std::runtime_error("unclosed action");
    std::string_view inner = text.substr(start + 2, end - start - 2);
    // "{{- x -}}" trims the blanks beside it; the marks themselves are dropped.
    if (!inner.empty() && inner.front() == '-') inner.remove_prefix(1);
    if (!inner.empty() && inner.back() == '-') inner.remove_suffix(1);
    const std::string action = Trim(inner);
    pos = end + 2;
    if (action.size() >= 4 && action.compare(0, 2, "/*") == 0 && action.compare(action.size() - 2, 2, "*/") == 0) {
      continue;
    }
    std::string name;
    if (!(name = FieldRef(action)).empty()) {
      out += "{{" + name + "}}";
    } else if ((action.rfind("range ", 0) == 0 || action.rfind("if ", 0) == 0) &&
               !(name = FieldRef(Trim(action.substr(action.find(' ') + 1)))).empty() && name != ".") {
      // "if" tests the truth member beside the value (see AddTruth); "range"
      // repeats over the list itself.
      if (action[0] == 'i') {
        // The mark belongs to the last part of the path, where AddTruth put the member:
        // "Issue.Title" becomes "Issue.?Title", and "Title" becomes "?Title".
        const std::size_t dot = name.rfind('.');
        name.insert(dot == std::string::npos ? 0 : dot + 1, kTruthPrefix);
      }
      open.push_back(name);
      out += "{{#" + name + "}}";
    } else if (action == "else") {
      if (open.empty()) throw std::runtime_error("unexpected {{else}}");
      // Closes the section and opens its inverse under the same name. The name stays on the stack
      // because the coming "end" has to close the inverse.
      out += "{{/" + open.back() + "}}{{^" + open.back() + "}}";
    } else if (action == "end") {
      if (open.empty()) throw std::runtime_error("unexpected {{end}}");
      out += "{{/" + open.back() + "}}";
      open.pop_back();
    } else {
      // Raw mustache forms end here as well: "{{&x}}" and "{{{x}}}" match no action above, so a
      // template cannot ask for unescaped output.
      throw std::runtime_error("unsupported action {{" + action + "}}");
    }
  }
  // A section left open is reported here with its name, before the text gets to the mustache
  // renderer.
  if (!open.empty()) throw std::runtime_error("unclosed {{range}} or {{if}} of " + open.back());
  return out;
}

// A record's JSON object with its members named by field name.
template <class T>
boost::json::object ByFieldName(const T& record) {
  // Templates name members as the record's fields are named, while the encoder uses the JSON
  // names, so the object is rebuilt through the record's field table. Only the top level is
  // renamed; nested records need a call of their own. A field without a JSON name, or absent from
  // the encoded object, is left out.
  boost::json::value v = boost::json::value_from(record);
  boost::json::object out;
  if (!v.is_object()) return out;
  for (const auto& f : T::Meta().fields) {
    if (f.json.empty()) continue;
    if (const auto* item = v.as_object().if_contains(f.json)) out[f.name] = *item;
  }
  return out;
}

boost::json::value BeforeAfterData(const std::optional<std::vector<response::ActivityDetailBeforeAfter>>& list) {
  // A missing list stays null, so an "if" or "range" over it writes nothing.
  if (!list) return nullptr;
  boost::json::array out;
  for (const auto& e : *list) out.push_back(ByFieldName(e));
  return out;
}

boost::json::value TemplateData(const response::IssueNotify& data) {
  boost::json::object out = ByFieldName(data);
  // The nested lists are converted one by one, replacing what the record's encoding gave, because
  // ByFieldName does not reach into them.
  if (data.FieldsUpdate) {
    boost::json::array fields;
    for (const auto& d : *data.FieldsUpdate) {
      boost::json::object o = ByFieldName(d);
      o["Before"] = BeforeAfterData(d.Before);
      o["After"] = BeforeAfterData(d.After);
      fields.push_back(std::move(o));
    }
    out["FieldsUpdate"] = std::move(fields);
  } else {
    out["FieldsUpdate"] = nullptr;
  }
  boost::json::value v = std::move(out);
  // Must come last: members added after this would have no truth member, and an "if" on them could
  // not be answered.
  AddTruth(v);
  return v;
}

// ---- sending

void SendEach(std::vector<std::string> recipients, std::string subject, std::string body,
              model::MainNotifySchemeDataTpl tpl, std::string data_json) {
  utils::MailSettings settings;
  // Read once for the whole task. When the read fails, its error becomes the outcome of each
  // address, so the queue still gets an entry for every mail that was not sent.
  Error read = ReadMailSettings(settings);
  const utils::SmtpOptions options = GetSmtpOptions();
  for (const auto& address : recipients) {
    const std::string seq = utils::RandString(32);
    Error sent = read ? read : Error(utils::EmailBySettings(address, subject, body, settings, options));
    if (sent) {
      GlobalLogger->Error("utils.EmailBySettings Error" + sent.message(),
                          {{"address", address}, Field::Json("tpl", orm::json::Encode(tpl)), Field::Json("data", data_json)});
    }
    // Logged on success and on failure alike, and the loop goes on: one refused address does not
    // stop the others.
    LogQueueAttempt(seq, subject, address, sent);
  }
}

}  // namespace

void StartMailTask(std::function<void()> send) {
  {
    // Counted here and not inside the task, so a WaitNotifySends called right after this function
    // cannot see zero before the thread has begun.
    std::lock_guard lock(sends_mu);
    ++sends_running;
  }
  auto task = [send = std::move(send)]() mutable {
    // An exception leaving a detached thread would end the whole program, so both handlers turn it
    // into a log entry; the count below is lowered in either case.
    try {
      send();
    } catch (const std::exception& e) {
      GlobalLogger->Error(std::string("notification sending task failed: ") + e.what());
    } catch (...) {
      GlobalLogger->Error("notification sending task failed");
    }
    std::lock_guard lock(sends_mu);
    --sends_running;
    sends_cv.notify_all();
  };
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: send on this one rather than lose the mails.
    GlobalLogger->Error(std::string("notification sending task not started: ") + e.what());
    task();
  }
}

namespace {

void StartSendingTask(std::vector<std::string> recipients, std::string subject, std::string body,
                      model::MainNotifySchemeDataTpl tpl, std::string data_json) {
  // The task owns copies of the texts, because the caller's are gone by the time the thread uses
  // them; being mutable, it can move them on to SendEach.
  StartMailTask([=]() mutable {
    SendEach(std::move(recipients), std::move(subject), std::move(body), std::move(tpl), std::move(data_json));
  });
}

std::string JoinTexts(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

void StartMailing(std::vector<OutgoingMail> mails) {
  if (mails.empty()) return;
  StartMailTask([mails = std::move(mails)] {
    utils::MailSettings settings;
    Error read = ReadMailSettings(settings);
    const utils::SmtpOptions options = GetSmtpOptions();
    for (const OutgoingMail& mail : mails) {
      // Unread settings count as a failed send, so the first mail is logged with that error and
      // the task ends.
      Error sent = read ? read : Error(utils::EmailBySettings(mail.address, mail.subject, mail.body, settings, options));
      LogQueueAttempt(utils::RandString(32), mail.subject, mail.address, sent);
      if (sent) {
        // The later addresses get no mail: their invitations stay written.
        GlobalLogger->Error("Send email error, utils.EmailBySettings:", {{"error", sent.message()}});
        return;
      }
    }
  });
}

void SetNotifyDelivery(NotifyDelivery d) { delivery.store(d); }

void WaitNotifySends() {
  std::unique_lock lock(sends_mu);
  // Tasks started during the wait are waited for too. Never call this from inside a mail task: its
  // own count is still up, so the wait would not end.
  sends_cv.wait(lock, [] { return sends_running == 0; });
}

// "IssueStatusUpdate" becomes "ISSUE_STATUS_UPDATE". Each capital after the first character starts
// a new part, so "URL" would become "U_R_L".
std::string NotifyFileEventName(std::string_view event) {
  std::string out;
  for (char c : event) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '_';
      out += c;
    } else {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out;
}

std::string RenderNotifyTemplate(std::string_view text, const response::IssueNotify& data) {
  return utils::RenderTemplate(ToMustache(text), TemplateData(data));
}

Error CheckNotifyTemplate(std::string_view text) {
  try {
    // Rendering with an empty record goes through the same translation as a real mail, so an
    // unsupported or unclosed action shows up when the template is saved and not when the first
    // event fires.
    RenderNotifyTemplate(text, response::IssueNotify{});
  } catch (const std::exception& e) {
    return Error::Key("ParamError").Detail(e.what());
  }
  return {};
}

std::map<std::uint64_t, std::string> MailableMembers(std::uint64_t project_id) {
  std::map<std::uint64_t, std::string> out;
  // Without a project or a database there is nobody to mail; the empty map is the answer to a
  // failed read as well.
  if (project_id == 0 || !GlobalDB) return out;
  const std::vector<std::uint64_t> members = dao::GetProjectUserRoleDao().GetUserIdArrByProjectID(project_id);
  if (members.empty()) return out;
  std::vector<model::User> rows;
  if (orm::Error e = dao::GetUserMainDao().GetBatchFromID(members, rows)) {
    GlobalLogger->Error("the recipients of a mail could not be read: " + e.message(), {{"project_id", project_id}});
    return out;
  }
  for (const auto& u : rows) {
    // Only users with status 1 and a verified, non-empty address are kept.
    if (u.Status == 1 && !u.Email.empty() && u.EmailVerified == 1) out.emplace(u.ID, u.Email);
  }
  return out;
}

std::vector<std::string> GetNotifyToEmailsByIssueAndUserTypeArr(const std::vector<std::string>& kinds,
                                                                const model::Issue& issue) {
  // As a set, so a kind listed twice in the scheme adds its people once.
  const std::set<std::string> wanted(kinds.begin(), kinds.end());
  const std::map<std::uint64_t, std::string> mailable = MailableMembers(static_cast<std::uint64_t>(issue.ProjectId));
  std::vector<std::string> out;
  // Drops an id without a mailable address silently. The map holds members of the project alone,
  // so an assignee who is no longer a member gets no mail.
  auto add = [&](std::uint64_t id) {
    if (auto it = mailable.find(id); it != mailable.end()) out.push_back(it->second);
  };
  const std::string issue_json = orm::json::Encode(issue);
  if (wanted.count("assigner")) add(static_cast<std::uint64_t>(issue.AssigneeId));
  if (wanted.count("reporter")) add(static_cast<std::uint64_t>(issue.ReporterId));
  // The users of an issue's side rows; a failed read adds nobody.
  auto add_rows = [&](const char* kind, auto rows, orm::Error e) {
    if (e) {
      GlobalLogger->Error(std::string("GetNotifyToEmails ") + kind + " read failed: " + e.message(),
                          {Field::Json("issue", issue_json)});
      return;
    }
    for (const auto& r : rows) add(r.UserID);
  };
  if (wanted.count("follower")) {
    std::vector<model::IssueFollow> rows;
    orm::Error e = dao::GetIssueFollowDao().GetsByIssueID(issue.ID, rows);
    add_rows("follower", std::move(rows), e);
  }
  if (wanted.count("assistants")) {
    std::vector<model::IssueAssistant> rows;
    orm::Error e = dao::GetIssueAssistantDao().GetsByIssueId(issue.ID, rows);
    add_rows("assistants", std::move(rows), e);
  }
  if (wanted.count("project_members")) {
    std::vector<model::ProjectUserRole> rows;
    dao::GetProjectUserRoleDao().GetsByProjectID(static_cast<std::uint64_t>(issue.ProjectId), rows);
    // A member may have several role rows in the project; the set lets each user through once.
    std::set<std::uint64_t> seen;
    for (const auto& r : rows)
      if (seen.insert(r.UserID).second) add(r.UserID);
  }
  return out;
}

Error ProcessNotifyEmail(const model::MainNotifySchemeData& scheme, const model::MainNotifySchemeDataTpl& tpl,
                         const model::Issue& issue, const response::IssueNotify& data) {
  std::vector<std::string> kinds(scheme.UserTypeArr.begin(), scheme.UserTypeArr.end());
  std::vector<std::string> to = GetNotifyToEmailsByIssueAndUserTypeArr(kinds, issue);
  const std::string data_json = orm::json::Encode(data);
  // Nobody to mail (no verified address among the recipients) is the common
  // case of a new issue, not a failure: nothing is sent and nothing logged.
  if (to.empty()) return Error(std::string(kNobodyToMail));
  std::string subject, body;
  try {
    subject = RenderNotifyTemplate(tpl.Subject, data);
  } catch (const std::exception& e) {
    GlobalLogger->Error(std::string("subjectTpl template Execute Error") + e.what(),
                        {{"tpl", tpl.Subject}, Field::Json("data", data_json)});
    return Error(e.what());
  }
  try {
    body = RenderNotifyTemplate(tpl.Body, data);
  } catch (const std::exception& e) {
    GlobalLogger->Error(std::string("bodyTpl template Execute Error") + e.what(),
                        {{"tpl", tpl.Body}, Field::Json("data", data_json)});
    return Error(e.what());
  }
  // Tested after rendering, since a template that is not empty can still render to nothing, for
  // instance when it holds a single "if" that is false.
  if (subject.empty()) {
    GlobalLogger->Error("subject empty ", {Field::Json("tpl", orm::json::Encode(tpl))});
    return Error("subject empty");
  }
  if (!WritesFiles()) {
    // Success here means that the task was handed over. Whether a mail went out shows in the queue
    // and the log.
    StartSendingTask(std::move(to), std::move(subject), std::move(body), tpl, data_json);
    return {};
  }
  // The template row's language names a folder: only an installed one.
  if (!IsInstalledMailLanguage(tpl.Lang)) {
    GlobalLogger->Error("utils.WriteFile Error: not an installed language", {{"lang", tpl.Lang}});
    return Error("not an installed language: " + tpl.Lang);
  }
  const std::string path = utils::ProgramDir() + "resource/lang/" + tpl.Lang + "/mail_tpl/" +
                           NotifyFileEventName(scheme.Event) + "_test.html";
  // The file starts with the time, the recipients and the subject, each on a line of its own
  // behind "#", and then holds the body.
  const std::string text = "#" + utils::GetFormatDateTime(utils::GetUnixTime(), Setting("datetime_format")) + "\n#" +
                           JoinTexts(to, ",") + "\n#" + subject + "\n#" + body + "\n";
  if (utils::Error e = utils::WriteFile(path, text)) {
    GlobalLogger->Error("utils.WriteFile Error" + e.message(), {{"path", path}, {"text", text}});
    return e;
  }
  return {};
}

Error IssueNotify(const std::string& lang, const std::string& event, const IssueNotification& notification) {
  const model::Issue& issue = notification.Issue;
  model::ProjectOption option;
  if (orm::Error e = dao::GetProjectOptionDao().GetByProjectID(static_cast<std::uint64_t>(issue.ProjectId), option)) {
    GlobalLogger->Error(event + " dao.GetProjectOptionDao().GetByProjectID() Error" + e.message());
    return e;
  }
  // A project that switched notifications off is a success, not an error, and the scheme is not
  // read at all.
  if (option.IsDisablePushNotify == 1) return {};
  model::MainNotifySchemeData filter;
  filter.Event = event;
  model::MainNotifySchemeData scheme;
  if (orm::Error e = dao::GetMainNotifySchemeDataDao().GetRowByWhere(filter, scheme)) {
    GlobalLogger->Error(event + " dao.GetMainNotifySchemeDataDao().GetRowByWhere Error" + e.message());
    return e;
  }
  model::MainNotifySchemeDataTpl tpl_filter;
  // The template is found by scheme row and language together, so the scheme has to be read first.
  tpl_filter.NotifyDataID = static_cast<decltype(tpl_filter.NotifyDataID)>(scheme.ID);
  tpl_filter.Lang = lang;
  model::MainNotifySchemeDataTpl tpl;
  if (orm::Error e = dao::GetMainNotifySchemeDataTplDao().GetRowByWhere(tpl_filter, tpl)) {
    GlobalLogger->Error(event + " dao.GetMainNotifySchemeDataTplDao().GetRowByWhere Error" + e.message(),
                        {{"lang", lang}, Field::Json("scheme", orm::json::Encode(scheme))});
    return e;
  }
  if (Error e = ProcessNotifyEmail(scheme, tpl, issue, notification.Data)) {
    // The marker for no recipients is returned but not logged; a caller that treats each error as
    // a failure has to make the same comparison.
    if (e.message() != kNobodyToMail) GlobalLogger->Error(event + " MainNotifyScheme ProcessNotifyEmail Error" + e.message());
    return e;
  }
  return {};
}

std::pair<std::string, ActivityDetails> ProcessIssueFieldsUpdate(const std::string& lang, const model::Issue& before,
                                                                const model::Issue& after) {
  std::string event = "IssueUpdate";
  // One update gives one event, and the first difference in this order names it: when both status
  // and assignee change, the event is "IssueStatusUpdate". The returned changes are not narrowed
  // by that choice.
  if (before.StatusKey != after.StatusKey) {
    event = "IssueStatusUpdate";
  } else if (before.AssigneeId != after.AssigneeId) {
    event = "IssueLeaderAssign";
  } else if (before.AssistantsIdArr.items() != after.AssistantsIdArr.items()) {
    event = "IssueAssistantAssign";
  }
  ActivityDetails changes = CheckIssueFields(before, after);
  for (auto& d : changes) {
    GetBeforeAfterText(d, lang);
    d.FieldText = GetFieldText("issue", d.Field, lang);
  }
  return {event, std::move(changes)};
}

Error NotifyIssueUpdated(const std::string& lang, const model::Issue& before, const model::Issue& after,
                         response::IssueNotify data) {
  // Has to come first, because the default title below is the text of the event chosen here.
  auto [event, changes] = ProcessIssueFieldsUpdate(lang, before, after);
  data.FieldsUpdate = std::move(changes);
  if (data.AppTitle.empty()) data.AppTitle = utils::Translate2("NotifyScheme." + event, lang);
  // Recipients are worked out from the issue after the change, so a new assignee is considered and
  // the former one is not.
  return IssueNotify(lang, event, IssueNotification{after, std::move(data)});
}

}  // namespace morvane::service
