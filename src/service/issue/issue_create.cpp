/*
 * Creates issues from requests, singly or as a whole import. Each request first goes through
 * Prepare, which fills the issue in memory and writes nothing, then through Write, which runs
 * inside a transaction and stores the row with everything that hangs on it. The two entry roads
 * share both steps and differ in the status rule and the claiming of uploads. A failure travels
 * twice: as an orm error that rolls the transaction back, and as a finished text kept beside it
 * for the caller.
 */
#include "service/issue/issue_create.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "dao/org_dao.hpp"
#include "dao/project_dao.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "service/files/stored_files.hpp"
#include "service/issue/custom_field.hpp"
#include "service/issue/issue_link.hpp"
#include "service/issue/issue_update.hpp"
#include "service/project/status_flow.hpp"
#include "utils/record.hpp"
#include "utils/translate.hpp"

namespace morvane::service {

using model::Issue;

namespace {

// Chosen by the entry function: kCreate applies the project's status flow and claims uploads,
// kImport does neither.
enum class Road { kCreate, kImport };

// A text of exactly "YYYY-MM-DD HH:MM:SS", read as universal time.
std::optional<orm::DateTime> ParseCreateDate(const std::string& text) {
  // The length and the blank at index 10 are checked here, so neither a bare date of 10 characters
  // nor the form with a "T" in the middle gets through.
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  auto t = orm::DateTime::Parse(text);
  if (!t || !t->valid) return std::nullopt;
  return t;
}

// A text that cannot be read does not stop the creation: the field is left empty and the text is
// logged under `name`.
void SetDate(orm::DateTime& field, const std::string& text, const char* name) {
  if (auto t = ParseCreateDate(text)) {
    field = *t;
    return;
  }
  field = {};
  // No date given is the common case, not a failure.
  if (text.empty()) return;
  GlobalLogger->Error("service.IssueAdd err:parsing time \"" + text + "\" as \"2006-01-02 15:04:05\"",
                      {{name, text}});
}

// The request keys copied into the issue: every JSON key of the issue but the
// four date-times, which arrive as texts and are parsed apart.
const std::vector<std::string>& CopiedKeys() {
  // Built once from the issue's field metadata, so a field added to the record with a JSON key is
  // copied without a change here. Fields that a request must not decide have to be overwritten in
  // Prepare after the copy.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& f : Issue::Meta().fields)
      if (!f.json.empty() && f.type != orm::Type::kDateTime) out.emplace_back(f.json);
    return out;
  }();
  return keys;
}

// `detail` is appended to the translated text as it stands, so callers put the separator, such as
// ": ", at its start.
utils::Error ServerErrorText(const std::string& lang, const std::string& detail) {
  return utils::Error::Text(utils::Translate2("ServerError", lang) + detail).Prefixed(detail);
}

// Steps 3 to 10 of a creation: the issue as the request fills it.
utils::Error Prepare(Road road, std::uint64_t user_id, std::uint64_t org_id, const std::string& lang,
                     const model::IssueAdd& request, Issue& issue) {
  issue = Issue{};
  issue.OrgId = static_cast<std::int64_t>(org_id);
  if (utils::Error e = utils::CopyFieldsByJson(issue, request, CopiedKeys())) {
    GlobalLogger->Error("utils.CopyFieldsByJson err:" + e.message(),
                        {{"issueAddObj", orm::json::Encode(issue)}, {"requestObj", orm::json::Encode(request)}});
    return ServerErrorText(lang, ": utils.CopyFieldsByJson err:" + e.message());
  }
  issue.NO.clear();  // the number is the id, written below
  SetDate(issue.StartDateTime, request.StartDateTime, "requestObj.StartDateTime");
  SetDate(issue.DueDateTime, request.DueDateTime, "requestObj.DueDateTime");
  SetDate(issue.PlanStartDateTime, request.PlanStartDateTime, "requestObj.PlanStartDateTime");
  SetDate(issue.PlanDueDateTime, request.PlanDueDateTime, "requestObj.PlanDueDateTime");
  // Set again because the copy goes by JSON key and could have replaced it with a value from the
  // request. The creator is set after the copy for the same reason.
  issue.OrgId = static_cast<std::int64_t>(org_id);
  issue.CreateById = user_id;

  if (road == Road::kImport) {
    if (issue.StatusKey.empty()) issue.StatusKey = "pending";
  } else {
    model::ProjectOption options;
    // Options that cannot be read do not fail the creation; the record's defaults are used
    // instead.
    if (dao::GetProjectOptionDao().GetByProjectID(request.ProjectId, options)) options = {};
    if (options.IsStrictStatusFlow == 1) {
      // Under a strict flow a status outside the allowed ones is replaced, not refused: with
      // "not_start" and "doing" allowed, a request for "done" creates the issue as "not_start". An
      // empty status ends the same way.
      const auto allowed = GetProjectIssueTypeStatus(request.ProjectId, request.TypeKey, "");
      const bool ok =
          std::any_of(allowed.begin(), allowed.end(), [&](const auto& s) { return s.Key == request.StatusKey; });
      if (!ok || request.StatusKey.empty()) issue.StatusKey = "not_start";
    } else if (issue.StatusKey.empty()) {
      issue.StatusKey = "not_start";
    }
  }

  // The request's lists are optional; an absent one becomes an empty list.
  const std::vector<std::uint64_t> none;
  issue.EffectVersionIdArr = request.EffectVersionIdArr.value_or(none);
  issue.FixVersionIdArr = request.FixVersionIdArr.value_or(none);
  issue.LabelIdArr = request.LabelIdArr.value_or(none);
  issue.AssistantsIdArr = request.AssistantsIdArr.value_or(none);
  issue.AttachmentIdArr = request.AttachmentIdArr.value_or(none);
  // A new issue starts without dependencies, whatever the copy brought in.
  issue.DependIdArr = none;
  return {};
}

// A transaction over the tables a creation writes.
orm::Error CreateTransaction(const std::function<orm::Error(orm::Session&)>& fn) {
  // The list has to keep step with what Write and its helpers write.
  return IssueWriteTransaction({"issue", "issue_effect_version", "issue_fix_version", "issue_label_data",
                                "issue_assistant", "issue_field_custom_value", "main_file_attachment"},
                               fn);
}

// Steps 11 to 17 within the caller's transaction: the row, its number, the
// parent's counter, the side rows, the attachments and the custom values.
// A failure sets `failure` and returns the error that rolls back.
orm::Error Write(orm::Session& s, Road road, const std::string& lang, const model::IssueAdd& request,
                 const Issue& issue, Issue& out, utils::Error& failure) {
  // Keeps the text meant for the user in `failure` and returns the error that ends the
  // transaction, so each failing step must return through it or its text is lost.
  auto fail = [&](utils::Error err, const orm::Error& cause = {}) {
    failure = std::move(err);
    return AbortTransaction(failure.message(), cause);
  };
  // Works on a copy, so the prepared issue stays without an id and could be written again from a
  // clean start.
  Issue row = issue;
  // The parent is locked first: its counter changes below.
  if (row.MasterID)
    if (utils::Error pe = CheckIssueParent(s, row, row.MasterID)) return fail(ServerErrorText(lang, ": " + pe.message()));
  if (orm::Error ie = s.Insert(row)) {
    GlobalLogger->Error("dao.GetIssueDao().Insert err:" + ie.message(), {{"issueAddObj", orm::json::Encode(row)}});
    return fail(ServerErrorText(lang, "dao.GetIssueDao().Insert  err:" + ie.message()), ie);
  }
  // The number can only be set now, because the id exists once the row is inserted: id 1041 gets
  // the number "1041". The second statement is in the same transaction, so no issue is committed
  // without its number.
  row.NO = std::to_string(row.ID);
  if (orm::Error ne = s.Model<Issue>().Where("id = ?", row.ID).Update({{"no", row.NO}}))
    return fail(ServerErrorText(lang, ": " + ne.message()), ne);

  if (row.MasterID) {
    if (orm::Error ce = MoveChildCount(s, row.MasterID, 1)) {
      GlobalLogger->Error(" dao.GetIssueDao().Inc err:" + ce.message(),
                          {{"MasterID", row.MasterID}, {"have_children", 1}});
      return fail(ServerErrorText(lang, " dao.GetIssueDao().Inc err:" + ce.message()), ce);
    }
  }

  // Pairs each side table with the list in `row` that fills it. These are pointers into `row`, so
  // it must not be moved before the loop is done.
  const std::pair<IssueSideList, const model::JsonUintArr*> lists[] = {
      {IssueSideList::kEffectVersion, &row.EffectVersionIdArr},
      {IssueSideList::kFixVersion, &row.FixVersionIdArr},
      {IssueSideList::kLabel, &row.LabelIdArr},
      {IssueSideList::kAssistant, &row.AssistantsIdArr}};
  for (const auto& [list, ids] : lists)
    if (orm::Error le = InsertIssueSideRows(s, list, row.ID, ids->items()))
      return fail(ServerErrorText(lang, ": " + le.message()), le);

  if (road == Road::kCreate) {
    // Only the creator's own uploads that belong to no issue yet, of this
    // project or of none: another user's pending upload stays theirs.
    for (std::uint64_t attachment : row.AttachmentIdArr.items()) {
      // CreateById was set in Prepare from the current user, so ownership of the upload is tested
      // against the caller and not against a value in the request.
      orm::Error ae = ClaimUploadForIssue(s, attachment, row.CreateById, row.ProjectId, row.ID);
      if (ae) return fail(ServerErrorText(lang, ": " + ae.message()), ae);
    }
  }

  if (orm::Error ve = InsertIssueCustomValues(s, row.ID, static_cast<std::uint64_t>(row.ProjectId),
                                              request.CustomFieldArr.value_or(std::vector<model::IssueCustomField>{})))
    return fail(ServerErrorText(lang, ": " + ve.message()), ve);
  // Reached only when every step has succeeded, but before the commit, so the callers must still
  // discard the result if the transaction fails.
  out = std::move(row);
  return {};
}

// A whole creation: the issue is filled from the request and written with
// everything that belongs to it in one transaction.
utils::Error Create(Road road, std::uint64_t user_id, std::uint64_t org_id, const std::string& lang,
                    const model::IssueAdd& request, Issue& out) {
  out = Issue{};
  Issue issue;
  // Runs before the transaction opens, so a request that fails here has locked and written
  // nothing.
  if (utils::Error e = Prepare(road, user_id, org_id, lang, request, issue)) return e;
  utils::Error failure;
  orm::Error e = CreateTransaction([&](orm::Session& s) -> orm::Error {
    failure = {};
    return Write(s, road, lang, request, issue, out, failure);
  });
  // Looked at before `e`, since a failed step sets both and only this one has the finished text.
  // An `e` on its own comes from the transaction itself, for example a commit that failed.
  if (failure) {
    out = Issue{};
    return failure;
  }
  if (e) {
    out = Issue{};
    return ServerErrorText(lang, ": " + e.message());
  }
  return {};
}

}  // namespace

