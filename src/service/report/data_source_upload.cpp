#include "service/report/data_source_upload.hpp"

#include <algorithm>
#include <filesystem>
#include <source_location>
#include <system_error>
#include <unordered_map>

#include "global/log.hpp"
#include "global/logger.hpp"
#include "service/files/upload.hpp"
#include "utils/files.hpp"
#include "utils/xlsx/reader.hpp"

namespace morvane::service {
namespace {
namespace upload_rows {

struct Column {
  std::string text;
  std::size_t at = 0;  // the cell of each row that the column takes
};

// The columns that the header names: its cells that hold a text, a text
// found twice being one column at its last place.
std::vector<Column> ColumnsOf(const utils::xlsx::Row& header) {
  std::vector<Column> columns;
  std::unordered_map<std::string, std::size_t> at;  // text -> place in columns
  for (const auto& [k, text] : header.cells()) {
    auto [it, fresh] = at.try_emplace(text, columns.size());
    if (!fresh) columns[it->second].text.clear();  // dropped below
    it->second = columns.size();
    columns.push_back({text, k});
  }
  std::erase_if(columns, [](const Column& c) { return c.text.empty(); });
  return columns;
}

std::string Failed(const std::string& why, std::source_location l = std::source_location::current()) {
  LogError("datasource workbook err: " + why, {}, l);
  return why;
}

}  // namespace upload_rows

// The rows of a sheet as the answer's columns, rows and rows_arr: an empty
// text, or why the sheet is refused.
std::string DatasourceRowsOf(const std::vector<utils::xlsx::Row>& sheet, response::DatasourceUpload& out) {
  out.Columns.emplace();
  out.Rows.emplace();
  out.RowsArr.emplace();
  if (sheet.empty()) return {};
  const std::vector<upload_rows::Column> columns = upload_rows::ColumnsOf(sheet.front());
  // Every row of the answer holds a text for every column: a few cells far
  // apart in a wide sheet would make millions of them.
  const std::size_t budget = utils::xlsx::Limits{}.max_cells;
  if (!columns.empty() && sheet.size() - 1 > budget / columns.size())
    return upload_rows::Failed("the sheet has too many cells: " + std::to_string(sheet.size() - 1) + " rows of " +
                               std::to_string(columns.size()) + " columns");
  for (const auto& c : columns) {
    out.Columns->push_back({{"title", c.text}, {"dataIndex", c.text}, {"key", c.text}, {"name", c.text}});
  }
  out.Rows->reserve(sheet.size() - 1);
  out.RowsArr->reserve(sheet.size() - 1);
  for (std::size_t r = 1; r < sheet.size(); ++r) {
    const utils::xlsx::Row& cells = sheet[r];
    auto& row = out.Rows->emplace_back();
    auto& list = out.RowsArr->emplace_back();
    list.reserve(columns.size());
    for (const auto& c : columns) {
      const std::string& cell = cells[c.at];
      row[c.text] = boost::json::string(cell);
      list.emplace_back(boost::json::string(cell));
    }
  }
  return {};
}

}  // namespace

std::string ReadDatasourceWorkbook(std::string_view bytes, response::DatasourceUpload& out) {
  utils::xlsx::Workbook book;
  if (std::string err = book.Open(bytes); !err.empty()) return upload_rows::Failed(err);
  std::vector<utils::xlsx::Row> rows;
  if (std::string err = book.ReadRows(book.ActiveSheet(), rows); !err.empty()) return upload_rows::Failed(err);
  return DatasourceRowsOf(rows, out);
}

std::string ReadUploadedWorkbook(const std::string& save_dir, const model::MainFileAttachment& attachment,
                                 response::DatasourceUpload& out) {
  if (!IsInsideFolder(attachment.RelatePath)) return upload_rows::Failed("the stored file lies outside its folder");
  const std::string path = save_dir + "/" + attachment.RelatePath;
  // A file larger than the reader takes is refused before it is read.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return upload_rows::Failed("open " + attachment.RelatePath + ": " + ec.message());
  if (size > utils::xlsx::Limits{}.max_archive) {
    return upload_rows::Failed("the workbook is larger than " + std::to_string(utils::xlsx::Limits{}.max_archive >> 20) +
                               " MiB");
  }
  auto [bytes, err] = utils::GetFileContent(path);
  if (err) return upload_rows::Failed(err.message());
  return ReadDatasourceWorkbook(bytes, out);
}

}  // namespace morvane::service
