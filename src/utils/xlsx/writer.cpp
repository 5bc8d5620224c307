/*
 * Builds a one-sheet xlsx file with libxlsxwriter in a temporary folder and hands its bytes back.
 * Start makes the folder, the book and the sheet, the calls for cells and sizes fill them, and
 * Finish closes the book and loads the file. The calls in between report nothing: the first
 * library error is kept and comes out of Finish. Without a successful Start they do nothing.
 */
#include "utils/xlsx/writer.hpp"
#include "utils/convert.hpp"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace morvane::utils::xlsx {

namespace {

// The most characters a cell holds.
constexpr std::size_t kCellCharacters = 32767;

}  // namespace

// Owns the open book and its folder. The destructor closes the book before it removes the folder,
// because closing still writes the file there.
struct Writer::Impl {
  std::string folder;  // a private folder of the temporary file
  std::string path;
  lxw_workbook* book = nullptr;
  lxw_worksheet* sheet = nullptr;
  lxw_format* header = nullptr;
  lxw_error failure = LXW_NO_ERROR;

  ~Impl() {
    if (book) workbook_close(book);  // frees it; the file goes with the folder
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  // Keeps the first error only, so that no later call can replace the one that Finish reports.
  void Note(lxw_error e) {
    if (e != LXW_NO_ERROR && failure == LXW_NO_ERROR) failure = e;
  }
};

Writer::Writer() = default;
Writer::~Writer() = default;

std::string Writer::Start(std::string_view sheet_name) {
  impl_ = std::make_unique<Impl>();
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "morvane-xlsx-XXXXXX").string();
  if (ec) pattern = "/tmp/morvane-xlsx-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    impl_.reset();
    return "no temporary folder for the workbook";
  }
  // Stored only once mkdtemp has made the folder, so the destructor never removes a path that was
  // not created here.
  impl_->folder = pattern;
  impl_->path = pattern + "/book.xlsx";
  lxw_workbook_options options{};
  // The library's own scratch files go into the same folder and disappear with it.
  options.tmpdir = impl_->folder.data();
  impl_->book = workbook_new_opt(impl_->path.c_str(), &options);
  if (!impl_->book) {
    impl_.reset();
    return "the workbook cannot be made";
  }
  const std::string name(sheet_name);
  impl_->sheet = workbook_add_worksheet(impl_->book, name.c_str());
  if (!impl_->sheet) {
    impl_.reset();
    return "the sheet cannot be made";
  }
  worksheet_activate(impl_->sheet);
  return {};
}

void Writer::HeaderStyle(double font_size, std::uint32_t fill) {
  if (!impl_) return;
  lxw_format* f = workbook_add_format(impl_->book);
  format_set_bold(f);
  format_set_font_size(f, font_size);
  format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
  format_set_pattern(f, LXW_PATTERN_SOLID);
  format_set_bg_color(f, fill);
  // The book owns the format and frees it on closing. Text passes this pointer as it stands, so
  // header cells written before this call get no style.
  impl_->header = f;
}

void Writer::Text(std::size_t row, std::size_t column, std::string_view text, bool header) {
  if (!impl_) return;
  // The library takes a C string, and a string_view need not end in a null, so the shortened text
  // is copied first.
  const std::string cell(Utf8Prefix(text, kCellCharacters));
  impl_->Note(worksheet_write_string(impl_->sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                     cell.c_str(), header ? impl_->header : nullptr));
}

void Writer::Number(std::size_t row, std::size_t column, double value) {
  if (!impl_) return;
  impl_->Note(worksheet_write_number(impl_->sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), value,
                                     nullptr));
}

void Writer::RowHeight(std::size_t row, double points) {
  if (!impl_) return;
  impl_->Note(worksheet_set_row(impl_->sheet, static_cast<lxw_row_t>(row), points, nullptr));
}

void Writer::ColumnWidth(std::size_t first, std::size_t last, double characters) {
  if (!impl_) return;
  impl_->Note(worksheet_set_column(impl_->sheet, static_cast<lxw_col_t>(first), static_cast<lxw_col_t>(last),
                                   characters, nullptr));
}

std::string Writer::Finish(std::string& bytes) {
  bytes.clear();
  if (!impl_) return "the workbook was not made";
  // The book stays open on this path; the destructor closes it.
  if (impl_->failure != LXW_NO_ERROR) return std::string("the workbook cannot be written: ") + lxw_strerror(impl_->failure);
  const lxw_error closed = workbook_close(impl_->book);
  // workbook_close frees the book even when it fails. The pointer is dropped before the result is
  // checked, or the destructor would free it again.
  impl_->book = nullptr;
  if (closed != LXW_NO_ERROR) return std::string("the workbook cannot be written: ") + lxw_strerror(closed);
  std::ifstream in(impl_->path, std::ios::binary);
  if (!in) return "the written workbook cannot be read";
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    bytes.clear();
    return "the written workbook cannot be read";
  }
  return {};
}

}  // namespace morvane::utils::xlsx
