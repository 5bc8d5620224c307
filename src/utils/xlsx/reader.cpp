/*
 * Reads the cell texts of an xlsx workbook from bytes in memory, within limits set by the caller.
 * Open lists the archive's entries, finds the main part through the package relationships and
 * collects the sheets; after that ReadRows unpacks one sheet at a time and puts its cells into
 * sparse rows. Unpacking goes through Impl::ReadPart, which enforces the size limits, and ParseXml
 * adds the checks of form and depth. Failures travel up as texts, and an empty text means success.
 */
#include "utils/xlsx/reader.hpp"

#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>

namespace morvane::utils::xlsx {

namespace {

constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kRelStrictOfficeDocument = "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
// Compared with the end of the relationship type, so the transitional and the strict namespace
// both match.
constexpr std::string_view kRelSharedStrings = "/sharedStrings";

// The name of an element without its namespace prefix ("x:row" gives "row").
std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first child element with the local name.
pugi::xml_node Child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == name) return c;
  }
  return {};
}

// An attribute by its local name ("r:id" is found as "id" only when asked for
// with its prefix stripped by the caller).
pugi::xml_attribute Attribute(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = a.name();
    const std::size_t colon = n.find(':');
    // A declaration such as xmlns:id would otherwise be taken for an attribute named "id".
    if (colon != std::string_view::npos && n.substr(0, colon) == "xmlns") continue;
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name) return a;
  }
  return {};
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The deepest nesting of elements below the document, walked without recursion.
std::size_t Depth(const pugi::xml_document& doc, std::size_t stop_after) {
  std::size_t deepest = 0;
  std::size_t depth = 0;
  pugi::xml_node node = doc.first_child();
  if (!node) return 0;
  depth = 1;
  while (node) {
    deepest = std::max(deepest, depth);
    // The caller only asks whether the limit is passed, so the walk can end one level beyond it.
    if (deepest > stop_after) return deepest;
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      ++depth;
      continue;
    }
    // From a last child the walk climbs to the nearest ancestor with a next sibling; depth 0 means
    // that it reached the document itself, which is the end. Text nodes are a level too: an
    // element a with a child b that holds text gives 3.
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (depth == 0) return deepest;
    }
    if (node) node = node.next_sibling();
  }
  return deepest;
}

// A path of the archive with "." and ".." resolved against the folder `base`
// ("xl/" for the workbook's own relationships). Empty when it leaves the archive.
std::string Resolve(std::string_view base, std::string_view target) {
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = std::string(target.substr(1));
  } else {
    joined = std::string(base) + std::string(target);
  }
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    std::size_t slash = joined.find('/', pos);
    std::string part = joined.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part == "..") {
      // Base "xl/" with "../docProps/a.xml" gives "docProps/a.xml"; with "../../a.xml" the second
      // ".." finds nothing left to remove, and the result is empty.
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Whether an entry name stays inside the archive: relative, without "..".
bool SafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() > 1 && name[1] == ':') return false;  // "C:..."
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t sep = name.find_first_of("/\\", pos);
    std::string_view part = name.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    if (part == "..") return false;
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }
  return true;
}

std::string FolderOf(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// The relationships part of a part ("xl/workbook.xml" has "xl/_rels/workbook.xml.rels").
std::string RelsOf(std::string_view part) {
  // An empty part stands for the package itself and gives "_rels/.rels".
  const std::string folder = FolderOf(part);
  return folder + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
}

// A cell's text, as the sheet or the shared strings hold it: the texts of its
// "t" elements, skipping phonetic runs.
std::string InlineText(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    // Only direct children count: a "t" on its own, or the "t" of a run "r". Phonetic texts lie in
    // other elements and match neither case.
    const std::string_view name = LocalName(c);
    if (name == "t") {
      out += c.text().get();
    } else if (name == "r") {
      if (pugi::xml_node t = Child(c, "t")) out += t.text().get();
    }
  }
  return out;
}