utils::Error IssueAdd(std::uint64_t current_user_id, const std::string& lang, const model::IssueAdd& request,
                      Issue& out) {
  out = Issue{};
  model::Project project;
  // The organisation is taken from the stored project, so the request has no say in which one the
  // issue belongs to.
  if (orm::Error e = dao::GetProjectMainDao().Get(request.ProjectId, project)) return utils::Error(e);
  model::Org org;
  orm::Error org_error = dao::GetMainOrgDao().Get(static_cast<std::uint64_t>(project.OrgID), org);
  if (org.ID == 0 || org_error.IsNotFound())
    return utils::Error::Text(utils::Translate2("Org.IDNotFound", lang) + ":" + std::to_string(project.OrgID) +
                              " not found")
        .Prefixed("organisation " + std::to_string(project.OrgID) + " not found");
  return Create(Road::kCreate, current_user_id, org.ID, lang, request, out);
}

utils::Error IssueAddByImport(std::uint64_t current_user_id, std::uint64_t org_id, const std::string& lang,
                              const model::IssueAdd& request, Issue& out) {
  return Create(Road::kImport, current_user_id, org_id, lang, request, out);
}

utils::Error IssueAddAllByImport(std::uint64_t current_user_id, std::uint64_t org_id, const std::string& lang,
                                 const std::vector<model::IssueAdd>& requests, std::vector<Issue>& out,
                                 std::size_t* failed) {
  out.clear();
  // All requests are prepared before the first one is written, so a bad one near the end is found
  // without any insert to roll back.
  std::vector<Issue> prepared(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (utils::Error e = Prepare(Road::kImport, current_user_id, org_id, lang, requests[i], prepared[i])) {
      if (failed) *failed = i;
      return e;
    }
  }
  utils::Error failure;
  // Lives outside the callback so that it outlasts it: when request 3 cannot be written the loop
  // stops there, and the caller gets 3 as the index.
  std::size_t at = 0;
  std::vector<Issue> created;
  orm::Error e = CreateTransaction([&](orm::Session& s) -> orm::Error {
    failure = {};
    // Sized anew at the start of the callback so that nothing from an earlier run could remain.
    // Each issue goes into the slot of its request, which keeps the results in request order.
    created.assign(requests.size(), Issue{});
    for (at = 0; at < requests.size(); ++at) {
      if (orm::Error we = Write(s, Road::kImport, lang, requests[at], prepared[at], created[at], failure)) return we;
    }
    return {};
  });
  if (failure || e) {
    if (failed) *failed = at;
    return failure ? failure : ServerErrorText(lang, ": " + e.message());
  }
  // Handed over only after the commit; until then `out` stays empty.
  out = std::move(created);
  return {};
}

}  // namespace morvane::service
