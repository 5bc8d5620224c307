#pragma once

// The answer form of a project document or folder, and the size text of a
// file; shared by the document lists and the search autocomplete.

#include <cstdint>
#include <string>

#include "records/project.hpp"
#include "records/response/project.hpp"

namespace morvane::service {

// "%.2f" of the size in B, KB, MB, GB, TB or PB.
std::string FormatFileSize(std::uint64_t bytes);

// The entry with its creator and modifier from the user map, its size text
// (files only; "is_dir" and "is_root" become 2 when not 1), its stamps as
// texts and, for a deleted entry, the time from which it counts as expired
// (deletion plus the setting "document_expire_second", else seven days).
response::ProjectFileInfo FormatProjectFile(const model::ProjectFile& file);

}  // namespace morvane::service
