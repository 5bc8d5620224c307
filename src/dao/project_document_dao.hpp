#pragma once

// The folder listing of a project's document area, on top of the document
// data-access object.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/document_dao.hpp"

namespace morvane::dao {

class ProjectDocumentListDao : public ProjectFileDao {
 public:
  // The live entries of the project directly in the folder (dir_uuid), or at
  // the top (is_root 1) when `at_root`; with an extension list only entries
  // whose ext is in it (none when `exts` is null); with a keyword only names
  // that contain it literally. Ordered by is_dir, then the checked column and
  // direction (ascending unless "desc"), then updated_at descending unless the
  // column is updated_at.
  orm::Error GetsInFolder(std::uint64_t project_id, bool at_root, const std::string& dir_uuid,
                          const std::vector<std::string>* exts, const std::string& keyword,
                          const std::string& order_field, const std::string& direction,
                          std::vector<model::ProjectFile>& out) const;
};

inline ProjectDocumentListDao GetProjectDocumentListDao() { return {}; }

}  // namespace morvane::dao
