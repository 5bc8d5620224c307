#pragma once

// Creating an issue with its side records: the row, its number, the parent's
// subtask counter, the version, label and assistant rows, the binding of its
// attachments and its custom field values, all in one transaction. The number
// is the issue's id in decimal, written in the same transaction, so numbers
// never repeat however many requests create issues at once.

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "records/issue.hpp"
#include "records/request/issue.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// Creates the issue of a request: the project and its organisation are read,
// the status is checked against the project's strict status flow, and the
// issue is written with its side records. Failures carry a finished text in
// the language (text()); nothing is written then. `out` is the created issue,
// with its id and number.
utils::Error IssueAdd(std::uint64_t current_user_id, const std::string& lang, const model::IssueAdd& request,
                      model::Issue& out);

// The creation of one row of an import: the organisation is given, no status
// flow applies (an empty status becomes "pending") and no attachment is bound.
utils::Error IssueAddByImport(std::uint64_t current_user_id, std::uint64_t org_id, const std::string& lang,
                              const model::IssueAdd& request, model::Issue& out);
// The creations of all rows of an import in one transaction: every issue is
// created or none. On a failure `failed` (when given) is the index of the
// request that failed and `out` is empty.
utils::Error IssueAddAllByImport(std::uint64_t current_user_id, std::uint64_t org_id, const std::string& lang,
                                 const std::vector<model::IssueAdd>& requests, std::vector<model::Issue>& out,
                                 std::size_t* failed = nullptr);

}  // namespace morvane::service
