#pragma once

// Issue form layouts: which custom fields the "create" and "edit" forms of an
// issue type show, on which tab, in which order and whether each is required.
// The global layout (edited in the administration area) is the default; a new
// issue type starts from a copy of another type's layout, and a project gets
// its own copy of a type's layout the first time its form is asked for.

#include <cstdint>
#include <string>
#include <vector>

#include "orm/db.hpp"
#include "records/dict.hpp"
#include "records/project_dict.hpp"

namespace morvane::service {

struct IssueDefaultFormLayout {
  std::vector<model::DictIssueUI> items;    // every form type, lowest order weight first
  std::vector<model::DictIssueUITab> tabs;  // database order
};

struct ProjectIssueFormLayoutCopy {
  std::vector<model::ProjectIssueFormLayout> items;
  std::vector<model::ProjectIssueFormTab> tabs;
};

// The global layout of an issue type; a failed read gives what it returned
// (as a rule nothing). An empty key names no type and gives an empty layout.
IssueDefaultFormLayout GetIssueDefaultFormLayout(const std::string& issue_type_key);

// Copies the global layout items of `source_key` to the new type `new_key`,
// without tabs (every copied item stands on no tab), in one transaction: a
// failure is logged and copies nothing.
void InitIssueDefaultFormLayout(const std::string& new_key, const std::string& source_key);
// The same inside the caller's transaction: every item is inserted or none.
orm::Error CopyIssueDefaultFormLayout(orm::Session& s, const std::string& new_key, const std::string& source_key);

// Copies the global layout of `source_key` (tabs, then items, every form type)
// into the project's own tables under `issue_type_key`, items weighted so that
// the project's list, highest weight first, shows them in the global order.
// A form type of which the project already holds tabs or items is not copied
// again. Failed inserts are skipped; the rows created are returned.
ProjectIssueFormLayoutCopy InitProjectIssueFormLayoutByeDict(std::uint64_t project_id,
                                                             const std::string& issue_type_key,
                                                             const std::string& source_key);

// The first use of a project's form: when the project has no layout items of
// the type and form type, the type's global layout is copied into it. True
// when a copy was made.
bool EnsureProjectIssueFormLayout(std::uint64_t project_id, const std::string& issue_type_key,
                                  const std::string& form_type);

}  // namespace morvane::service
