#pragma once

// Zip archives and xlsx workbooks made in memory, for the tests of the
// workbook reader and of the uploads that carry workbooks.

#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// A zip archive of the entries (name, content), deflated.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);

// One sheet of a workbook: its name and the rows of its "sheetData" as XML.
struct XlsxSheet {
  std::string name;
  std::string rows_xml;
};

// A workbook of the sheets, the sheet at `active` active; `extra` entries are
// added as they are (they may replace the made ones).
std::string MakeXlsx(const std::vector<XlsxSheet>& sheets, std::size_t active = 0,
                     const std::vector<std::pair<std::string, std::string>>& extra = {});

// A row of inline-string cells, "<row r=..>" with cells A, B, ... holding the texts.
std::string XlsxRow(std::size_t number, const std::vector<std::string>& texts);

}  // namespace morvane::test
