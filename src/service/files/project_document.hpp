#pragma once

// The document area of a project: folders and files in a tree, the folder
// listing, the recent and own lists, the answer form of an entry, and moving
// entries to the recycle bin and back with the entries inside a folder. The
// permanent deletion is UploadLogic::DeleteDocument (upload.hpp).

#include <cstdint>
#include <string>
#include <vector>

#include "records/project.hpp"
#include "records/response/project.hpp"
#include "service/files/document_format.hpp"
#include "service/caller.hpp"
#include "service/error.hpp"

namespace morvane::service {

class DocumentLogic {
 public:
  // The language of the texts of the refusals that the entry operations write.
  std::string Language = "en";
  std::uint64_t UserId = 0;

  // A new folder in the parent (the project's top when empty).
  model::ProjectFile CreateDir(const std::string& name, const std::string& parent_uuid, std::uint64_t project_id);
  // The live entries of the folder (the top when empty), optionally by category
  // key and by a keyword the name contains literally.
  Error Gets(std::uint64_t project_id, const std::string& dir_uuid, const std::string& category,
             const std::string& keyword, const std::string& order_field, const std::string& direction,
             std::vector<response::ProjectFileInfo>& out);
  // The folder tree of the project; each folder shows at most once, also when
  // folders name each other as their holders.
  std::vector<response::ProjectDirTree> GetProjectDirsTree(std::uint64_t project_id);
  static std::vector<response::ProjectDirTree> GetProjectSubDirsTree(const std::vector<model::ProjectFile>& dirs,
                                                                     const std::string& parent_uuid);
  Error GetsByUpdateLast(std::uint64_t project_id, std::vector<response::ProjectFileInfo>& out);
  Error GetsByMyCreate(std::uint64_t project_id, const std::string& keyword, const std::string& order_field,
                       const std::string& direction, std::vector<response::ProjectFileInfo>& out);
  Error GetsByRecycle(std::uint64_t project_id, std::vector<response::ProjectFileInfo>& out);
  response::ProjectFileInfo Format(const model::ProjectFile& file) const;

  // Moves the entry (and, for a folder, its live entries, marked as deleted
  // with their folder) to the recycle bin. The first failure is the answer.
  std::string SoftDelete(bool child, model::ProjectFile file);
  // Brings the entry back with the deleted entries of a folder; excluded ids stay.
  std::string Restore(const std::vector<std::uint64_t>& excluded, const model::ProjectFile& file);

 private:
  std::string Translated(std::string_view key) const;
  std::string TranslatedWithMsg(std::string_view msg) const;
  Error Formatted(orm::Error e, const std::vector<model::ProjectFile>& rows,
                  std::vector<response::ProjectFileInfo>& out) const;
};

DocumentLogic NewDocumentLogic(const Caller& caller);

}  // namespace morvane::service
