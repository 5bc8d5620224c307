#pragma once

// The search box's proposals: users, issues, projects and project documents
// whose searched columns contain the typed text. The text is a bound value
// of a position search, so "%", "_" and quotes are ordinary characters.
// Issues, projects and documents come only from the caller's projects.

#include <cstddef>
#include <string>
#include <vector>

#include "orm/query.hpp"
#include "records/response/common.hpp"
#include "records/response/issue.hpp"
#include "records/response/project.hpp"
#include "service/shared/error.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/project/member_directory.hpp"

namespace morvane::service {

// Each takes the text, the largest number of rows and an ordering written in
// code (an empty column: the database's order); a failed read returns its
// error and no rows.
// Users by display name, or by e-mail address where the viewer may read it;
// the contact details of the others are left out (HideContacts).
Error GetUserAutoComplete(const Viewer& viewer, const std::string& keyword, std::size_t limit,
                          const orm::Sort& ordering, std::vector<response::UserFormatted>& out);
Error GetIssueAutoComplete(const IssueCaller& caller, const std::string& keyword, std::size_t limit,
                           const orm::Sort& ordering, std::vector<response::IssueInfo>& out);
Error GetProjectAutoComplete(const IssueCaller& caller, const std::string& keyword, std::size_t limit,
                             const orm::Sort& ordering, std::vector<response::ProjectMainResponse>& out);
Error GetDocumentAutoComplete(const IssueCaller& caller, const std::string& keyword, std::size_t limit,
                              const orm::Sort& ordering, std::vector<response::ProjectFileInfo>& out);

}  // namespace morvane::service
