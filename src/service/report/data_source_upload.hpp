#pragma once

// The columns and rows that a report data source takes from a workbook: the
// active sheet of an uploaded xlsx file, read through the bounded workbook
// reader (utils/xlsx) that the issue import uses. The first row names the
// columns (a text found twice is one column, at its last place); every
// further row gives one entry of "rows" (column text to the row's cell, an
// empty text where the row is shorter) and one of "rows_arr" (the same texts
// in the order of the columns). A sheet whose answer would hold more cells
// than the reader reads (rows x columns, the empty ones too) is refused.

#include <string>
#include <string_view>
#include <vector>

#include "records/response/project.hpp"
#include "records/system.hpp"

namespace morvane::service {

// Reads the workbook in the bytes: an empty text when it was read, else why not.
std::string ReadDatasourceWorkbook(std::string_view bytes, response::DatasourceUpload& out);

// Reads the stored attachment (below the attachment folder `save_dir`) as a
// workbook: an empty text when it was read, else why not. The attachment
// stays stored either way.
std::string ReadUploadedWorkbook(const std::string& save_dir, const model::MainFileAttachment& attachment,
                                 response::DatasourceUpload& out);

}  // namespace morvane::service
