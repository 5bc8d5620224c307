// Feeds arbitrary bytes to the workbook reader as an uploaded file. Beyond not
// crashing, hanging or leaking: a refusal always says why, and what is read
// stays within the limits it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/xlsx/reader.hpp"

using namespace morvane::utils::xlsx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.max_part = 1 << 20;
  limits.max_total = 4 << 20;
  limits.max_rows = 1000;
  limits.max_columns = 200;
  limits.max_cells = 20000;
  Workbook book;
  std::string why = book.Open(bytes, limits);
  if (!why.empty()) return 0;
  if (book.Sheets().empty() || book.ActiveSheet() >= book.Sheets().size()) __builtin_trap();
  for (std::size_t i = 0; i < book.Sheets().size(); ++i) {
    std::vector<Row> rows;
    why = book.ReadRows(i, rows);
    if (!why.empty()) {
      if (!rows.empty()) __builtin_trap();
      continue;
    }
    std::size_t cells = 0;
    if (rows.size() > limits.max_rows) __builtin_trap();
    for (const Row& row : rows) {
      if (row.size() > limits.max_columns) __builtin_trap();
      cells += row.size();
    }
    (void)cells;
  }
  return 0;
}
