#include "service/report/data_source_upload.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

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

std::vector<Column> ColumnsOf(const std::vector<std::string>& header) {
  std::vector<Column> columns;
  for (std::size_t k = 0; k < header.size(); ++k) {
    if (header[k].empty()) continue;
    auto seen = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.text == header[k]; });
    if (seen != columns.end()) columns.erase(seen);
    columns.push_back({header[k], k});
  }
  return columns;
}

std::string Failed(const std::string& why) {
  if (GlobalLogger) GlobalLogger->Error("datasource workbook err: " + why);
  return why;
}

}  // namespace upload_rows
}  // namespace

void DatasourceRowsOf(const std::vector<std::vector<std::string>>& sheet, response::DatasourceUpload& out) {
  out.Columns.emplace();
  out.Rows.emplace();
  out.RowsArr.emplace();
  if (sheet.empty()) return;
  const std::vector<upload_rows::Column> columns = upload_rows::ColumnsOf(sheet.front());
  for (const auto& c : columns) {
    out.Columns->push_back({{"title", c.text}, {"dataIndex", c.text}, {"key", c.text}, {"name", c.text}});
  }
  out.Rows->reserve(sheet.size() - 1);
  out.RowsArr->reserve(sheet.size() - 1);
  for (std::size_t r = 1; r < sheet.size(); ++r) {
    const std::vector<std::string>& cells = sheet[r];
    auto& row = out.Rows->emplace_back();
    auto& list = out.RowsArr->emplace_back();
    list.reserve(columns.size());
    for (const auto& c : columns) {
      const std::string cell = c.at < cells.size() ? cells[c.at] : std::string();
      row[c.text] = boost::json::string(cell);
      list.emplace_back(boost::json::string(cell));
    }
  }
}

std::string ReadDatasourceWorkbook(std::string_view bytes, response::DatasourceUpload& out) {
  utils::xlsx::Workbook book;
  if (std::string err = book.Open(bytes); !err.empty()) return upload_rows::Failed(err);
  std::vector<utils::xlsx::Row> rows;
  if (std::string err = book.ReadRows(book.ActiveSheet(), rows); !err.empty()) return upload_rows::Failed(err);
  DatasourceRowsOf(rows, out);
  return {};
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
