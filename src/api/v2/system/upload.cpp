// uploadApi's uploads. The file is stored by the attachment upload service
// (size and type limits from the settings, a random stored name, the content
// type of its checked extension), from the body's temporary file when the
// server kept a large body there. The widget's route can also add the new
// attachment to an issue, but only to one that the caller may change. The
// project and issue an attachment is filed under must be ones the caller can
// see: an attachment is listed with its project's versions and removed with
// its project.

#include "api/v2/system/upload.hpp"

#include <string>
#include <utility>

#include "orm/json.hpp"
#include "records/issue.hpp"
#include "records/response/account.hpp"
#include "service/files/upload.hpp"
#include "service/issue/attachment.hpp"

namespace morvane::api {
namespace upload {
namespace {

// The upload's form, when the project it names (query or path "project_id")
// is one the caller can see and the issue it names ("issue_id") one of that
// project; the refusal, as for a missing record, when not. With
// `refuse_foreign_issue` false an issue that cannot be named is dropped from
// the form instead (the attachment is stored under no issue).
Result<service::UploadForm> CheckedForm(web::Context& c, bool refuse_foreign_issue) {
  service::UploadForm form = UploadOf(c);
  const std::uint64_t project_id = ParseId(form.project_id);
  if (project_id != 0) {
    auto project = Load<model::Project>(c, project_id);
    if (!project) return project.answer();
  }
  if (const std::uint64_t issue_id = ParseId(form.issue_id); issue_id != 0) {
    auto issue = Load<model::Issue>(c, issue_id);
    const bool named = issue && (project_id == 0 || static_cast<std::uint64_t>(issue->ProjectId) == project_id);
    if (!named) {
      if (refuse_foreign_issue) return issue ? NotFound() : issue.answer();
      form.issue_id.clear();
    }
  }
  return form;
}

// The stored attachment, or the upload service's message (already in the
// caller's language) when it was refused.
std::string Store(web::Context& c, service::UploadForm form, model::MainFileAttachment& out) {
  service::UploadLogic u = service::NewAttachmentUploadLogic(CallerOf(c), std::move(form));
  return u.PutAttachment(out);
}

Answer Put(web::Context& c) {
  auto form = CheckedForm(c, true);
  if (!form) return form.answer();
  model::MainFileAttachment attachment;
  if (std::string msg = Store(c, std::move(*form), attachment); !msg.empty()) {
    return response::FailWithMessage(std::move(msg));
  }
  return OkWith(std::move(attachment));
}

// The issue named by the query, when the caller may change it: a missing
// issue, one the caller cannot see or one whose project withholds the right
// to change issues is left alone alike.
void AddToIssue(web::Context& c, const model::MainFileAttachment& attachment) {
  if (c.Query("module").value_or("") != "issue") return;
  const std::uint64_t issue_id = ParseId(c.Query("issue_id").value_or(""));
  if (issue_id == 0) return;
  auto issue = Load<model::Issue>(c, issue_id);
  if (!issue) return;
  if (!service::MayChangeProjectIssues(UserId(c), static_cast<std::uint64_t>(issue->ProjectId))) return;
  (void)service::AppendIssueAttachment(issue->ID, attachment.ID);
}

// The widget's record is the whole body (no envelope). A refused upload says
// "error" with its message and answers HTTP 400, so that the widget shows the
// file as failed instead of uploaded. An issue the caller cannot name is left
// alone and the file is stored under no issue.
Answer PutByAntd(web::Context& c) {
  model::MainFileAttachment attachment;
  auto form = CheckedForm(c, false);
  const std::string msg = form ? Store(c, std::move(*form), attachment) : form.answer().ToEnvelope(Lang(c)).body.Msg;
  response::WrapAntdUpload out;
  out.Percent = 100;
  out.Uid = attachment.UUID;
  out.Name = attachment.OriginName;
  out.Url = attachment.Url;
  if (!msg.empty()) {
    out.Status = "error";
    out.Msg = msg;
  } else {
    AddToIssue(c, attachment);
    out.Status = "done";
    out.ThumbUrl = attachment.Url;
  }
  out.Attachment = std::move(attachment);
  c.Json(msg.empty() ? 200 : 400, orm::json::Encode(out));
  return Answer::Answered();
}

}  // namespace
}  // namespace upload

std::vector<NamedHandler> UploadHandlers() {
  return {{"uploadApi.Put", upload::Put}, {"uploadApi.PutByAntd", upload::PutByAntd}};
}

}  // namespace morvane::api
