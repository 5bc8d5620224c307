#pragma once

// The global issue form layouts of the administration area: one layout (an
// issue type's "create" or "edit" form) with everything the form designer
// draws, its replacement as a whole, and its tabs. Every write is one
// transaction and reaches the dictionary snapshot of every server and every
// browser ("layouts", "tabs").

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "records/dict.hpp"
#include "records/request/dict.hpp"
#include "records/response/project.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// The placements of the layout by weight, each with its field (the zero
// record for a field that is gone), its options decoded, its typed default
// value, its field type and, for a field of one of the five issue
// dictionaries, the entry its default value names; and the tabs, the default
// tab (id 0, named in Simplified Chinese) first.
utils::Error GetIssueFormUIs(const std::string& issue_type_key, const std::string& ui_type,
                             response::IssueFormUIs2& out);

// Replaces the layout with the posted one: an object of tab ids (decimal
// keys) to the fields of that tab in order ({"field_id", "required"}), each
// field a field of the dictionary. A layout that names no field, or anything
// malformed, is refused ("ParamError") before anything is written.
utils::Error SaveIssueFormUI(const std::string& issue_type_key, const std::string& ui_type,
                             const boost::json::object& layout);

// The stored tabs of the layout.
utils::Error GetIssueFormTabs(const std::string& issue_type_key, const std::string& ui_type,
                              std::vector<model::DictIssueUITab>& out);

// A tab after the layout's others.
utils::Error AddIssueFormTab(const model::request::IssueFormUiTab& in, model::DictIssueUITab& out);
// Renames the tab or moves it to another layout: the posted "name",
// "issue_type_key" and "ui_type" (the layout's form type), none of them empty.
utils::Error ChangeIssueFormTab(const model::DictIssueUITab& tab, const boost::json::object& changes);
// Deletes the tab and the fields placed on it.
utils::Error RemoveIssueFormTab(const model::DictIssueUITab& tab);

}  // namespace morvane::service
