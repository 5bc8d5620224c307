// The workbook writer and the bounded reader: what one writes the other reads
// back, sheets are chosen by name or by the active one, cells are the texts the
// workbook stores, and files that are no workbook, or would cost more than the
// limits allow, are refused with a reason before the cost is paid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/zip_maker.hpp"
#include "utils/xlsx/reader.hpp"
#include "utils/xlsx/writer.hpp"

namespace morvane::utils::xlsx {
namespace {

using test::MakeXlsx;
using test::MakeZip;
using test::XlsxRow;
using test::XlsxSheet;

// Opens the bytes and returns the rows of the active sheet. Open and ReadRows report success as an
// empty string and failure as a reason. EXPECT is used because ASSERT cannot return from a
// function that has a result.
std::vector<Row> ReadActive(const std::string& bytes, const Limits& limits = {}) {
  Workbook book;
  EXPECT_EQ(book.Open(bytes, limits), "");
  std::vector<Row> rows;
  EXPECT_EQ(book.ReadRows(book.ActiveSheet(), rows), "");
  return rows;
}

// Shows only what opening finds; trouble inside a sheet's rows needs RowsError.
std::string OpenError(const std::string& bytes, const Limits& limits = {}) {
  Workbook book;
  return book.Open(bytes, limits);
}

// Returns the first reason met while opening or while reading sheet 0, or "" if both succeed. The
// "open: " prefix tells the stages apart in a failure message and does not disturb the callers,
// which search for a part of the text.
std::string RowsError(const std::string& bytes, const Limits& limits = {}) {
  Workbook book;
  if (std::string err = book.Open(bytes, limits); !err.empty()) return "open: " + err;
  std::vector<Row> rows;
  std::string err = book.ReadRows(0, rows);
  // A failed read must hand back no rows, so a caller cannot mistake half a sheet for a whole one.
  EXPECT_TRUE(err.empty() || rows.empty());
  return err;
}

TEST(Xlsx, WhatTheWriterWritesTheReaderReadsBack) {
  Writer writer;
  ASSERT_EQ(writer.Start("Sheet1"), "");
  writer.HeaderStyle(12, 0xECFCCB);
  writer.Text(0, 0, "ID", true);
  writer.Text(0, 1, "Summary & <more>", true);
  writer.RowHeight(0, 32);
  writer.ColumnWidth(2, 3, 30);
  // Rows and columns count from 0 here. Column 2 of this row and the whole of row 2 are left
  // unwritten on purpose, to see how the reader fills gaps.
  writer.Number(1, 0, 42);
  writer.Text(1, 1, "Zwölf \"quoted\"");
  writer.Number(1, 3, -7.5);
  writer.Text(3, 2, std::string(40000, 'x'));  // cut at what a cell holds
  std::string bytes;
  ASSERT_EQ(writer.Finish(bytes), "");

  Workbook book;
  ASSERT_EQ(book.Open(bytes), "");
  ASSERT_EQ(book.Sheets().size(), 1u);
  EXPECT_EQ(book.Sheets()[0].name, "Sheet1");
  // Sheet names match without regard to case, and the result is the sheet's index.
  EXPECT_EQ(book.FindSheet("SHEET1"), 0u);
  std::vector<Row> rows;
  ASSERT_EQ(book.ReadRows(0, rows), "");
  // Rows 0, 1 and 3 were written, and the gap at row 2 comes back as an empty row, which makes
  // four. Within a row, a skipped cell becomes "", and numbers return as text.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{"ID", "Summary & <more>"}));
  EXPECT_EQ(rows[1], (Row{"42", "Zwölf \"quoted\"", "", "-7.5"}));
  EXPECT_TRUE(rows[2].empty());
  ASSERT_EQ(rows[3].size(), 3u);
  // 32767 characters is the most an Excel cell holds, so the 40000 written are cut and not
  // refused.
  EXPECT_EQ(rows[3][2].size(), 32767u);
}

TEST(Xlsx, SheetsAreFoundByNameOrTheActiveOne) {
  const std::string bytes =
      MakeXlsx({{"Notes", XlsxRow(1, {"a"})}, {"Data", XlsxRow(1, {"b"}) + XlsxRow(2, {"c", "d"})}}, 1);
  Workbook book;
  ASSERT_EQ(book.Open(bytes), "");
  // The last argument of MakeXlsx picks the active sheet by index: 1 is "Data", not the first
  // sheet.
  EXPECT_EQ(book.ActiveSheet(), 1u);
  EXPECT_FALSE(book.FindSheet("Sheet1").has_value());
  EXPECT_EQ(book.FindSheet("notes"), 0u);
  std::vector<Row> rows;
  ASSERT_EQ(book.ReadRows(1, rows), "");
  EXPECT_EQ(rows, (std::vector<Row>{{"b"}, {"c", "d"}}));

  // Stored values as they stand: shared strings (rich text joined), numbers,
  // booleans and cached formula values; cells and rows without a reference
  // follow the one before.
  const std::string cells =
      "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c><c t=\"b\"><v>1</v></c><c><v>45292</v></c></row>"
      "<row><c t=\"str\"><f>A1</f><v>x</v></c><c r=\"C3\" s=\"4\"/><c r=\"D3\" t=\"e\"><v>#DIV/0!</v></c></row>";
  // Index 1 is the second entry. Its two runs join to "Rich text", while the phonetic text in rPh
  // must not be added.
  const std::string sst =
      "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<si><t>zero</t></si><si><r><t>Rich </t></r><r><t>text</t></r><rPh><t>skip</t></rPh></si></sst>";
  // The sheet's target starts with a slash and counts from the archive root; the one for the
  // shared strings is relative to the xl folder. Both forms have to resolve.
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/><Relationship Id=\"rId9\" Type=\"http://"
      "schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
      "</Relationships>";
  // Row 1 is absent and comes back empty. In row 2 the cells start at B, so A is "" and the next
  // two land in C and D. The row without a number becomes row 3: A holds the formula's cached "x",
  // B is missing and C has only a style, so both are "", and D keeps its error text.
  EXPECT_EQ(ReadActive(MakeXlsx({{"Sheet1", cells}}, 0,
                                {{"xl/sharedStrings.xml", sst}, {"xl/_rels/workbook.xml.rels", rels}})),
            (std::vector<Row>{{}, {"", "Rich text", "TRUE", "45292"}, {"x", "", "", "#DIV/0!"}}));
}

TEST(Xlsx, FilesThatAreNoWorkbookOrCostTooMuchAreRefused) {
  const std::string valid = MakeXlsx({{"Sheet1", XlsxRow(1, {"a"})}});
  EXPECT_EQ(OpenError(valid), "");
  // Two separate reasons: these bytes are not a zip at all, while the next case is a proper zip
  // without a workbook inside.
  EXPECT_NE(OpenError("this is a text file, not a zip archive").find("not a zip archive"), std::string::npos);
  EXPECT_NE(OpenError(MakeZip({{"hello.txt", "hi"}})).find("not a workbook"), std::string::npos);

  Limits small;
  small.max_archive = 100;
  EXPECT_NE(OpenError(valid, small).find("larger than"), std::string::npos);

  // A zip bomb: a few kilobytes that unpack to far more than a part may hold.
  const std::string bomb = MakeXlsx({{"Sheet1", std::string(16u << 20, ' ')}});
  // Makes sure the bomb really is small: 16 MiB of blanks pack to under 200 KiB, so only the
  // unpacked size can trip the 1 MiB part limit.
  EXPECT_LT(bomb.size(), 200u << 10);
  Limits part;
  part.max_part = 1u << 20;
  EXPECT_NE(RowsError(bomb, part).find("too large"), std::string::npos);
  Limits total;
  total.max_total = 2000;  // the workbook's own parts fit, the sheet does not
  // The cell's 3000 characters alone exceed the total of 2000.
  EXPECT_NE(RowsError(MakeXlsx({{"Sheet1", XlsxRow(1, {std::string(3000, 'x')})}}), total).find("too large"),
            std::string::npos);

  // Entries and relationships that leave the archive.
  EXPECT_NE(OpenError(MakeXlsx({{"Sheet1", ""}}, 0, {{"../evil.xml", "<x/>"}})).find("outside"), std::string::npos);
  EXPECT_NE(OpenError(MakeXlsx({{"Sheet1", ""}}, 0, {{"/etc/evil.xml", "<x/>"}})).find("outside"), std::string::npos);
  // Relationship targets are resolved from the xl folder: the first ".." reaches the archive root
  // and the next ones would leave it.
  const std::string escaping =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"t/worksheet\" Target=\"../../../etc/passwd\"/></Relationships>";
  EXPECT_NE(OpenError(MakeXlsx({{"Sheet1", ""}}, 0, {{"xl/_rels/workbook.xml.rels", escaping}})).find("outside"),
            std::string::npos);

  // XML nested deeper than the limit, and XML that is not well-formed.
  std::string deep;
  // The tags are balanced, so depth is the only thing wrong with this sheet.
  for (int i = 0; i < 100; ++i) deep += "<x>";
  for (int i = 0; i < 100; ++i) deep += "</x>";
  EXPECT_NE(RowsError(MakeXlsx({{"Sheet1", deep}})).find("nested too deep"), std::string::npos);
  EXPECT_NE(RowsError(MakeXlsx({{"Sheet1", "<row>"}})).find("not well-formed"), std::string::npos);

  // Rows, columns and cells beyond the limits.
  Limits rows;
  rows.max_rows = 3;
  std::string four;
  for (int i = 1; i <= 4; ++i) four += XlsxRow(static_cast<std::size_t>(i), {"r"});
  EXPECT_NE(RowsError(MakeXlsx({{"Sheet1", four}}), rows).find("more than 3 rows"), std::string::npos);
  // A single row element is enough to be refused, because its number counts and not how many rows
  // are present. Gaps are returned as empty rows, so accepting it would mean millions of them.
  EXPECT_NE(RowsError(MakeXlsx({{"Sheet1", "<row r=\"5000000\"><c><v>1</v></c></row>"}})).find("rows"),
            std::string::npos);
  // ZZZZ is column 475254, far beyond XFD, the last column of a sheet at 16384.
  EXPECT_NE(RowsError(MakeXlsx({{"Sheet1", "<row><c r=\"ZZZZ1\"><v>1</v></c></row>"}})).find("bad reference"),
            std::string::npos);
  Limits cells;
  cells.max_cells = 2;
  EXPECT_NE(RowsError(MakeXlsx({{"Sheet1", XlsxRow(1, {"a", "b", "c"})}}), cells).find("too many cells"),
            std::string::npos);
  // The cell asks for shared string 7, which this workbook does not have; that is an error and not
  // an empty text.
  EXPECT_NE(RowsError(MakeXlsx({{"Sheet1", "<row><c t=\"s\"><v>7</v></c></row>"}})).find("does not hold"),
            std::string::npos);
}

TEST(Xlsx, SerialDaysOfThe1900DateSystem) {
  struct Case {
    double serial;
    int y, m, d;
  };
  // The 1900 date system counts a 29 February 1900 that did not exist. Serial 60 stands for it and
  // gives 1 March, the same day as 61, and from there on serials agree with the calendar. A
  // fraction is the time of day, so 45292.75 is still 1 January 2024.
  for (const Case& k : std::vector<Case>{{1, 1900, 1, 1},
                                         {59, 1900, 2, 28},
                                         {60, 1900, 3, 1},  // the day that never was
                                         {61, 1900, 3, 1},
                                         {25569, 1970, 1, 1},
                                         {45292, 2024, 1, 1},
                                         {45292.75, 2024, 1, 1},
                                         {2958465, 9999, 12, 31}}) {
    auto d = SerialDay(k.serial);
    // The result is optional and is dereferenced below, so an empty one must end the test here.
    ASSERT_TRUE(d) << k.serial;
    EXPECT_EQ(d->year, k.y) << k.serial;
    EXPECT_EQ(d->month, k.m) << k.serial;
    EXPECT_EQ(d->day, k.d) << k.serial;
  }
  // No date exists for serials below 1 or beyond the last day of 9999, and huge values must be
  // turned away as well.
  EXPECT_FALSE(SerialDay(0));
  EXPECT_FALSE(SerialDay(-3));
  EXPECT_FALSE(SerialDay(3e9));
  EXPECT_EQ(ColumnOf("A1"), 1u);
  // Columns count from 1 in base 26: AB is 1*26 + 2 = 28, and XFD is 24*676 + 6*26 + 4 = 16384.
  EXPECT_EQ(ColumnOf("AB12"), 28u);
  EXPECT_EQ(ColumnOf("XFD1"), 16384u);
  // 0 is no column, so it can mark a reference that does not start with letters.
  EXPECT_EQ(ColumnOf("1A"), 0u);
}

}  // namespace
}  // namespace morvane::utils::xlsx