// "B7" gives column 2 and row 7; row 0 when the reference has no digits.
bool SplitReference(std::string_view ref, std::size_t& column, std::size_t& row) {
  column = ColumnOf(ref);
  if (column == 0) return false;
  std::size_t letters = 0;
  while (letters < ref.size() && ((ref[letters] >= 'A' && ref[letters] <= 'Z') || (ref[letters] >= 'a' && ref[letters] <= 'z')))
    ++letters;
  std::string_view digits = ref.substr(letters);
  row = 0;
  if (digits.empty()) return true;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  // The rest has to be digits to the end, and row numbers start at 1: "B0", "B7x" and a number too
  // large for the type fail.
  return ec == std::errc() && end == digits.data() + digits.size() && row > 0;
}

}  // namespace

// Columns count in base 26 with the digits 1 to 26 and no zero: "AB" is 1 * 26 + 2 = 28, and "XFD"
// is 16384. The result starts at 1, and 0 means that there is no column. The limit of three
// letters also keeps the sum from overflowing.
std::size_t ColumnOf(std::string_view reference) {
  std::size_t column = 0;
  std::size_t letters = 0;
  for (char ch : reference) {
    char upper = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    if (upper < 'A' || upper > 'Z') break;
    if (++letters > 3) return 0;
    column = column * 26 + static_cast<std::size_t>(upper - 'A' + 1);
  }
  return column;
}

std::optional<CivilDate> SerialDay(double serial) {
  if (!std::isfinite(serial) || serial < 1 || serial >= 2958466) return std::nullopt;  // 1900-01-01 .. 9999-12-31
  auto days = static_cast<std::int64_t>(std::floor(serial));
  // Day 1 is 1900-01-01; the system counts a 29th of February 1900, so from
  // day 61 on the count runs one ahead of the calendar (and day 60 is taken as 61).
  if (days >= 61) --days;
  // Days since 1970-01-01 (the civil-from-days algorithm): day 1 is -25567.
  std::int64_t t = days - 25568;
  // Moves the origin to 1 March of year 0, so that the leap day is the last day of its year.
  // Serial 61 gives days 60, and then 60 - 25568 + 719468 = 693960.
  t += 719468;
  const std::int64_t era = (t >= 0 ? t : t - 146096) / 146097;
  // An era is 400 years, or 146097 days: 693960 is day 109572 of era 4.
  const std::int64_t doe = t - era * 146097;
  // Takes out the leap days so that a division by 365 gives the year: (109572 - 75 + 3 - 0) / 365
  // = 300, and 300 + 4 * 400 = 1900.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March follow a pattern of 153 days in five months, so mp 0 is March and mp
  // 11 is February. In the example doy is 0, which gives 1 March 1900.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  CivilDate out;
  // January and February belong to the counted year that began the March before, so they move one
  // year on.
  out.year = static_cast<int>(y + (m <= 2 ? 1 : 0));
  out.month = static_cast<int>(m);
  out.day = static_cast<int>(d);
  return out;
}

// The state of an open workbook. Open fills in the entries, the sheets and the active tab before
// the object becomes impl_, so a Workbook does not hold a half-opened one; the shared texts follow
// at the first ReadRows.
struct Workbook::Impl {
  Limits limits;
  // Owned here until zip_open_from_source succeeds; from then on the archive owns it, and Close
  // must not free both.
  zip_source_t* source = nullptr;
  zip_t* archive = nullptr;
  std::map<std::string, zip_uint64_t, std::less<>> entries;  // name -> index
  // Grows with each part that is read in full, for as long as the workbook lives: reading a sheet
  // twice counts its bytes twice.
  std::size_t total_read = 0;
  std::vector<SheetInfo> sheets;
  std::size_t active = 0;
  std::string shared_strings_part;
  bool shared_strings_read = false;
  std::vector<std::string> shared_strings;

  ~Impl() { Close(); }

  void Close() {
    if (archive) zip_discard(archive);  // also frees the source
    else if (source) zip_source_free(source);
    archive = nullptr;
    source = nullptr;
  }

