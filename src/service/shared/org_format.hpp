#pragma once

// The presented form of an organisation: the stored row with its avatar as an
// absolute address, whether that file exists, and its creation time as text.

#include "records/response/common.hpp"
#include "records/system.hpp"

namespace morvane::service {

// Never fails; "projects" and "users" stay absent (the callers fill them).
response::MainOrgResponse FormatOrg(const model::Org& org);

}  // namespace morvane::service
