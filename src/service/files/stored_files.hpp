#pragma once

// The stored files of documents and attachments, once their records are gone
// for good: the local copy below the folder of its kind and the object in the
// store of the storage row that holds it. The final deletion of documents and
// the deletion of a whole project both remove files through here, after the
// commit of the rows' deletion, so that a rolled-back deletion leaves every
// file in place.

#include <cstdint>
#include <string>
#include <vector>

#include "orm/db.hpp"
#include "records/project.hpp"
#include "records/system.hpp"

namespace morvane::service {

// What one removal did; both texts are "" when that part went well (or there
// was no object to remove).
struct FileRemoval {
  std::string local_error;  // the local copy could not be removed
  std::string store_error;  // the object could not be removed from its store
  bool local_row = false;   // the storage row is the local folder
};

// A document's stored file (none for a folder or an entry without a path):
// the local copy at the document folder and its path, and the object named
// by its file name in the store of its storage row ("oss_id"). `row`, when
// its id is the entry's, is taken instead of reading the row again.
FileRemoval RemoveDocumentFile(const model::ProjectFile& file, const model::MainOss* row = nullptr);

// An attachment's stored file: the local copy at the attachment folder and
// its path, and the object named by its file name in the store of its source.
FileRemoval RemoveAttachmentFile(const model::MainFileAttachment& attachment);

// The same for every record. Each failure is logged where it happens; the
// records are gone, so nothing is left to answer for them.
void RemoveDocumentFiles(const std::vector<model::ProjectFile>& files);
void RemoveAttachmentFiles(const std::vector<model::MainFileAttachment>& attachments);

// Inside the caller's transaction: the project's documents and attachments,
// the deleted ones too, read before the project's rows go (their stored files
// are removed after the commit).
orm::Error ReadProjectStoredFiles(orm::Session& s, std::uint64_t project_id, std::vector<model::ProjectFile>& documents,
                                  std::vector<model::MainFileAttachment>& attachments);

// Inside the caller's transaction: the user's upload that belongs to no issue
// yet, of the project or of none, given to the new issue (another user's
// pending upload stays theirs).
orm::Error ClaimUploadForIssue(orm::Session& s, std::uint64_t attachment_id, std::uint64_t user_id,
                               std::int64_t project_id, std::uint64_t issue_id);

}  // namespace morvane::service
