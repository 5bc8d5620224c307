// uploadApi's uploads. The file is stored by the attachment upload service
// (size and type limits from the settings, a random stored name, the content
// type of its checked extension), from the body's temporary file when the
// server kept a large body there. The widget's route can also add the new
// attachment to an issue, but only to one that the caller may change.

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

// The stored attachment, or the upload service's message (already in the
// caller's language) when it was refused.
std::string Store(web::Context& c, model::MainFileAttachment& out) {
  service::UploadLogic u = service::NewAttachmentUploadLogic(CallerOf(c), UploadOf(c));
  return u.PutAttachment(out);
}

Answer Put(web::Context& c) {
  model::MainFileAttachment attachment;
  if (std::string msg = Store(c, attachment); !msg.empty()) return response::FailWithMessage(std::move(msg));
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

// The widget's record is the whole body (no envelope), HTTP 200 either way;
// a refused upload says "error" with the service's message.
Answer PutByAntd(web::Context& c) {
  model::MainFileAttachment attachment;
  const std::string msg = Store(c, attachment);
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
  c.Json(200, orm::json::Encode(out));
  return Answer::Answered();
}

}  // namespace
}  // namespace upload

std::vector<NamedHandler> UploadHandlers() {
  return {{"uploadApi.Put", upload::Put}, {"uploadApi.PutByAntd", upload::PutByAntd}};
}

}  // namespace morvane::api