  // The unpacked bytes of the entry, never more than the limits allow.
  std::string ReadPart(const std::string& name, std::string& out) {
    out.clear();
    auto it = entries.find(name);
    if (it == entries.end()) return "the workbook has no part " + name;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, it->second, 0, &st) != 0) return "the part " + name + " cannot be read";
    // What is left for this part: with max_part 100, max_total 250 and 220 bytes already read,
    // room is 30. The inner min keeps the subtraction of unsigned values from wrapping.
    const std::size_t room = std::min(limits.max_part, limits.max_total - std::min(limits.max_total, total_read));
    if ((st.valid & ZIP_STAT_SIZE) && st.size > room) return "the part " + name + " is too large";
    zip_file_t* file = zip_fopen_index(archive, it->second, 0);
    if (!file) return "the part " + name + " cannot be unpacked: " + std::string(zip_strerror(archive));
    char buffer[64 * 1024];
    std::string failure;
    while (true) {
      const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
      if (n < 0) {
        // The error text has to be copied before zip_fclose frees the file it belongs to.
        failure = "the part " + name + " cannot be unpacked: " + std::string(zip_file_strerror(file));
        break;
      }
      if (n == 0) break;
      // Counted as it is unpacked: a part that declares less than it holds stops here.
      if (out.size() + static_cast<std::size_t>(n) > room) {
        failure = "the part " + name + " is too large";
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    zip_fclose(file);
    if (!failure.empty()) {
      out.clear();
      return failure;
    }
    total_read += out.size();
    return {};
  }

  // The document is parsed inside text and points into it, so the caller has to keep text
  // unchanged for as long as it uses doc. The callers here declare text before doc, so that doc is
  // destroyed first.
  std::string ParseXml(const std::string& name, std::string& text, pugi::xml_document& doc) {
    if (std::string err = ReadPart(name, text); !err.empty()) return err;
    pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) return "the part " + name + " is not well-formed XML: " + parsed.description();
    // pugixml expands no entities but the five of XML itself, and keeps no document type.
    if (Depth(doc, limits.max_depth) > limits.max_depth) return "the part " + name + " is nested too deep";
    return {};
  }

  // The relationships of a part: id -> target resolved in the archive.
  std::string ReadRels(const std::string& part, std::map<std::string, std::pair<std::string, std::string>>& out) {
    out.clear();
    const std::string rels = RelsOf(part);
    if (!entries.count(rels)) return {};
    std::string text;
    pugi::xml_document doc;
    if (std::string err = ParseXml(rels, text, doc); !err.empty()) return err;
    pugi::xml_node root = Child(doc, "Relationships");
    for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling()) {
      if (r.type() != pugi::node_element || LocalName(r) != "Relationship") continue;
      const std::string id = Attribute(r, "Id").value();
      const std::string type = Attribute(r, "Type").value();
      if (std::string_view(Attribute(r, "TargetMode").value()) == "External") {
        // Kept with an empty target, so that OpenWorkbook can tell a sheet outside the archive
        // from an id that does not exist.
        out[id] = {type, std::string()};
        continue;
      }
      // Targets count from the folder of the part, not from "_rels": for "xl/workbook.xml", the
      // target "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml".
      const std::string target = Resolve(FolderOf(part), Attribute(r, "Target").value());
      if (target.empty()) return "a relationship of " + part + " points outside the workbook";
      out[id] = {type, target};
    }
    return {};
  }

  std::string OpenWorkbook() {
    // The main part, from the package's relationships; "xl/workbook.xml" when they name none.
    std::string main_part;
    std::map<std::string, std::pair<std::string, std::string>> rels;
    if (std::string err = ReadRels("", rels); !err.empty()) return err;
    for (const auto& [id, rel] : rels) {
      if (rel.first == kRelOfficeDocument || rel.first == kRelStrictOfficeDocument) main_part = rel.second;
    }
    if (main_part.empty()) main_part = "xl/workbook.xml";
    if (!entries.count(main_part)) return "the file is not a workbook: it has no part " + main_part;

    std::map<std::string, std::pair<std::string, std::string>> book_rels;
    if (std::string err = ReadRels(main_part, book_rels); !err.empty()) return err;
    for (const auto& [id, rel] : book_rels) {
      if (rel.first.size() >= kRelSharedStrings.size() &&
          rel.first.compare(rel.first.size() - kRelSharedStrings.size(), kRelSharedStrings.size(), kRelSharedStrings) == 0)
        shared_strings_part = rel.second;
    }

    std::string text;
    pugi::xml_document doc;
    if (std::string err = ParseXml(main_part, text, doc); !err.empty()) return err;
    pugi::xml_node book = Child(doc, "workbook");
    if (!book) return "the part " + main_part + " holds no workbook";
    if (pugi::xml_node view = Child(Child(book, "bookViews"), "workbookView")) {
      active = view.attribute("activeTab").as_uint(0);
    }
    for (pugi::xml_node s = Child(book, "sheets").first_child(); s; s = s.next_sibling()) {
      if (s.type() != pugi::node_element || LocalName(s) != "sheet") continue;
      SheetInfo sheet;
      sheet.name = s.attribute("name").value();
      // Looked for by local name because the prefix is the file's own choice; sheetId is another
      // name and does not match. Whether the part exists in the archive shows only when ReadRows
      // reads it.
      const std::string id = Attribute(s, "id").value();
      auto rel = book_rels.find(id);
      if (rel == book_rels.end()) return "the sheet " + sheet.name + " has no part";
      if (rel->second.second.empty()) return "the sheet " + sheet.name + " points outside the workbook";
      sheet.part = rel->second.second;
      sheets.push_back(std::move(sheet));
    }
    if (sheets.empty()) return "the workbook has no sheet";
    // A tab beyond the list falls back to the first sheet, so active is a valid index once the
    // workbook is open.
    if (active >= sheets.size()) active = 0;
    return {};
  }

  std::string ReadSharedStrings() {
    if (shared_strings_read) return {};
    shared_strings_read = true;
    if (shared_strings_part.empty() || !entries.count(shared_strings_part)) return {};
    std::string text;
    pugi::xml_document doc;
    if (std::string err = ParseXml(shared_strings_part, text, doc); !err.empty()) return err;
    for (pugi::xml_node si = Child(doc, "sst").first_child(); si; si = si.next_sibling()) {
      if (si.type() != pugi::node_element || LocalName(si) != "si") continue;
      if (shared_strings.size() >= limits.max_shared_strings) return "the workbook holds too many texts";
      // Cells name a text by its position, counted from 0, so an empty one has to be added too;
      // leaving it out would shift the rest.
      shared_strings.push_back(InlineText(si));
    }
    return {};
  }
};

