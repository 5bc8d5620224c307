/*
 * Builds zip archives in memory with libzip and, on top of that, small xlsx workbooks from sheet
 * XML. MakeXlsx gathers the workbook's parts as name and content pairs, lets the caller's extra
 * entries replace or join them, and passes the list to MakeZip. XlsxRow makes row XML that can go
 * into a sheet's rows_xml. Errors while the archive is being built are thrown as
 * std::runtime_error.
 */
#include "support/zip_maker.hpp"

#include <zip.h>

#include <stdexcept>

namespace morvane::test {

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw std::runtime_error("zip buffer");
  // The archive takes over one reference to the buffer and zip_close drops it. This second
  // reference keeps the written bytes readable afterwards, and zip_source_free gives it back at
  // the end.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip open");
  for (const auto& [name, content] : entries) {
    // The last argument 0 leaves ownership with the caller and libzip does not copy the bytes, so
    // entries must stay alive until zip_close has read them.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    // With ZIP_FL_OVERWRITE a later entry of the same name replaces the earlier one instead of
    // failing.
    if (!data || zip_file_add(archive, name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0)
      throw std::runtime_error("zip add " + name);
  }
  // The entries are compressed and written to the buffer here, so reading it back has to come
  // after this call.
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");
  std::string out;
  if (zip_source_open(buffer) == 0) {
    char chunk[65536];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return out;
}

namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  // One pass over the source characters keeps the & of an inserted &lt; from being escaped again.
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Letters count from 1 with no zero digit, hence the n - 1 in each step. Index 25 gives Z; index
// 26 starts with n = 27, gives A, goes on with n = 1, and ends as AA.
std::string ColumnName(std::size_t index) {  // 0 -> A
  std::string name;
  for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

}  // namespace

std::string XlsxRow(std::size_t number, const std::vector<std::string>& texts) {
  std::string row = "<row r=\"" + std::to_string(number) + "\">";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // An inlineStr cell carries its text itself, so the workbook needs no shared strings part.
    row += "<c r=\"" + ColumnName(i) + std::to_string(number) + "\" t=\"inlineStr\"><is><t>" + Escaped(texts[i]) +
           "</t></is></c>";
  }
  return row + "</row>";
}

std::string MakeXlsx(const std::vector<XlsxSheet>& sheets, std::size_t active,
                     const std::vector<std::pair<std::string, std::string>>& extra) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back("[Content_Types].xml",
                       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "content-types\"><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
  entries.emplace_back("_rels/.rels",
                       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\"><Relationship Id=\"rId1\" Type=\"" + rel +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  std::string book = "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                     "\"><bookViews><workbookView activeTab=\"" + std::to_string(active) + "\"/></bookViews><sheets>";
  std::string book_rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // The number n ties three places together: the first sheet has r:id rId1, which the
    // relationships map to worksheets/sheet1.xml, the name its entry gets below.
    const std::string n = std::to_string(i + 1);
    book += "<sheet name=\"" + Escaped(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    book_rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + n +
                 ".xml\"/>";
    entries.emplace_back("xl/worksheets/sheet" + n + ".xml", "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns +
                                                                 "\"><sheetData>" + sheets[i].rows_xml +
                                                                 "</sheetData></worksheet>");
  }
  entries.emplace_back("xl/workbook.xml", book + "</sheets></workbook>");
  entries.emplace_back("xl/_rels/workbook.xml.rels", book_rels + "</Relationships>");
  for (const auto& e : extra) {
    bool replaced = false;
    // Names are compared exactly, and entries added from extra are searched too, so of two extra
    // entries with one name the later content wins.
    for (auto& have : entries) {
      if (have.first == e.first) have.second = e.second, replaced = true;
    }
    if (!replaced) entries.push_back(e);
  }
  return MakeZip(entries);
}

}  // namespace morvane::test
