// uploadApi's uploads. The file is stored by the attachment upload service
// (size and type limits from the settings, a random stored name, the content
// type of its checked extension), from the body's temporary file when the
// server kept a large body there. The widget's route can also add the new
// attachment to an issue, but only to one that the caller may change; when
// it cannot, the upload fails and nothing is stored. The project and issue an
// attachment is filed under must be ones the caller can see: an attachment is
// listed with its project's versions and removed with its project.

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

// The issue the widget's upload is to be added to: "module" "issue" with an
// "issue_id" that is a number other than 0 (0 when the upload names none). It
// must be an issue the caller may change, of the project the upload names
// when it names one: a missing issue and one the caller cannot see answer
// alike.
Result<std::uint64_t> TargetIssue(web::Context& c, const service::UploadForm& form) {
  if (c.Query("module").value_or("") != "issue") return std::uint64_t{0};
  const std::uint64_t issue_id = ParseId(c.Query("issue_id").value_or(""));
  if (issue_id == 0) return std::uint64_t{0};
  auto issue = Load<model::Issue>(c, issue_id);
  if (!issue) return issue.answer();
  const auto project_id = static_cast<std::uint64_t>(issue->ProjectId);
  if (const std::uint64_t named = ParseId(form.project_id); named != 0 && named != project_id) return NotFound();
  if (!service::MayChangeProjectIssues(UserId(c), project_id)) return Refusal("NoProjectPermission");
  return issue->ID;
}

// The widget's upload: the stored attachment, added to the issue it names;
// the failure's message (in the caller's language) when the file was refused
// or could not be added to that issue, which then keeps no copy of it.
std::string StoreForWidget(web::Context& c, model::MainFileAttachment& out) {
  auto message = [&c](const Answer& refused) { return refused.ToEnvelope(Lang(c)).body.Msg; };
  auto form = CheckedForm(c, false);
  if (!form) return message(form.answer());
  auto target = TargetIssue(c, *form);
  if (!target) return message(target.answer());
  if (std::string msg = Store(c, std::move(*form), out); !msg.empty()) return msg;
  if (*target == 0) return "";
  if (service::Error err = service::AppendIssueAttachment(*target, out.ID)) {
    service::DeleteAttachmentByIdArr({out.ID});
    out = {};
    return message(err.IsNotFound() ? NotFound() : Failed(err, Cause::kHidden));
  }
  return "";
}

// The widget's record is the whole body (no envelope). A refused upload says
// "error" with its message and answers HTTP 400, so that the widget shows the
// file as failed instead of uploaded; so does an upload that names an issue
// to add the file to and could not add it there.
Answer PutByAntd(web::Context& c) {
  model::MainFileAttachment attachment;
  const std::string msg = StoreForWidget(c, attachment);
  response::WrapAntdUpload out;
  out.Percent = 100;
  out.Uid = attachment.UUID;
  out.Name = attachment.OriginName;
  out.Url = attachment.Url;
  if (!msg.empty()) {
    out.Status = "error";
    out.Msg = msg;
  } else {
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
