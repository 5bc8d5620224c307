#pragma once

// A bounded reader of xlsx workbooks (a zip archive of XML parts), for files
// that users upload: the issue import and the report data sources read their
// sheets through it. Nothing is written to disk, and every limit is checked
// before the memory it guards is spent: the archive's size and number of
// entries, the unpacked size of each part read (counted while it is unpacked,
// whatever the archive declares) and of all parts together, the nesting depth
// of the XML, and the rows, columns and cells of a sheet. Entry names and
// relationship targets that leave the archive refuse it.
//
// Cells are read as the texts that the workbook stores for them: shared and
// inline strings as their text, numbers as their stored decimal text (dates
// are numbers: serial days of the 1900 date system, see SerialDay), booleans
// as "TRUE" or "FALSE", formulas as their cached value. Number formats are not
// applied.
//
// The reader depends on libzip and pugixml only, so that a fuzz target can
// compile it alone (tests/fuzz/xlsx_reader_fuzz.cpp).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::utils::xlsx {

struct Limits {
  std::size_t max_archive = 32u << 20;    // bytes of the file itself
  std::size_t max_entries = 10000;        // entries of the archive
  std::size_t max_part = 64u << 20;       // unpacked bytes of one part that is read
  std::size_t max_total = 256u << 20;     // unpacked bytes of all parts read
  std::size_t max_depth = 64;             // nesting of XML elements
  std::size_t max_rows = 100000;          // rows of one sheet
  std::size_t max_columns = 16384;        // columns of one row (Excel's own limit, XFD)
  std::size_t max_cells = 2000000;        // cells of one sheet
  std::size_t max_shared_strings = 1000000;
};

// One sheet as the workbook lists it.
struct SheetInfo {
  std::string name;
  std::string part;  // the entry of its XML part in the archive ("xl/worksheets/sheet1.xml")
};

// One row of a sheet, kept sparse: only the cells that hold a text are
// stored, so that a cell far to the right (column XFD) costs no more than one
// beside the first. Read as a list of texts that runs to the row's last cell:
// size() is that width and row[k] the text of the 0-based column k, empty
// where the row has none.
class Row {
 public:
  using Cell = std::pair<std::size_t, std::string>;  // 0-based column, text

  Row() = default;
  // A row of these texts from the first column on (empty texts hold no cell).
  Row(std::initializer_list<std::string> texts);

  std::size_t size() const { return cells_.empty() ? 0 : cells_.back().first + 1; }
  bool empty() const { return cells_.empty(); }
  const std::string& operator[](std::size_t column) const;
  // The cells that hold a text, by rising column.
  const std::vector<Cell>& cells() const { return cells_; }
  // Adds a cell right of the last one.
  void Append(std::size_t column, std::string text);
  // The texts of the columns 0 to size() - 1.
  std::vector<std::string> Dense() const;

  bool operator==(const Row&) const = default;

 private:
  std::vector<Cell> cells_;
};

class Workbook {
 public:
  Workbook();
  ~Workbook();
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;

  // Opens the workbook in the bytes (which must outlive it). An empty text
  // when it opened; otherwise why not, and the workbook stays closed.
  std::string Open(std::string_view bytes, const Limits& limits = {});

  const std::vector<SheetInfo>& Sheets() const;
  // The index of the active sheet (0 when the workbook names none).
  std::size_t ActiveSheet() const;
  // The index of the sheet whose name equals `name` without regard to ASCII
  // case, if there is one.
  std::optional<std::size_t> FindSheet(std::string_view name) const;

  // Every row of the sheet, from the first row to the last one that holds a
  // cell; rows the sheet skips are empty, and each row runs to its last cell
  // (cells it skips are empty texts, which take no memory). An empty text when
  // it was read; otherwise why not, and `rows` is empty.
  std::string ReadRows(std::size_t sheet, std::vector<Row>& rows);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The 1-based column number of a cell reference's letters ("B7" gives 2), 0
// when the reference does not start with 1 to 3 letters naming a column.
std::size_t ColumnOf(std::string_view reference);

// A serial day of the 1900 date system as a civil date (the date system's
// day 60, the 29th of February 1900 that never was, reads as the 1st of March
// like day 61). Whole days only; nullopt outside the years 1900 to 9999.
struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
};
std::optional<CivilDate> SerialDay(double serial);

}  // namespace morvane::utils::xlsx
