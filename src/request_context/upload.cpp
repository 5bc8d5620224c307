/*
 * Turns an upload request into the form the upload service takes. Values are passed on as text,
 * without checks; the file is handed over as a callback that saves it.
 */
#include "request_context/upload.hpp"

#include <string>

#include "web/context.hpp"

namespace morvane::request {

service::UploadForm UploadFormOf(const web::Context& c) {
  service::UploadForm form;
  if (const web::FormFile* file = c.FormFileOf("file")) {
    // The form's file stays in the request's context while the upload runs.
    form.file = service::UploadedFile{file->filename, file->Size(),
                                      [file](const std::string& path, std::string& error) {
                                        return file->SaveTo(path, error);
                                      }};
  } else {
    form.form_error = c.FormError();
  }
  // Stays optional, so an absent "uuid" differs from an empty one; the later fields turn absent
  // into "".
  form.uuid = c.Query("uuid");
  form.module = c.Query("module").value_or("");
  // Presence decides: an empty "project_id" in the query still wins over the path's.
  if (std::optional<std::string> project = c.Query("project_id")) {
    form.project_id = *project;
  } else {
    form.project_id = std::string(c.Param("project_id"));
  }
  form.issue_id = c.Query("issue_id").value_or("");
  form.dir_uuid = c.Query("dir_uuid").value_or("");
  return form;
}

}  // namespace morvane::request
