#pragma once

// Removing issue attachments: one attachment of an issue by its uuid, the
// attachments an issue change dropped, and a list of attachments by id. A
// removal deletes the record and the local file; a copy in an object store
// stays there.

#include <cstdint>
#include <string>
#include <vector>

#include "records/system.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The attachment with the uuid, when the issue names it, is dropped from the
// issue's list and removed; the removed record is returned. An issue id of 0
// gives the empty record and no error; an unknown uuid or an attachment the
// issue does not name gives the not-found error and changes nothing.
Error DeleteAttachmentByIssueAndUuid(const std::string& uuid, std::uint64_t issue_id, model::MainFileAttachment& out);

// Removes the ids of the old list that the new one no longer holds.
void DeleteAttachmentByIssueUpdate(const std::vector<std::uint64_t>& old_ids, const std::vector<std::uint64_t>& new_ids);

// Whether the user may change the issues of the project: "PermUpdateIssue"
// there, or the global key that opens every project's issues.
bool MayChangeProjectIssues(std::uint64_t user_id, std::uint64_t project_id);

// Appends the attachment's id to the issue's list of attachments, which then
// holds each id once, at its first place. The issue's row is locked while its
// list is read and written, so that uploads at the same moment all land.
Error AppendIssueAttachment(std::uint64_t issue_id, std::uint64_t attachment_id);

// Removes each attachment of the list in order. An id that cannot be read, or
// whose record names no file, is skipped and the rest of the list goes on; a
// file that cannot be removed is logged.
void DeleteAttachmentByIdArr(const std::vector<std::uint64_t>& ids);

}  // namespace morvane::service