// Empty texts take up a column but are not stored: "a", "", "c" gives cells at 0 and 2.
Row::Row(std::initializer_list<std::string> texts) {
  std::size_t column = 0;
  for (const std::string& text : texts) {
    if (!text.empty()) cells_.emplace_back(column, text);
    ++column;
  }
}

// A binary search, which needs cells_ in ascending order of column. A column without a cell gives
// one shared empty text, so the returned reference is valid in that case too.
const std::string& Row::operator[](std::size_t column) const {
  static const std::string none;
  auto it = std::lower_bound(cells_.begin(), cells_.end(), column,
                             [](const Cell& c, std::size_t col) { return c.first < col; });
  return it != cells_.end() && it->first == column ? it->second : none;
}

// Does not sort or check: the caller has to append in ascending order of column, counted from 0,
// as ReadRows does.
void Row::Append(std::size_t column, std::string text) { cells_.emplace_back(column, std::move(text)); }

std::vector<std::string> Row::Dense() const {
  std::vector<std::string> out(size());
  for (const auto& [column, text] : cells_) out[column] = text;
  return out;
}

// These are defined here because destroying impl_ needs the full type of Impl, which is defined
// above.
Workbook::Workbook() = default;
Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

std::string Workbook::Open(std::string_view bytes, const Limits& limits) {
  // Done first, so that a failed Open leaves the workbook closed instead of holding the earlier
  // file.
  impl_.reset();
  if (bytes.size() > limits.max_archive) return "the file is larger than " + std::to_string(limits.max_archive >> 20) + " MiB";
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, and no copy is made: bytes has to outlive the
  // workbook, since ReadRows unpacks from it later.
  impl->source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!impl->source) {
    zip_error_fini(&error);
    return "the file cannot be read";
  }
  impl->archive = zip_open_from_source(impl->source, ZIP_RDONLY, &error);
  if (!impl->archive) {
    std::string text = std::string("the file is not a zip archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;  // the source is freed with impl
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(impl->archive, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) return "the archive has too many entries";
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(impl->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) return "the archive's entries cannot be read";
    if (!SafeEntryName(name)) return "an entry of the archive points outside it";
    // Of entries with the same name the first is kept, as emplace does not overwrite.
    impl->entries.emplace(name, static_cast<zip_uint64_t>(i));
  }
  if (std::string err = impl->OpenWorkbook(); !err.empty()) return err;
  impl_ = std::move(impl);
  return {};
}

