/*
 * Turns event payloads into activity rows and stores them through service::InsertActivity. An
 * operation converts the payload to its expected type, builds a row with Row, adds a change list
 * where the event is an update, and hands it to Insert, which shortens the texts and writes.
 * Updates that carry only posted keys first rebuild the later state from the earlier record. The
 * account and dictionary events write no row; they print, reload the dictionary or do nothing.
 * ActivityFamily registers all operations under their method names at its first call.
 */
#include "event/activity.hpp"

#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "service/activity/activity_dict.hpp"
#include "service/shared/plain_rows.hpp"
#include "utils/convert.hpp"
#include "utils/record.hpp"

namespace morvane::event {
namespace {

using model::MainActivity;
using service::ActivityDetails;

// One code point in three bytes. It ends a shortened text and also serves as the field name of the
// entry that stands for dropped ones.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Counts the bytes that do not continue a UTF-8 sequence, those whose top two bits are not 10. For
// "aé", the bytes 61 C3 A9, the result is 2 because A9 is skipped.
std::size_t CodePoints(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string RowJson(const MainActivity& row) { return orm::json::Encode(row); }

// Shortens the row's texts to their columns.
void FitColumns(MainActivity& row) {
  row.Title = std::string(utils::Utf8Prefix(row.Title, kActivityTitleWidth));
  // The description shares the title's width, as the catalog below shares the module's. Detail is
  // not touched here; change lists have already been fitted by DetailText.
  row.Description = std::string(utils::Utf8Prefix(row.Description, kActivityTitleWidth));
  row.Module = std::string(utils::Utf8Prefix(row.Module, kActivityModuleWidth));
  row.Catalog = std::string(utils::Utf8Prefix(row.Catalog, kActivityModuleWidth));
}

// Takes the row by value, so the shortening stays in this copy. `method` serves only the log text
// and may differ from the row's catalog: the batch operations log their own name but store the
// catalog of the single event. An insert failure is logged with the whole row and returned with
// the database message.
utils::Error Insert(std::string_view method, MainActivity row) {
  FitColumns(row);
  orm::Error e = service::InsertActivity(row);
  if (!e) return {};
  // ProjectAdd has its own log wording, without the database message; that message then reaches
  // the caller only through the returned error.
  if (method == "ProjectAdd") {
    LogError("ProjectAdd dao.GetMainActivityDao().Insert err", {Field::Json("activity", RowJson(row))});
  } else {
    LogError(std::string(method) + " dao.GetMainActivityDao().Insert Error" + e.message(),
             {Field::Json("activity", RowJson(row))});
  }
  return utils::Error(e.message());
}

// Gives the payload as a P, or null with `err` filled, so callers can return `err` at once on
// null. The pointer comes from the payload and is not the caller's to free.
template <class P>
const P* Convert(std::string_view method, const Payload& payload, utils::Error& err) {
  const P* p = payload.As<P>();
  if (p) return p;
  if (method == "ProjectAdd") {
    LogError("args can not convert", {{"args", payload.Text()}});
    err = utils::Error("args can not convert");
  } else {
    std::string text = "can not convert " + payload.Text();
    LogError(text);
    err = utils::Error(text);
  }
  return nullptr;
}

// Encodes values for the log line of a failed update. An encoding exception becomes the text null,
// so that reporting the first failure cannot raise a second one.
template <class R>
std::string Json(const R& value) {
  try {
    return orm::json::Encode(value);
  } catch (const std::exception&) {
    return "null";
  }
}

// After: a copy of before with the update map copied over it by JSON key.
template <class R>
bool ApplyUpdate(const R& before, const std::map<std::string, boost::json::value>& update, std::string_view key,
                 R& after, utils::Error& err) {
  // Starting from a full copy keeps the earlier value of each key that was not posted, so only
  // posted keys can show up as differences in the change list.
  after = before;
  err = utils::CopyFieldsByJson(after, update);
  if (!err) return true;
  LogError("utils.CopyFieldsByJson Error" + err.message(),
           {Field::Json(key, Json(after)), Field::Json("UpdateData", Json(update))});
  return false;
}

// An empty list gives an empty text, not "[]". An exception while encoding gives an empty text as
// well, so the activity row is still written, just without its detail.
std::string DetailText(const ActivityDetails& details) {
  if (details.empty()) return "";
  try {
    return FitActivityDetail(details);
  } catch (const std::exception&) {
    return "";
  }
}

// Fills the fields that the operations have in common. Description and Detail keep their defaults
// until the caller sets them.
MainActivity Row(std::uint64_t user_id, std::uint64_t project_id, std::string module, std::string catalog,
                 std::string title, std::uint64_t obj_id) {
  MainActivity row;
  row.UserID = user_id;
  row.ProjectID = project_id;
  row.Module = std::move(module);
  row.Catalog = std::move(catalog);
  row.Title = std::move(title);
  row.ObjID = obj_id;
  return row;
}

// ---- the three shapes of the project-record events

// An added or deleted record: one row naming it.
template <class P, class Rec>
Operation Named(std::string method, std::string module, const Rec P::*record) {
  // The lambda captures copies because the family keeps the operation long after the parameters of
  // this call are gone. The payload type follows from the member pointer: &FilterPayload::Filter
  // makes P FilterPayload, and any other payload fails in Convert. The method name doubles as the
  // catalog.
  return [method, module, record](const RequestSnapshot&, const Payload& payload) -> utils::Error {
    utils::Error err;
    const P* p = Convert<P>(method, payload, err);
    if (!p) return err;
    const Rec& r = p->*record;
    return Insert(method, Row(p->CurrentUserID, p->ProjectID, module, method, r.Name, r.ID));
  };
}

// An updated record: before from the payload, after with the posted keys
// copied over it, and the change list between them.
template <class P, class Rec>
Operation Updated(std::string method, std::string module, const Rec P::*before_field, std::string after_key,
                  ActivityDetails (*check)(const Rec&, const Rec&)) {
  // Captures by value for the same reason as Named. `check` is a plain function pointer that
  // compares the two states of this record type.
  return [=](const RequestSnapshot&, const Payload& payload) -> utils::Error {
    utils::Error err;
    const P* p = Convert<P>(method, payload, err);
    if (!p) return err;
    const Rec& before = p->*before_field;
    Rec after;
    if (!ApplyUpdate(before, p->RequestData, after_key, after, err)) return err;
    // The title takes the new name while the id comes from the earlier record, so a posted id key
    // cannot tie the row to another object. Renaming "A" to "B" gives a row titled "B" under the
    // old id.
    MainActivity row = Row(p->CurrentUserID, p->ProjectID, module, method, after.Name, before.ID);
    row.Description = ":";
    row.Detail = DetailText(check(before, after));
    return Insert(method, std::move(row));
  };
}

// ---- issues and projects

utils::Error IssueAdd(const RequestSnapshot&, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<IssuePayload>("IssueAdd", payload, err);
  if (!p) return err;
  return Insert("IssueAdd", Row(p->CurrentUserId, p->ProjectId, "issue", "IssueAdd", p->Issue.Summary, p->IssueId));
}

utils::Error IssueUpdate(const RequestSnapshot&, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<IssueUpdatePayload>("IssueUpdate", payload, err);
  if (!p) return err;
  MainActivity row =
      Row(p->CurrentUserId, p->ProjectId, "issue", "IssueUpdate", p->UpdatedIssue.Summary, p->IssueId);
  // The payload already holds both states of the issue, so nothing has to be rebuilt with
  // ApplyUpdate here.
  row.Detail = DetailText(service::CheckIssueFields(p->UpdatePreIssue, p->UpdatedIssue));
  return Insert("IssueUpdate", std::move(row));
}

utils::Error IssueBatchUpdate(const RequestSnapshot&, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<IssueBatchUpdatePayload>("IssueBatchUpdate", payload, err);
  if (!p) return err;
  // Update i belongs to issue i. Bounding the loop by the shorter list keeps both indexes valid:
  // three updates and two issues handle two pairs, and an empty list handles none.
  const std::size_t n = std::min(p->UpdateData.size(), p->IssueUpdateObjs.size());
  for (std::size_t i = 0; i < n; ++i) {
    const model::Issue& before = p->IssueUpdateObjs[i];
    model::Issue after;
    utils::Error copy_err;
    // A failed copy has been logged by ApplyUpdate and skips only this issue. Its error stays in a
    // variable of the loop and does not reach the caller.
    if (!ApplyUpdate(before, p->UpdateData[i], "model.Issue", after, copy_err)) continue;
    // Stored under the catalog IssueUpdate, like a single update, with the summary from before the
    // change as its title.
    MainActivity row = Row(p->CurrentUserId, p->ProjectId, "issue", "IssueUpdate", before.Summary, before.ID);
    row.Description.assign(1, ':');
    row.Detail = DetailText(service::CheckIssueFields(before, after));
    // Unlike a failed copy, a failed insert ends the batch; rows written for earlier issues stay.
    if (utils::Error e = Insert("IssueBatchUpdate", std::move(row))) return e;
  }
  return {};
}

utils::Error IssueDelete(const RequestSnapshot&, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<IssueDeletePayload>("IssueDelete", payload, err);
  if (!p) return err;
  return Insert("IssueDelete",
                Row(p->CurrentUserId, p->ProjectId, "issue", "IssueDelete", p->DeletePreIssue.Summary, p->IssueId));
}

utils::Error IssueBatchDelete(const RequestSnapshot&, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<IssueBatchDeletePayload>("IssueBatchDelete", payload, err);
  if (!p) return err;
  // One row per issue under the catalog of a single delete. The first failed insert ends the loop
  // and leaves the earlier rows in place; an empty list succeeds without writing.
  for (const model::Issue& issue : p->DeletePreIssues) {
    if (utils::Error e = Insert("IssueBatchDelete",
                                Row(p->CurrentUserId, p->ProjectId, "issue", "IssueDelete", issue.Summary, issue.ID)))
      return e;
  }
  return {};
}

utils::Error IssueSetMaster(const RequestSnapshot&, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<IssueSetMasterPayload>("IssueSetMaster", payload, err);
  if (!p) return err;
  // The later state is a copy that differs in the master id alone, so the comparison has no other
  // field to report.
  model::Issue after = p->Issue;
  after.MasterID = p->IssueMasterId;
  // The issue's project id is signed and the row's is not. Values below zero become 0, since a
  // plain cast would turn -1 into 18446744073709551615.
  const std::uint64_t project = p->Issue.ProjectId > 0 ? static_cast<std::uint64_t>(p->Issue.ProjectId) : 0;
  MainActivity row = Row(p->CurrentUserId, project, "issue", "IssueUpdate", p->Issue.Summary, p->Issue.ID);
  row.Description = ":";
  row.Detail = DetailText(service::CheckIssueFields(p->Issue, after));
  return Insert("IssueSetMaster", std::move(row));
}

// Method and catalog are separate parameters because they can differ: IssueCommentAdd is stored
// under IssueComment. The row is titled and numbered after the issue, not the comment.
Operation Comment(std::string method, std::string catalog) {
  return [method, catalog](const RequestSnapshot&, const Payload& payload) -> utils::Error {
    utils::Error err;
    const auto* p = Convert<IssueCommentPayload>(method, payload, err);
    if (!p) return err;
    MainActivity row = Row(p->CurrentUserId, p->ProjectId, "issue", catalog, p->Issue.Summary, p->Issue.ID);
    // The detail is the comment's own text here, not an encoded change list, so readers of the
    // column have to tell the two apart by catalog.
    row.Detail = p->Comment.Content;
    return Insert(method, std::move(row));
  };
}

utils::Error ProjectAdd(const RequestSnapshot&, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<ProjectPayload>("ProjectAdd", payload, err);
  if (!p) return err;
  return Insert("ProjectAdd",
                Row(p->CurrentUserId, p->ProjectId, "project", "ProjectAdd", p->Project.Name, p->Project.ID));
}

utils::Error ProjectUpdate(const RequestSnapshot&, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<ProjectUpdatePayload>("ProjectUpdate", payload, err);
  if (!p) return err;
  model::Project after;
  if (!ApplyUpdate(p->UpdatePreProject, p->RequestData, "model.Project", after, err)) return err;
  MainActivity row = Row(p->CurrentUserId, p->ProjectId, "project", "ProjectUpdate", after.Name, p->ProjectId);
  // The posted keys are applied to the project record only; the extra fields come from the payload
  // as separate maps of before and after and are compared along with it.
  row.Detail = DetailText(service::CheckProjectFields(p->PreExtraMap, p->CurrExtraMap, p->UpdatePreProject, after));
  return Insert("ProjectUpdate", std::move(row));
}

utils::Error ProjectDelete(const RequestSnapshot&, const Payload& payload) {
  utils::Error err;
  const auto* p = Convert<ProjectDeletePayload>("ProjectDelete", payload, err);
  if (!p) return err;
  // The title comes from the record saved before the deletion, while the object id is the
  // payload's project id.
  return Insert("ProjectDelete", Row(p->CurrentUserId, p->ProjectId, "project", "ProjectDelete",
                                     p->DeletePreProject.Name, p->ProjectId));
}

// ---- members

template <class P>
Operation Member(std::string method) {
  // Serves adding, updating and deleting a member; the payload type decides whether a role
  // comparison is compiled in.
  return [method](const RequestSnapshot&, const Payload& payload) -> utils::Error {
    utils::Error err;
    const P* p = Convert<P>(method, payload, err);
    if (!p) return err;
    MainActivity row = Row(p->CurrentUserID, p->ProjectID, "ProjectMember", method, p->Member.Username, p->Member.ID);
    // This has to be a compile-time branch: with a plain `if`, the role fields would have to exist
    // in every payload type used with this template.
    if constexpr (std::is_same_v<P, ProjectMemberUpdatePayload>) {
      auto [details, check_err] = service::CheckProjectMemberRole(p->UpdatePreRoles, p->UpdateRoles);
      // When the roles cannot be compared, the operation stops before Insert and no row is
      // written.
      if (check_err) return check_err;
      row.Detail = DetailText(details);
    }
    return Insert(method, std::move(row));
  };
}

// ---- accounts and the dictionary

void PrintLine(const std::string& text) {
  // The newline is joined to the text first so that the line goes out in a single write. The flush
  // matters when stdout is a pipe or a file, where output would otherwise wait in the buffer.
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

utils::Error PassportLogin(const RequestSnapshot&, const Payload& payload) {
  PrintLine("Activities PassportLogin " + payload.Text());
  return {};
}

utils::Error PassportRegister(const RequestSnapshot&, const Payload& payload) {
  PrintLine(payload.Text());
  // The users part of the dictionary is reloaded after a registration, so that it can pick up the
  // new account.
  service::GetActivityDict()->Reload("users");
  return {};
}

// Accepts the event under its registered name and does nothing, whatever the payload holds.
utils::Error PassportRegisterActive(const RequestSnapshot&, const Payload&) { return {}; }

utils::Error ReloadAllDictData(const RequestSnapshot&, const Payload&) {
  service::GetActivityDict()->Reload("all");
  return {};
}

// Each name is given twice for the operations built by Named, Updated, Comment and Member: once as
// the key of the family and once for logging and, outside Comment, as the stored catalog. The two
// have to be changed together.
void RegisterAll(Family& f) {
  f.Register("PassportLogin", PassportLogin);
  f.Register("PassportRegister", PassportRegister);
  f.Register("PassportRegisterActive", PassportRegisterActive);
  f.Register("ReloadAllDictData", ReloadAllDictData);

  f.Register("ProjectAdd", ProjectAdd);
  f.Register("ProjectUpdate", ProjectUpdate);
  f.Register("ProjectDelete", ProjectDelete);

  f.Register("IssueAdd", IssueAdd);
  f.Register("IssueUpdate", IssueUpdate);
  f.Register("IssueBatchUpdate", IssueBatchUpdate);
  f.Register("IssueDelete", IssueDelete);
  f.Register("IssueBatchDelete", IssueBatchDelete);
  f.Register("IssueSetMaster", IssueSetMaster);
  f.Register("IssueCommentAdd", Comment("IssueCommentAdd", "IssueComment"));
  f.Register("IssueCommentDelete", Comment("IssueCommentDelete", "IssueCommentDelete"));

  using namespace service;
  f.Register("FilterAdd", Named("FilterAdd", "ProjectFilter", &FilterPayload::Filter));
  // For an update, the member pointer names the earlier record and the quoted model name is only
  // the log key of the later one, used when the posted keys cannot be applied.
  f.Register("FilterUpdate", Updated("FilterUpdate", "ProjectFilter", &FilterUpdatePayload::UpdatePreFilter,
                                     "model.IssueFilter", &CheckFilterFields));
  f.Register("FilterDelete", Named("FilterDelete", "ProjectFilter", &FilterDeletePayload::Filter));

  f.Register("SprintAdd", Named("SprintAdd", "ProjectSprint", &SprintPayload::Sprint));
  f.Register("SprintUpdate", Updated("SprintUpdate", "ProjectSprint", &SprintUpdatePayload::UpdatePreSprint,
                                     "model.ProjectSprint", &CheckSprintFields));
  f.Register("SprintDelete", Named("SprintDelete", "ProjectSprint", &SprintDeletePayload::Sprint));

  f.Register("VersionAdd", Named("VersionAdd", "ProjectVersion", &VersionPayload::Version));
  f.Register("VersionUpdate", Updated("VersionUpdate", "ProjectVersion", &VersionUpdatePayload::UpdatePreVersion,
                                      "model.ProjectVersion", &CheckVersionFields));
  f.Register("VersionDelete", Named("VersionDelete", "ProjectVersion", &VersionDeletePayload::Version));

  // The module text of project modules ends in a blank, as stored rows have it.
  f.Register("ModuleAdd", Named("ModuleAdd", "ProjectModule ", &ModulePayload::Module));
  f.Register("ModuleUpdate", Updated("ModuleUpdate", "ProjectModule ", &ModuleUpdatePayload::UpdatePreModule,
                                     "model.ProjectModule", &CheckModuleFields));
  f.Register("ModuleDelete", Named("ModuleDelete", "ProjectModule ", &ModuleDeletePayload::Module));

  f.Register("LabelAdd", Named("LabelAdd", "ProjectLabel", &LabelPayload::Label));
  f.Register("LabelUpdate", Updated("LabelUpdate", "ProjectLabel", &LabelUpdatePayload::UpdatePreLabel,
                                    "model.ProjectLabel", &CheckLabelFields));
  f.Register("LabelDelete", Named("LabelDelete", "ProjectLabel", &LabelDeletePayload::Label));

  f.Register("CategoryLabelAdd", Named("CategoryLabelAdd", "ProjectCategoryLabel", &CategoryLabelPayload::CategoryLabel));
  f.Register("CategoryLabelUpdate",
             Updated("CategoryLabelUpdate", "ProjectCategoryLabel", &CategoryLabelUpdatePayload::UpdatePreCategoryLabel,
                     "model.ProjectCategoryLabel", &CheckCategoryLabelFields));
  f.Register("CategoryLabelDelete",
             Named("CategoryLabelDelete", "ProjectCategoryLabel", &CategoryLabelDeletePayload::CategoryLabel));

  f.Register("ProjectRoleAdd", Named("ProjectRoleAdd", "ProjectRole", &ProjectRolePayload::ProjectRole));
  f.Register("ProjectRoleUpdate",
             Updated("ProjectRoleUpdate", "ProjectRole", &ProjectRoleUpdatePayload::UpdatePreProjectRole,
                     "model.ProjectProjectRole", &CheckProjectRoleFields));
  f.Register("ProjectRoleDelete", Named("ProjectRoleDelete", "ProjectRole", &ProjectRoleDeletePayload::ProjectRole));

  f.Register("ProjectRuleAdd", Named("ProjectRuleAdd", "ProjectRule", &ProjectRulePayload::ProjectRule));
  f.Register("ProjectRuleUpdate",
             Updated("ProjectRuleUpdate", "ProjectRule", &ProjectRuleUpdatePayload::UpdatePreProjectRule,
                     "model.ProjectRule", &CheckProjectRuleFields));
  f.Register("ProjectRuleDelete", Named("ProjectRuleDelete", "ProjectRule", &ProjectRuleDeletePayload::ProjectRule));

  f.Register("ProjectMemberAdd", Member<ProjectMemberPayload>("ProjectMemberAdd"));
  // The update payload type is what switches on the role comparison in Member; the other two
  // registrations store no detail.
  f.Register("ProjectMemberUpdate", Member<ProjectMemberUpdatePayload>("ProjectMemberUpdate"));
  f.Register("ProjectMemberDelete", Member<ProjectMemberDeletePayload>("ProjectMemberDelete"));
}

// Shortens every entry text longer than `width` code points.
bool ShortenTexts(ActivityDetails& details, std::size_t width) {
  // Tells the caller whether a text changed, which saves encoding the list again after a pass that
  // cut nothing.
  bool any = false;
  for (auto& d : details) {
    for (auto* side : {&d.Before, &d.After}) {
      // Either side of an entry may be absent; it is left absent rather than turned into an empty
      // list.
      if (!*side) continue;
      for (auto& e : **side) {
        if (CodePoints(e.Text) > width) {
          // The result is `width` code points plus the ellipsis, so a text cut at 4096 has 4097.
          // The next pass at 2048 cuts it again and drops the old ellipsis with the tail, so the
          // marks do not pile up.
          e.Text = std::string(utils::Utf8Prefix(e.Text, width)) + std::string(kEllipsis);
          any = true;
        }
      }
    }
  }
  return any;
}

}  // namespace

// Encodes the list in at most `limit` bytes, losing as little as it can: long texts are shortened
// first, then entries are dropped from the end, and "[]" is the last resort. The list is taken by
// value because both steps change it.
std::string FitActivityDetail(ActivityDetails details, std::size_t limit) {
  std::string text = service::EncodeActivityDetails(details);
  // The width halves from 4096 down to 16, nine passes at most, and the loop ends as soon as the
  // encoded text fits. Widths count code points while the limit counts bytes, so the size is
  // measured anew on the encoded text.
  for (std::size_t width = 4096; text.size() > limit && width >= 16; width /= 2) {
    if (ShortenTexts(details, width)) text = service::EncodeActivityDetails(details);
  }
  while (text.size() > limit && !details.empty()) {
    details.pop_back();
    // The closing entry goes into a copy. Added to `details` itself, it would be the one removed
    // by the next pop_back, and the loop would make no progress.
    ActivityDetails marked = details;
    response::ActivityDetail cut;
    cut.Field = std::string(kEllipsis);
    // Both sides are made present but empty, so the closing entry carries lists without texts
    // instead of absent sides.
    cut.Before.emplace();
    cut.After.emplace();
    marked.push_back(cut);
    text = service::EncodeActivityDetails(marked);
  }
  // Reached with a text still too long only when the closing entry alone exceeds the limit, or
  // when the list was empty from the start and its encoding did not fit. The fallback itself is
  // not measured against the limit.
  return text.size() > limit ? "[]" : text;
}

Family& ActivityFamily() {
  // The initializer runs once, even with concurrent first calls, and registers everything before a
  // caller gets the reference. The family inside the lambda is static too, so the returned pointer
  // stays valid after the lambda ends.
  static Family* family = [] {
    static Family f("Activity");
    RegisterAll(f);
    return &f;
  }();
  return *family;
}

}  // namespace morvane::event
