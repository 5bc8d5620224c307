/*
 * Turns a stored document or folder into the record sent to clients, adding the names, size and
 * time texts that the table does not hold. User names come from the shared dictionary, and the
 * time format and expiry period from the settings.
 */
#include "service/files/document_format.hpp"

#include <cstdio>

#include "service/shared/dict_cache.hpp"
#include "utils/convert.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {

std::string FormatFileSize(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  const double kib = 1024.0;
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Petabytes are taken first because the loop stops at TB. The unit is chosen before rounding:
  // 1536 gives "1.50KB", but 1048575 gives "1024.00KB".
  if (value >= kib * kib * kib * kib * kib) {
    value /= kib * kib * kib * kib * kib;
    unit = 5;
  } else {
    while (unit < 4 && value >= kib) {
      value /= kib;
      ++unit;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f%s", value, kUnits[unit]);
  return text;
}

response::ProjectFileInfo FormatProjectFile(const model::ProjectFile& file) {
  response::ProjectFileInfo info;
  // Assigning through the base copies the stored columns and leaves the answer's own fields to be
  // filled below.
  static_cast<model::ProjectFile&>(info) = file;
  if (info.IsDir != 1) {
    info.IsDir = 2;
    info.SizeText = FormatFileSize(file.Size);
  }
  if (info.IsRoot != 1) info.IsRoot = 2;
  const auto dict = GetDictSet();
  const auto& users = dict->Get<&response::DictMap::Users>().map;
  // An id missing from the map leaves the user field at its default.
  if (auto it = users.find(file.CreateById); it != users.end()) info.CreateByUser = it->second;
  if (auto it = users.find(file.ModifierId); it != users.end()) info.ModifierUser = it->second;
  const std::string format = Setting("datetime_format");
  info.CreatedAtText = utils::GetFormatDateTime(static_cast<std::int64_t>(file.CreatedAt), format);
  info.UpdatedAtText = utils::GetFormatDateTime(static_cast<std::int64_t>(file.UpdatedAt), format);
  info.DeletedAtText = utils::GetFormatDateTime(static_cast<std::int64_t>(file.DeletedAt), format);
  if (file.DeletedAt != 0) {
    std::uint64_t expire = utils::ParseId(Setting("document_expire_second"));
    // 604800 is 7 * 24 * 3600, so an entry deleted at second 1000 expires at 605800.
    if (expire == 0) expire = 604800;
    info.ExpiredAtText = utils::GetFormatDateTime(static_cast<std::int64_t>(file.DeletedAt + expire), format);
  }
  return info;
}

}  // namespace morvane::service
