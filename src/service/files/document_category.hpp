#pragma once

// The document categories of a project: named groups of file extensions by
// which uploaded documents are classified and the document listing is
// filtered. A project's list is made of the seven built-in categories the
// first time it is read without any. Every write clears the table's read
// cache, so the next read of any project's list goes to the database.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "records/project.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The project's categories, highest order weight first, with their creation
// times as texts; the built-in ones are made (by `creator`) when it has none.
Error ListDocumentCategories(std::uint64_t project_id, std::uint64_t creator,
                             std::vector<model::ProjectFileCategory>& out);
// Whether a category of the project other than `except_id` has the name.
bool DocumentCategoryNameUsed(std::uint64_t project_id, const std::string& name, std::uint64_t except_id = 0);
// Inserts the category with a key of its own: the project id, "-" and the
// current Unix second, and a further "-" and number when a category of the
// project has that key already. A display mark of 0 is stored as 1.
Error AddDocumentCategory(model::ProjectFileCategory& row);
// Writes the changes ("name", "icon", "color", "value", "is_display") to
// the category; "value" is stored as the JSON text of its list.
Error ChangeDocumentCategory(const model::ProjectFileCategory& row, const boost::json::object& changes);
// Deletes the category; documents that carry its key keep it.
Error DeleteDocumentCategory(const model::ProjectFileCategory& row);
// Gives the listed categories (each one of the project's, each once) the
// weights 10000, 9999, ... in the list's order, in one transaction.
Error OrderDocumentCategories(std::uint64_t project_id, const std::vector<std::uint64_t>& ids);

// A category's creation time as the installation shows times.
void FillDocumentCategoryTime(model::ProjectFileCategory& row);

}  // namespace morvane::service
