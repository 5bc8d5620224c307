/*
 * Moves, changes or mails a list of issues in one call. A move is a single transaction, so either
 * the whole list changes project or none of it does. A change runs issue by issue and may succeed
 * for some and fail for others, which its report tells apart. A mail gathers links to the issues
 * into one message and sends it to typed addresses and chosen users. A scope other than 0 confines
 * all three to the issues of that project.
 */
#include "service/issue/issue_batch.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "dao/issue.hpp"
#include "dao/issue_rows.hpp"
#include "dao/issue_side.hpp"
#include "dao/project_dao.hpp"
#include "dao/setting.hpp"
#include "dao/user.hpp"
#include "global/logger.hpp"
#include "global/startup.hpp"
#include "orm/json.hpp"
#include "service/issue/issue_link.hpp"
#include "service/shared/issue_outsiders.hpp"
#include "service/mail/mail_notify.hpp"
#include "service/mail/mail_queue.hpp"
#include "service/shared/permission.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"
#include "utils/files.hpp"
#include "utils/mail.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"
#include "utils/url.hpp"

namespace morvane::service {

using model::Issue;

namespace {

using IC = Issue::Col;

// The key's text is compared, not its pointer. Only "NoProjectPermission" carries the unauthorised
// return code; "NoPermission" is a different key and goes without it.
Error Refusal(const char* key) {
  return std::string_view(key) == "NoProjectPermission" ? Error::Key(key, Error::kRetUnAuth) : Error::Key(key);
}

// The issues of the list, each read once, in list order; a missing issue or,
// with a scope, one of another project refuses the whole list.
Error ReadBatch(const std::vector<std::uint64_t>& ids, std::uint64_t scope, std::vector<Issue>& out) {
  // After a refusal `out` may hold the issues that came before the bad one, so it counts only on
  // success.
  out.clear();
  if (ids.empty()) return Error::Key("ParamError");
  std::vector<Issue> rows;
  if (orm::Error e = dao::GetIssueDao().GetsByIdArr(ids, rows)) return Error(e).WithKey("ServerError");
  // The rows are looked up by id because the result must follow the order of `ids`, whatever order
  // the query returned.
  std::map<std::uint64_t, Issue> by_id;
  for (auto& r : rows) by_id.emplace(r.ID, std::move(r));
  std::vector<std::uint64_t> seen;
  for (std::uint64_t id : ids) {
    auto it = by_id.find(id);
    if (it == by_id.end()) return Refusal("DataNotFound");
    if (scope != 0 && static_cast<std::uint64_t>(it->second.ProjectId) != scope) return Refusal("NoProjectPermission");
    // Ids 5, 3, 5 give the issues 5 and 3.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    out.push_back(it->second);
  }
  return {};
}

// The global key suffices for any project; without it the user needs "PermAddIssue" in this one.
bool MayCreateIn(std::uint64_t user_id, std::uint64_t project_id) {
  if (PermissionGlobalCheck(user_id, "perm_global_manage_issue")) return true;
  const auto keys = GetProjectPermsByUserID(user_id, project_id);
  return std::find(keys.begin(), keys.end(), "PermAddIssue") != keys.end();
}

// Makes a text fit for HTML content and for a quoted attribute. Each character is looked at once,
// so the ampersand that begins a replacement is not escaped again.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The pieces of a comma-separated address text, each checked; empty pieces
// are skipped. False when a piece is no e-mail address.
bool ReadAddresses(const std::string& text, std::vector<std::string>& out) {
  // An empty text is valid and adds no address. On a bad piece the addresses read before it stay
  // in `out`, so the caller must drop them.
  for (const std::string& piece : utils::Split(text, ",")) {
    if (utils::TrimStr(piece).empty()) continue;
    std::string address = utils::ParseMailbox(piece);
    if (address.empty()) return false;
    out.push_back(std::move(address));
  }
  return true;
}

// The fields that the move's own argument and the event's argument share.
template <class From, class To>
void CopyScalars(const From& in, To& out) {
  // The four id lists are missing here because one side holds them as optional and the other as
  // plain lists; each caller converts them itself.
  out.UserID = in.UserID;
  out.ProjectID = in.ProjectID;
  out.IssueIDArr = in.IssueIDArr;
  out.AssigneeId = in.AssigneeId;
  out.SprintId = in.SprintId;
  out.ModuleId = in.ModuleId;
}

}  // namespace

// The optional lists are passed on as they are: one that is absent leaves the issue's list alone,
// while one that is given but empty clears it. Missing issue ids become an empty list, which the
// move refuses with "ParamError".
IssueMoveArg MoveArgOf(std::uint64_t user_id, const model::BatchMoveProject& body) {
  IssueMoveArg arg;
  arg.UserID = user_id;
  arg.ProjectID = body.TargetProjectID;
  arg.IssueIDArr = body.IdArr.value_or(std::vector<std::uint64_t>{});
  arg.AssigneeId = body.AssigneeId;
  arg.SprintId = body.SprintId;
  arg.ModuleId = body.ModuleId;
  arg.EffectVersionIdArr = body.EffectVersionIdArr;
  arg.FixVersionIdArr = body.FixVersionIdArr;
  arg.LabelIdArr = body.LabelIdArr;
  arg.AssistantsIdArr = body.AssistantsIdArr;
  return arg;
}

IssueMoveArg MoveArgOf(const event::BatchMoveProjectArg& in) {
  // The event's plain lists cannot tell absent from empty, so an empty one counts as not given and
  // leaves the issue's list alone.
  auto given = [](const std::vector<std::uint64_t>& list) {
    return list.empty() ? std::nullopt : std::optional<std::vector<std::uint64_t>>(list);
  };
  IssueMoveArg arg;
  CopyScalars(in, arg);
  arg.EffectVersionIdArr = given(in.EffectVersionIdArr);
  arg.FixVersionIdArr = given(in.FixVersionIdArr);
  arg.LabelIdArr = given(in.LabelIdArr);
  arg.AssistantsIdArr = given(in.AssistantsIdArr);
  // A move that comes from an event runs without the MayCreateIn check on the target project.
  arg.CheckTargetRight = false;
  return arg;
}

// The way back loses a difference: a list given as empty, which clears, becomes a plain empty
// list, and MoveArgOf would read that as not given.
event::BatchMoveProjectArg EventArgOf(const IssueMoveArg& in) {
  const std::vector<std::uint64_t> none;
  event::BatchMoveProjectArg arg;
  CopyScalars(in, arg);
  arg.EffectVersionIdArr = in.EffectVersionIdArr.value_or(none);
  arg.FixVersionIdArr = in.FixVersionIdArr.value_or(none);
  arg.LabelIdArr = in.LabelIdArr.value_or(none);
  arg.AssistantsIdArr = in.AssistantsIdArr.value_or(none);
  return arg;
}

Error IssueBatchMoveProject(const IssueMoveArg& arg, std::uint64_t scope, std::vector<Issue>* moved) {
  if (moved) moved->clear();
  model::Project target;
  if (orm::Error e = dao::GetProjectMainDao().Get(arg.ProjectID, target); e || target.ID == 0) {
    // A real database error is reported as a server error; a missing project, or a row without an
    // id, as data not found.
    return e && !e.IsNotFound() ? Error(e).WithKey("ServerError") : Refusal("DataNotFound");
  }
  // Only the right in the target project is checked here; the issues' present project is checked
  // by the scope in ReadBatch.
  if (arg.CheckTargetRight && !MayCreateIn(arg.UserID, target.ID)) return Refusal("NoPermission");
  std::vector<Issue> issues;
  if (Error e = ReadBatch(arg.IssueIDArr, scope, issues)) return e;

  // The columns every moved issue gets, and the lists whose side tables follow.
  const std::int64_t now = utils::GetUnixTime();
  // The moved issue counts as created now by the user who moves it, so creator and creation time
  // are set anew along with modifier and update time.
  orm::Map common{{std::string(IC::ProjectId), static_cast<std::int64_t>(target.ID)},
                  {std::string(IC::OrgId), target.OrgID},
                  {std::string(IC::Pkey), target.Key},
                  {std::string(IC::AttachmentIdArr), std::string("[]")},
                  {std::string(IC::ModifierId), arg.UserID},
                  {std::string(IC::CreateById), arg.UserID},
                  {std::string(IC::CreatedAt), now},
                  {std::string(IC::UpdatedAt), now}};
  // An assignee, sprint or module of 0 is not written, so the issue keeps the value it has.
  if (arg.AssigneeId) common.emplace(std::string(IC::AssigneeId), arg.AssigneeId);
  if (arg.SprintId) common.emplace(std::string(IC::SprintID), arg.SprintId);
  if (arg.ModuleId) common.emplace(std::string(IC::ModuleID), arg.ModuleId);
  IssueChangeMap lists;
  const std::pair<std::string_view, const std::optional<std::vector<std::uint64_t>>*> given[] = {
      {IC::EffectVersionIdArr, &arg.EffectVersionIdArr},
      {IC::FixVersionIdArr, &arg.FixVersionIdArr},
      {IC::LabelIdArr, &arg.LabelIdArr},
      {IC::AssistantsIdArr, &arg.AssistantsIdArr}};
  for (const auto& [column, list] : given) {
    if (!*list) continue;
    // Each given list is needed in two forms: as JSON text for the issue's column, and as a JSON
    // array for SyncRedundantField, which gets it through `lists`.
    common.emplace(std::string(column), orm::json::Encode(**list));
    boost::json::array ids;
    for (std::uint64_t id : **list) ids.emplace_back(id);
    lists.emplace(std::string(column), std::move(ids));
  }

  // Tells below whether a parent or a subtask moves along or stays behind.
  std::set<std::uint64_t> moving;
  for (const Issue& issue : issues) moving.insert(issue.ID);

  // Carries the error meant for the caller out of the transaction, whose body can return only a
  // database error.
  Error failure;
  std::vector<std::uint64_t> assistants_changed;
  orm::Error e = IssueWriteTransaction(
      {"issue", "issue_effect_version", "issue_fix_version", "issue_label_data", "issue_assistant", "issue_follow",
       "issue_comment", "issue_field_custom_value", "main_file_attachment"},
      [&](orm::Session& s) -> orm::Error {
        // Cleared at the start, so that a further run of the body does not keep the failure of the
        // one before.
        failure = {};
        for (const Issue& issue : issues) {
          Issue locked;
          // The copy from ReadBatch was read before the transaction and may be out of date, so the
          // parent is taken from the row read under the lock.
          if (orm::Error le = LockIssue(s, issue.ID, locked)) {
            failure = le.IsNotFound() ? Refusal("DataNotFound") : Error(le).WithKey("ServerError");
            return AbortTransaction("issue " + std::to_string(issue.ID) + ": " + le.message(), le);
          }
          orm::Map values = common;
          // Key "ABC" and issue 42 give the number "ABC42"; it differs per issue, as the parent
          // may, so each issue works on its own copy of `common`.
          values.emplace(std::string(IC::NO), target.Key + std::to_string(issue.ID));
          // A parent that stays behind would link two projects: the issue leaves it.
          if (locked.MasterID && !moving.count(locked.MasterID)) {
            values.emplace(std::string(IC::MasterID), std::int64_t{0});
            // The parent that is left has one child fewer.
            if (orm::Error ce = MoveChildCount(s, locked.MasterID, -1)) {
              failure = Error(ce).WithKey("ServerError");
              return AbortTransaction(ce.message(), ce);
            }
          }
          // Subtasks that stay behind would link two projects too: they leave the issue.
          std::vector<std::uint64_t> behind;
          if (orm::Error qe = dao::LockSubtaskIds(s, issue.ID, behind)) {
            failure = Error(qe).WithKey("ServerError");
            return AbortTransaction(qe.message(), qe);
          }
          // If 10 has the subtasks 11, 12 and 13, and 10 and 12 move, then 11 and 13 are left:
          // they lose their parent and the child count of 10 falls by 2.
          std::erase_if(behind, [&](std::uint64_t id) { return moving.count(id) != 0; });
          if (!behind.empty()) {
            if (orm::Error ue = s.Model<Issue>().Where("id IN (?)", orm::In(behind)).Update({{"master_id", std::int64_t{0}}})) {
              failure = Error(ue).WithKey("ServerError");
              return AbortTransaction(ue.message(), ue);
            }
            if (orm::Error ce = MoveChildCount(s, issue.ID, -static_cast<std::int64_t>(behind.size()))) {
              failure = Error(ce).WithKey("ServerError");
              return AbortTransaction(ce.message(), ce);
            }
          }
          if (orm::Error we = s.Model<Issue>().Where("id = ?", issue.ID).Update(values)) {
            GlobalLogger->Error("dao.GetIssueDao().UpdateById err:" + we.message(), {{"id", issue.ID}});
            failure = Error(we).WithKey("ServerError");
            return AbortTransaction(we.message(), we);
          }
          std::vector<std::uint64_t> removed;  // a move keeps the attachments' own rows
          if (!lists.empty()) {
            // Gets the issue as it was before the update above, next to the new lists.
            if (Error se = SyncRedundantField(s, issue.ID, lists, locked, removed)) {
              failure = Error(se.message()).WithKey("ServerError");
              return AbortTransaction(se.message());
            }
          }
        }
        // The rows that hang off the issues are the target's now, so that its
        // members see them and the old project's do not.
        const std::vector<std::uint64_t> ids(moving.begin(), moving.end());
        // Runs once for all issues, after each of them has its new project. The id list is not
        // empty, since ReadBatch refuses an empty batch.
        for (const char* table : {"issue_comment", "issue_field_custom_value", "main_file_attachment"}) {
          if (orm::Error ue = dao::MoveIssueRowsToProject(s, table, static_cast<std::int64_t>(target.ID), ids)) {
            failure = Error(ue).WithKey("ServerError");
            return AbortTransaction(ue.message(), ue);
          }
        }
        // Who may not see the target loses the follows and (unless the move
        // names the assistants) the assistant places of the issues.
        OutsiderScope outsiders;
        outsiders.issue_ids = ids;
        // Assistants named by the move stay as given, even when the list is empty.
        outsiders.assistants = !arg.AssistantsIdArr;
        if (orm::Error oe = DropOutsiderRows(s, outsiders, assistants_changed)) {
          failure = Error(oe).WithKey("ServerError");
          return AbortTransaction(oe.message(), oe);
        }
        return {};
      });
  // `failure` comes first because it names the exact reason; `e` alone covers an error outside the
  // body, such as a failing commit.
  if (failure) return failure;
  if (e) return Error(e).WithKey("ServerError");
  // The caches are dropped only after the commit, since a reader could otherwise fill them again
  // from the old rows.
  DropAssistantCaches(assistants_changed);
  for (const Issue& issue : issues) {
    if (arg.AssistantsIdArr) dao::GetIssueAssistantDao().DropIssueCache(issue.ID);
    if (moved) {
      Issue now_row;
      // Reads the row again to return what is stored now. An issue whose read fails here is left
      // out, so `moved` can be shorter than the batch.
      if (!dao::GetIssueDao().Get(issue.ID, now_row)) moved->push_back(std::move(now_row));
    }
  }
  return {};
}

Error IssueBatchChange(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids, const IssueChangeMap& change,
                       std::uint64_t scope, BatchChangeReport& report) {
  report = BatchChangeReport{};
  if (change.empty()) return Error::Key("ParamError");
  std::vector<Issue> issues;
  // A missing issue or one outside the scope refuses the whole list before anything is changed;
  // from here on each issue stands for itself.
  if (Error e = ReadBatch(issue_ids, scope, issues)) return e;
  for (const Issue& issue : issues) {
    IssueChangeMap map = change;  // IssueUpdate adjusts the map it is given
    Issue before;
    Error e = IssueUpdate(user_id, issue.ID, map, before);
    if (e) {
      // The translation key is preferred as the reason; the message serves when there is none.
      report.failed.push_back({issue.ID, e.key().empty() ? e.message() : e.key()});
    } else {
      report.changed.push_back(issue.ID);
      // `changed` and `before` grow together, so the same index names an issue and its state
      // before the change.
      report.before.push_back(std::move(before));
    }
  }
  if (report.failed.empty()) return {};
  // If 6 alone fails with "DataNotFound", the text reads "not changed: 6 (DataNotFound)".
  std::string msg = "not changed:";
  boost::json::array failed;
  for (const auto& f : report.failed) {
    msg += " " + std::to_string(f.id) + " (" + f.reason + ")";
    failed.push_back(boost::json::object{{"id", f.id}, {"reason", f.reason}});
  }
  boost::json::array changed;
  for (std::uint64_t id : report.changed) changed.emplace_back(id);
  // The error also carries both lists, because the issues in "changed" keep their change although
  // the call as a whole reports an error.
  auto data = std::make_shared<const boost::json::value>(
      boost::json::object{{"changed", std::move(changed)}, {"failed", std::move(failed)}});
  return Error(msg).WithKey("ServerErrorWithMsg").WithParam("msg", msg).WithData(std::move(data));
}

Error IssueBatchSendmail(const std::vector<std::uint64_t>& issue_ids, const std::string& address,
                         const std::vector<std::uint64_t>& to_user_ids, std::uint64_t user_id, const std::string& lang,
                         std::uint64_t scope) {
  // An empty list counts as done and sends nothing, unlike in the move and the change, which
  // refuse it.
  if (issue_ids.empty()) return {};
  std::vector<std::string> recipients;
  if (!ReadAddresses(address, recipients)) return Error::Key("ParamError");

  std::string title;
  // Without a readable title the mail goes out with an empty site name.
  if (dao::GetMainSettingDao().GetValue("title", title)) title.clear();
  std::string subject = "[" + title + ", " + utils::Translate2("Mail.IssueSendMailSubject", lang) + "]";
  const std::string root = utils::GetRootUrl();
  utils::MailSettings settings;
  ReadMailSettings(settings);

  std::vector<Issue> issues;
  for (std::uint64_t id : issue_ids) {
    Issue issue;
    // An issue that cannot be read is passed over, while one outside the scope refuses the whole
    // mail.
    if (dao::GetIssueDao().Get(id, issue) || issue.ID == 0) continue;
    if (scope != 0 && static_cast<std::uint64_t>(issue.ProjectId) != scope) return Refusal("NoProjectPermission");
    issues.push_back(std::move(issue));
  }
  model::Project project;
  std::string content;
  for (const Issue& issue : issues) {
    // Looked up until one project is found, which then gives the path and key of the links, the
    // name in the template and the members who may get the mail.
    if (project.ID == 0) {
      model::Project found;
      if (!dao::GetProjectMainDao().Get(static_cast<std::uint64_t>(issue.ProjectId), found)) project = found;
    }
    const std::string link = root + "/p/" + project.OrgPath + "/" + project.Key +
                             "/issues/detail/" + std::to_string(issue.ID);
    // The number and summary are free text and the link holds the project's path and key, so both
    // are escaped before they enter the HTML.
    content += "<div><a href=\"" + HtmlEscape(link) + "\" target=\"_blank\" style=\"color:#60a5fa\">" +
               HtmlEscape("#" + issue.NO + " " + issue.Summary) + "</a></div><br />\n";
    subject += " #" + issue.NO + " ,";
  }
  // Cuts the " ," after the last issue: " #A1 , #A2 ," becomes " #A1 , #A2". Without issues the
  // subject ends in "]", which must stay.
  if (!issues.empty()) subject.resize(subject.size() - 2);

  model::User sender;
  // An unreadable sender leaves the display name empty and does not stop the mail.
  if (dao::GetUserMainDao().Get(user_id, sender)) sender = model::User{};
  const std::string language = MailTemplateLanguage(lang);
  const std::string path = utils::ProgramDir() + "resource/lang/" + language + "/mail_tpl/issue_sendmail.html";
  auto [tpl, read_err] = utils::GetFileContent(path);
  if (read_err) return Error::Text(utils::Translate2("LoadMailTplErr", lang) + ":" + path);
  const std::string body = utils::StrReplaceAll(tpl, {{"{{site_name}}", HtmlEscape(title)},
                                                      {"{{project_name}}", HtmlEscape(project.Name)},
                                                      {"{{display_name}}", HtmlEscape(sender.DisplayName)}});
  // The content goes in last: its escaped texts cannot hold a placeholder that is then replaced.
  const std::string mail = utils::ReplaceAll(body, "{{content}}", content);

  if (!to_user_ids.empty()) {
    // The users get mail of the project's issues only while they may.
    const std::map<std::uint64_t, std::string> mailable = MailableMembers(project.ID);
    for (std::uint64_t id : to_user_ids) {
      // Chosen users without an entry are dropped without an error; typed addresses do not pass
      // through this filter.
      if (auto it = mailable.find(id); it != mailable.end()) recipients.push_back(it->second);
    }
  }
  std::string to;
  for (const auto& r : recipients) to += (to.empty() ? "" : ",") + r;
  // A mail that reaches nobody is not sent, and not reported as sent.
  if (to.empty()) return Error::Key("ParamError").Detail("no recipient address", ":");

  // In test mode nothing is sent: recipients, subject and body go to a file named after the user's
  // id, each part beginning with a hash sign.
  if (!IsTestMode()) return utils::EmailBySettings(to, subject, mail, settings, GetSmtpOptions());
  const std::string folder = utils::ProgramDir() + "resource/test/";
  utils::CreateDir({folder});
  return utils::WriteFile(folder + std::to_string(user_id) + "@issue_batch_sendmail.txt", "#" + to + "\n#" + subject + "\n#" + mail + "\n");
}

}  // namespace morvane::service
