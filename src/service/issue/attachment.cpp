/*
 * Maintains an issue's list of attachment ids together with the attachment records and their local
 * files. Removals, whether by uuid or from the difference of an old and a new list, end in
 * DeleteAttachmentByIdArr, which deletes the record first and the file after it. Appending reads
 * and writes the list under a lock on the issue's row.
 */
#include "service/issue/attachment.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "dao/issue.hpp"
#include "dao/issue_rows.hpp"
#include "dao/system_dao.hpp"
#include "dao/transaction.hpp"
#include "global/logger.hpp"
#include "service/shared/permission.hpp"
#include "service/files/upload.hpp"

namespace morvane::service {

Error DeleteAttachmentByIssueAndUuid(const std::string& uuid, std::uint64_t issue_id, model::MainFileAttachment& out) {
  out = {};
  if (issue_id == 0) return {};
  model::Issue issue;
  dao::GetIssueDao().Get(issue_id, issue);
  model::MainFileAttachment found;
  // The lookup by uuid knows nothing of the issue, so the check below ties the attachment to it
  // before anything is changed.
  if (orm::Error e = dao::GetMainFileAttachmentDao().GetByUUID(uuid, found)) return e;
  const auto& ids = issue.AttachmentIdArr.items();
  if (std::find(ids.begin(), ids.end(), found.ID) == ids.end()) return orm::Error::NotFound();
  std::vector<std::uint64_t> rest;
  for (std::uint64_t id : ids)
    if (id != found.ID) rest.push_back(id);
  // The list loses the id before the record goes, so a stop between the two steps leaves an
  // unlisted record and not a listed id without one.
  dao::GetIssueDao().UpdateByMap(issue_id, {{std::string(model::Issue::Col::AttachmentIdArr), model::JsonUintArr(rest)}});
  DeleteAttachmentByIdArr({found.ID});
  out = std::move(found);
  return {};
}

// A user or project of 0 is refused before any lookup, even for holders of the global key, which
// is asked for only when the project's own keys do not suffice.
bool MayChangeProjectIssues(std::uint64_t user_id, std::uint64_t project_id) {
  if (user_id == 0 || project_id == 0) return false;
  const std::vector<std::string> keys = GetProjectPermsByUserID(user_id, project_id);
  if (std::find(keys.begin(), keys.end(), "PermUpdateIssue") != keys.end()) return true;
  return PermissionGlobalCheck(user_id, "perm_global_manage_issue");
}

Error AppendIssueAttachment(std::uint64_t issue_id, std::uint64_t attachment_id) {
  if (issue_id == 0 || attachment_id == 0) return orm::Error::NotFound();
  return dao::WriteTransaction({model::Issue::Meta().table}, [&](orm::Session& s) -> orm::Error {
    model::Issue issue;
    if (orm::Error e = dao::LockIssue(s, issue_id, issue)) return e;
    // The list is rebuilt without repeats: 4, 4, 9 with a new 7 becomes 4, 9, 7, and adding 9
    // again leaves 4, 9.
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id : issue.AttachmentIdArr.items())
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    if (std::find(ids.begin(), ids.end(), attachment_id) == ids.end()) ids.push_back(attachment_id);
    return orm::From<model::Issue>(s).Where("id = ?", issue_id).Update(
        {{std::string(model::Issue::Col::AttachmentIdArr), model::JsonUintArr(ids)}});
  });
}

// Old ids 1, 2, 3 against new ids 2, 5 remove 1 and 3; the added 5 is not touched.
void DeleteAttachmentByIssueUpdate(const std::vector<std::uint64_t>& old_ids, const std::vector<std::uint64_t>& new_ids) {
  std::vector<std::uint64_t> dropped;
  for (std::uint64_t id : old_ids)
    if (std::find(new_ids.begin(), new_ids.end(), id) == new_ids.end()) dropped.push_back(id);
  DeleteAttachmentByIdArr(dropped);
}

void DeleteAttachmentByIdArr(const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return;
  const auto dao = dao::GetMainFileAttachmentDao();
  const std::string folder = GetAttachmentSavePath();
  for (std::uint64_t id : ids) {
    model::MainFileAttachment a;
    if (dao.Get(id, a) || a.RelatePath.empty()) {
      GlobalLogger->Error("attachment not removed: no readable record with a file", {{"id", id}});
      continue;
    }
    dao.Delete(id);
    // The check stands before the path is joined to the folder, so a path that leads out of it
    // does not reach the removal. The record is already deleted by then.
    if (!IsInsideFolder(a.RelatePath)) {
      GlobalLogger->Error("attachment path leaves its folder, file kept", {{"absPath", a.RelatePath}});
      continue;
    }
    const std::string path = folder + "/" + a.RelatePath;
    std::error_code ec;
    // This form of remove reports through `ec` instead of throwing. It also returns false with a
    // clear `ec` when there was no file, hence the two messages.
    if (!std::filesystem::remove(path, ec)) {
      GlobalLogger->Error("os.Remove err :" + (ec ? ec.message() : std::string("no such file or directory")),
                          {{"absPath", path}});
    }
  }
}

}  // namespace morvane::service
