#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// documentApi: a project's folders and files, text documents, uploads,
// copies and moves, the recycle bin and downloads.
std::vector<NamedHandler> DocumentHandlers();

// ProjectDocumentCategoryApi: a project's document categories.
std::vector<NamedHandler> DocumentCategoryHandlers();

}  // namespace morvane::api
