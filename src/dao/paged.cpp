#include "dao/paged.hpp"

#include <cctype>

namespace morvane::dao {

std::string PageOrder(const orm::RecordMeta& meta, std::string_view column, std::string_view direction,
                      std::string_view default_direction) {
  const std::string col = CheckedOrder(meta, column, "").first;
  std::string dir;
  for (char c : direction) dir += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (dir != "asc" && dir != "desc") dir = std::string(default_direction);
  return orm::Quote(col) + " " + dir;
}

}  // namespace morvane::dao
