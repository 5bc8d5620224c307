#pragma once

// The issue workbook: one project's issues written to an xlsx file (one sheet,
// a title row in the caller's language, one row per issue), and the rows of an
// uploaded xlsx or JSON file read as import rows for IssueImport. The reads
// are bounded: a file of more than kMaxImportRows rows is refused whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/request/issue.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The most issue rows one import file may hold.
inline constexpr std::size_t kMaxImportRows = 10000;

// The titles of the workbook's 44 columns in the language ("Import." keys,
// the bare name where the language has no text).
std::vector<std::string> WorkbookTitles(const std::string& lang);

// Every issue of the project as the xlsx file's bytes; a project whose issues
// cannot be read gives the title row alone. Fails only when the file cannot
// be written.
Error ExportIssueWorkbook(const Caller& caller, std::uint64_t project_id, std::string& bytes);

// The rows of an xlsx file: the sheet "Sheet1" (in any case) or else the
// active one; the title row's first cell chooses the titles' language (a text
// of the configuration's "import_no" map, else "en"), and each column is read
// into the import field its title names. Start and due dates given as serial
// day numbers become "YYYY-MM-DD 00:00:00", dates already written as
// "YYYY-MM-DD" get the time "00:00:00", and an empty cell is no date; other
// texts are passed on for the import to refuse. Fails with the reader's
// reason ("ServerError" + ":" + why).
Error ReadImportWorkbook(std::string_view bytes, std::vector<model::IssueImport>& rows);

// The rows of a JSON file: one list of objects whose keys are those of
// IssueImport without regard to case, every value a text but "line" (a
// non-negative number). Fails with "ServerError" + ": " + why.
Error ReadImportJson(std::string_view bytes, std::vector<model::IssueImport>& rows);

}  // namespace morvane::service