const std::vector<SheetInfo>& Workbook::Sheets() const {
  static const std::vector<SheetInfo> none;
  return impl_ ? impl_->sheets : none;
}

std::size_t Workbook::ActiveSheet() const { return impl_ ? impl_->active : 0; }

std::optional<std::size_t> Workbook::FindSheet(std::string_view name) const {
  const auto& sheets = Sheets();
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (EqualsNoCase(sheets[i].name, name)) return i;
  }
  return std::nullopt;
}

// Collects into a local list and moves it to rows at the end, so rows is empty after an error.
std::string Workbook::ReadRows(std::size_t sheet, std::vector<Row>& rows) {
  rows.clear();
  if (!impl_) return "the workbook is not open";
  if (sheet >= impl_->sheets.size()) return "the workbook has no such sheet";
  const Limits& limits = impl_->limits;
  if (std::string err = impl_->ReadSharedStrings(); !err.empty()) return err;
  const SheetInfo& info = impl_->sheets[sheet];
  std::string text;
  pugi::xml_document doc;
  if (std::string err = impl_->ParseXml(info.part, text, doc); !err.empty()) return err;
  pugi::xml_node data = Child(Child(doc, "worksheet"), "sheetData");

  std::size_t cells = 0;
  std::size_t next_row = 1;
  std::vector<Row> out;
  for (pugi::xml_node r = data.first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || LocalName(r) != "row") continue;
    std::size_t number = r.attribute("r").as_ullong(0);
    if (number == 0) number = next_row;
    // Row numbers must rise strictly, so a repeated row fails too.
    if (number < next_row) return "the rows of the sheet " + info.name + " are out of order";
    // Checked before the resize below, where one large number could otherwise demand a huge list.
    if (number > limits.max_rows) return "the sheet " + info.name + " has more than " + std::to_string(limits.max_rows) + " rows";
    next_row = number + 1;
    Row row;
    std::size_t next_column = 1;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || LocalName(c) != "c") continue;
      std::size_t column = next_column;
      if (pugi::xml_attribute ref = c.attribute("r")) {
        std::size_t ref_row = 0;
        if (!SplitReference(ref.value(), column, ref_row)) return "a cell of the sheet " + info.name + " has a bad reference";
      }
      // Keeps the ascending order that Row's binary search needs; a repeated column fails too.
      if (column < next_column) return "the cells of a row of the sheet " + info.name + " are out of order";
      if (column > limits.max_columns) return "a row of the sheet " + info.name + " has too many columns";
      next_column = column + 1;
      if (++cells > limits.max_cells) return "the sheet " + info.name + " has too many cells";
      const std::string_view type = c.attribute("t").value();
      std::string value;
      if (type == "inlineStr") {
        value = InlineText(Child(c, "is"));
      } else {
        const std::string_view v = Child(c, "v").text().get();
        if (type == "s") {
          std::size_t index = 0;
          auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
          if (ec != std::errc() || end != v.data() + v.size() || index >= impl_->shared_strings.size())
            return "a cell of the sheet " + info.name + " names a text the workbook does not hold";
          value = impl_->shared_strings[index];
        } else if (type == "b") {
          value = v == "1" ? "TRUE" : v == "0" ? "FALSE" : std::string(v);
        } else {
          // Numbers, formula texts and error texts stay as written, so a date is still its serial
          // number here; SerialDay can turn it into a day.
          value = std::string(v);
        }
      }
      if (value.empty()) continue;  // an empty cell (a style alone) holds nothing
      row.Append(column - 1, std::move(value));
    }
    // Fills a gap with empty rows, so that the index is the row number less 1: after row 1, row 4
    // resizes the list to 3 and lands at index 3.
    if (out.size() < number - 1) out.resize(number - 1);
    out.push_back(std::move(row));
  }
  // Trailing rows without a cell are no rows of the sheet.
  while (!out.empty() && out.back().empty()) out.pop_back();
  rows = std::move(out);
  return {};
}

}  // namespace morvane::utils::xlsx
