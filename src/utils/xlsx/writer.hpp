#pragma once

// A workbook of one sheet written with libxlsxwriter: texts and numbers in
// cells, one bold header style with a solid fill, row heights and column
// widths; Finish gives the xlsx file's bytes. The library writes to a file, so
// the workbook lives in a private temporary file that is removed when the
// writer ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morvane::utils::xlsx {

class Writer {
 public:
  // A workbook with one sheet of that name.
  Writer();
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Empty when the workbook and its sheet were made; otherwise why not (then
  // nothing else may be called but Finish, which fails).
  std::string Start(std::string_view sheet_name);

  // The header style: bold, the font size in points, centred vertically and a
  // solid fill of the colour (0xRRGGBB).
  void HeaderStyle(double font_size, std::uint32_t fill);
  // Cells of row and column, counted from 0. Texts longer than a cell may
  // hold (32,767 characters) are cut there.
  void Text(std::size_t row, std::size_t column, std::string_view text, bool header = false);
  void Number(std::size_t row, std::size_t column, double value);
  void RowHeight(std::size_t row, double points);
  void ColumnWidth(std::size_t first, std::size_t last, double characters);

  // Closes the workbook and reads its bytes; empty when that worked, else why not.
  std::string Finish(std::string& bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::utils::xlsx
