#pragma once

#include <string>
#include <string_view>

namespace web {

// The content type of a file name's extension (case-insensitive), or "" when the
// extension is unknown.
std::string ContentTypeByExtension(std::string_view filename);

}  // namespace web
