#pragma once

// The rows that a project template gives every project made from it, for the
// signed-in side and the administration area alike: its modules, labels,
// label categories (which name labels of the same template) and roles (each
// with the project permission keys it grants). Rows are listed, added at the
// end of their template's list, changed, deleted (closing the gap in the
// order) and dragged within their template's list.
//
// Every write of several rows is one transaction and leaves the data-access
// caches in step, so that a project created from the template afterwards
// gets what the template now holds. A value that the row's column, or the
// project's column it is copied into, cannot hold is "ParamError"; a failed
// write "ServerErrorWithMsg" with the database's text.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/project_template.hpp"
#include "records/response/project.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// What a row links besides its own columns: a label category's labels (ids of
// labels of the category's template, in their order; the caller checked
// them) and a role's permission keys (each kept once). Absent keeps what the
// row has; an addition starts with none.
struct TemplatePartLinks {
  std::optional<std::vector<std::uint64_t>> label_ids;
  std::optional<std::vector<std::string>> perm_keys;
};

// `Row` is one of model::ProjectTplModule, ProjectTplLabel,
// ProjectTplCategoryLabel and ProjectTplRole.

// The template's rows, lowest order weight first.
template <class Row>
Error GetTemplateParts(std::uint64_t tpl_id, std::vector<Row>& out);
// The template's label categories, each with the labels it names (of the
// same template, in the category's order; null when none).
Error GetTemplateCategoryLabels(std::uint64_t tpl_id,
                                std::vector<response::ProjectTemplateCategoryLabelResponse>& out);
// A role with its permission rows.
response::ProjectTemplateRoleResponse TemplateRoleWithPerms(const model::ProjectTplRole& role);

// Inserts the row (its template, name and texts as given) after the last row
// of its template, with its links; `row` receives its id and weight.
template <class Row>
Error AddTemplatePart(Row& row, const TemplatePartLinks& links);
// Writes the given columns ("name", "description", "color") of the row and
// its links that are given; nothing else of the row changes.
template <class Row>
Error ChangeTemplatePart(const Row& row, const boost::json::object& columns, const TemplatePartLinks& links);
// Deletes the row (a role with its permission rows) and closes the gap.
template <class Row>
Error DeleteTemplatePart(const Row& row);
// Places the row directly after the target row of the same template (first
// without a target, id 0).
template <class Row>
void DragTemplatePart(const Row& row, std::uint64_t target_id);

}  // namespace morvane::service
