#pragma once

// Importing issues from rows of text (a workbook or a JSON file) into one
// project. Every row is checked first against the global dictionaries, the
// users and the project's modules, versions, sprints, milestones and labels,
// with names and keys resolved to ids and keys; only when no row has an error
// are all rows created, in one transaction: every issue or none.

#include <cstdint>
#include <string>
#include <vector>

#include "records/issue.hpp"
#include "records/request/issue.hpp"
#include "records/response/issue.hpp"
#include "service/shared/error.hpp"
#include "service/shared/caller.hpp"
#include "service/issue/issue_create.hpp"

namespace morvane::service {

struct ImportResult {
  std::vector<model::Issue> created;            // in row order
  std::vector<response::ImportError> errors;    // the refused rows, by their "line"
};

// Imports the rows as issues of `user_id` into the project. The failure's
// text (text() and message()) is "Project'id :<id> not found", the
// organisation's "Org.IDNotFound" text with ":" and its id, the error of a
// project list that cannot be read, "import data error" when rows were
// refused (`errors` then names each row and its reasons) or "import server
// error" when the creation failed (`errors` names the row; nothing is created).
Error IssueImport(std::uint64_t user_id, const std::string& lang, std::uint64_t project_id,
                  const std::vector<model::IssueImport>& rows, ImportResult& out);

// The import of a caller: its user and its language.
Error Import(const Caller& caller, std::uint64_t project_id, const std::vector<model::IssueImport>& rows,
             ImportResult& out);

}  // namespace morvane::service
