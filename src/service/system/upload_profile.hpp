#pragma once

// The storage profile of attachments as the browser reads it for direct
// uploads (a Qiniu profile carries an upload token, renewed shortly before it
// expires), and the change of a profile by its type, which can also choose it
// for attachments or documents. The profiles' keys never leave the server.

#include <boost/json/object.hpp>

#include "records/system.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The attachment profile with a valid upload token ("DataNotFound" when the
// setting names none), answered without its keys but with its token.
Error AttachmentProfile(boost::json::object& out);
// Writes the posted keys of the profile named by "type" ("ParamError"
// without one, "DataNotFound" when there is none): "is_attachment_using" and
// "is_document_using" 1 make it the profile of attachments or documents, and
// everything is written in one transaction. Keys posted empty or masked keep
// the stored ones; `written` holds what was written, without the keys.
Error ChangeUploadProfile(const boost::json::object& changes, boost::json::object& written);

}  // namespace morvane::service
