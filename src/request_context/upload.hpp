#pragma once

// What an upload request sends, read from its context for the upload logic
// (service/files/upload.hpp).

#include "service/files/upload.hpp"

namespace web {
class Context;
}

namespace morvane::request {

// The form file "file" (which lives as long as the request), the form's read
// failure and the query values "uuid", "module", "project_id" (else the
// path's), "issue_id" and "dir_uuid".
service::UploadForm UploadFormOf(const web::Context& c);

}  // namespace morvane::request
