/*
 * Turns help files into text documents with metadata and keeps the resulting list for the whole
 * process. InitAiDoc builds a folder loader; FolderWalk gathers the paths in a fixed order, and
 * worker threads then load each path through a loader of its own, which picks the format from the
 * extension. Failures travel as values in LoadResult: Err when a load as a whole failed,
 * FileErrors for single files of a folder. The global list and the read hook have no lock, so both
 * must be set while no other thread uses them.
 */
#include "service/ai/help_doc.hpp"

#include <fnmatch.h>
#include <gumbo.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "global/logger.hpp"

namespace morvane::service::ai::help {
namespace {

namespace fs = std::filesystem;

// How many files of a folder are read at the same time.
constexpr std::size_t kMaxParallelLoads = 10;

std::vector<Document> g_help_documents;
// Runs on the worker threads of a folder load, several at once, so a hook that keeps state must do
// its own locking.
std::function<void(const std::string&)> g_read_hook;

utils::Error Fail(std::string text) { return utils::Error(std::move(text)); }

LoadResult Failed(std::string text) {
  LoadResult r;
  r.Err = Fail(std::move(text));
  return r;
}

// Gives exactly one document even when the text is empty, so an empty text file still counts as
// loaded.
LoadResult One(std::string text, boost::json::object metadata = {}) {
  LoadResult r;
  r.Documents.push_back(Document{std::move(text), std::move(metadata)});
  return r;
}

// The whole content of a stream; false when reading failed.
bool ReadAll(std::istream& in, std::string& out) {
  std::ostringstream buffer;
  // The peek keeps an empty stream away from the insertion, which would set the fail bit on the
  // buffer when it copies nothing; an empty file is a success with an empty text.
  if (in.peek() != std::char_traits<char>::eof()) buffer << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(buffer).str();
  return true;
}

// ---- CSV: RFC 4180 records, the first one the header ----

// Splits the text into records of fields. Quoted fields may hold commas, line
// breaks and doubled quotes; CRLF and LF both end a record; empty lines are
// skipped; every record must have as many fields as the first.
utils::Error ParseCsv(std::string_view text, std::vector<std::vector<std::string>>& records) {
  // A UTF-8 byte order mark would otherwise become part of the first header name, and csv_columns
  // would not match that column.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t i = 0;
  int line = 1;
  // The end of the text counts as a line end, so the last record needs no line break. A carriage
  // return without a line feed after it is ordinary field data.
  auto at_line_end = [&](std::size_t p) {
    return p >= text.size() || text[p] == '\n' || (text[p] == '\r' && p + 1 < text.size() && text[p + 1] == '\n');
  };
  auto skip_line_end = [&](std::size_t& p) {
    if (p < text.size() && text[p] == '\r') ++p;
    if (p < text.size() && text[p] == '\n') ++p;
    ++line;
  };
  while (i < text.size()) {
    if (at_line_end(i)) {  // an empty line is no record
      skip_line_end(i);
      continue;
    }
    // A quoted field can span lines, so the starting line is kept for errors about the whole
    // record, while line moves on with the text.
    int record_line = line;
    std::vector<std::string> fields;
    // Each pass reads one field, and a comma always asks for another pass. So "a," gives two
    // fields, the second one empty, even at the end of the text.
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) return Fail("record on line " + std::to_string(record_line) + ": quoted field is not closed");
          char c = text[i++];
          if (c == '"') {
            // A doubled quote stands for one quote and the field goes on; a single one closes it.
            // The input "x""y" in quotes therefore reads as x"y.
            if (i < text.size() && text[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          field += c;
        }
        // After the closing quote only a comma or a line end may follow, so "ab"c is refused
        // rather than joined into one field.
        if (i < text.size() && text[i] != ',' && !at_line_end(i))
          return Fail("record on line " + std::to_string(line) + ": extraneous \" in quoted field");
      } else {
        while (i < text.size() && text[i] != ',' && !at_line_end(i)) {
          if (text[i] == '"') return Fail("record on line " + std::to_string(line) + ": bare \" in unquoted field");
          field += text[i++];
        }
      }
      fields.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      skip_line_end(i);
      break;
    }
    // LoadCsv indexes every row by the header's columns and relies on this check to stay within
    // bounds. The first record passes because there is nothing yet to compare it with.
    if (!records.empty() && fields.size() != records.front().size())
      return Fail("record on line " + std::to_string(record_line) + ": wrong number of fields");
    records.push_back(std::move(fields));
  }
  return {};
}

// Builds one text per data row, with a "name: value" line for each kept column. Header name,age
// and row Ann,30 give "name: Ann" and "age: 30" on two lines, with row 1 in the metadata. An empty
// file or a header alone gives no documents and no error.
LoadResult LoadCsv(std::istream& in, const boost::json::object& options) {
  std::vector<std::string> columns;
  bool limited = false;
  if (const auto* v = options.if_contains("csv_columns")) {
    const auto* list = v->if_array();
    if (!list) return Failed("csv_columns must be a list of texts");
    for (const auto& c : *list) {
      if (!c.is_string()) return Failed("csv_columns must be a list of texts");
      columns.emplace_back(c.get_string());
    }
    // Kept apart from the list itself, because an empty csv_columns list means no column is kept,
    // while a missing option means all are. Rows then still give documents, but with empty texts.
    limited = true;
  }
  std::string text;
  if (!ReadAll(in, text)) return Failed("cannot read the CSV file");
  std::vector<std::vector<std::string>> records;
  if (auto err = ParseCsv(text, records)) {
    LoadResult r;
    r.Err = std::move(err);
    return r;
  }
  LoadResult r;
  if (records.empty()) return r;
  const auto& header = records.front();
  for (std::size_t row = 1; row < records.size(); ++row) {
    std::string content;
    for (std::size_t col = 0; col < header.size(); ++col) {
      if (limited && std::find(columns.begin(), columns.end(), header[col]) == columns.end()) continue;
      if (!content.empty()) content += '\n';
      content += header[col] + ": " + records[row][col];
    }
    boost::json::object meta;
    meta["row"] = static_cast<std::int64_t>(row);
    r.Documents.push_back(Document{std::move(content), std::move(meta)});
  }
  return r;
}

// ---- PDF: one document per page ----

void IgnorePopplerMessage(const std::string&, void*) {}

LoadResult LoadPdf(std::istream& in, std::int64_t size, const boost::json::object& options) {
  std::string password;
  if (const auto* v = options.if_contains("pdf_password")) {
    if (!v->is_string()) return Failed("pdf_password must be a text");
    password = std::string(v->get_string());
  }
  // Damaged files are reported as this file's error; poppler's own messages on
  // standard error would only repeat it.
  static std::once_flag quiet;
  // The error function is global to poppler and PDF files may load on several threads at once, so
  // it is set a single time under the flag.
  std::call_once(quiet, [] { poppler::set_debug_error_function(IgnorePopplerMessage, nullptr); });

  // Has to come before the cast below, where a negative size would turn into a huge allocation.
  if (size < 0) return Failed("cannot read the PDF file");
  poppler::byte_array bytes(static_cast<std::size_t>(size));
  // The caller's stream may stand anywhere, and the size is counted from its beginning.
  in.seekg(0);
  if (size > 0) in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (!in || in.gcount() != static_cast<std::streamsize>(size)) return Failed("cannot read the PDF file");

  // The one password is offered both as owner and as user password, so either kind opens the file.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&bytes, password, password));
  if (!doc) return Failed("not a readable PDF file");
  if (doc->is_locked())
    return Failed(password.empty() ? "the PDF file is encrypted and no pdf_password is set"
                                   : "pdf_password does not open the PDF file");
  LoadResult r;
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // A page that cannot be created is left out without renumbering the others. If the second of
    // three fails, the documents carry pages 1 and 3, both with total_pages 3.
    if (!page) continue;
    poppler::byte_array utf8 = page->text().to_utf8();
    boost::json::object meta;
    meta["page"] = i + 1;
    meta["total_pages"] = pages;
    r.Documents.push_back(Document{std::string(utf8.begin(), utf8.end()), std::move(meta)});
  }
  return r;
}

// ---- HTML: the text of the body, white space folded ----

bool IsBlock(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_BR: case GUMBO_TAG_LI: case GUMBO_TAG_UL:
    case GUMBO_TAG_OL: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_TABLE: case GUMBO_TAG_TR: case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: case GUMBO_TAG_PRE: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER: case GUMBO_TAG_NAV:
    case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_HR: case GUMBO_TAG_TITLE:
      return true;
    default:
      return false;
  }
}

// Walks the tree depth first and appends text in document order. Comments and other node kinds add
// nothing. The spaces put around block tags may pile up; FoldSpace reduces them afterwards.
void CollectText(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  GumboTag tag = node->v.element.tag;
  // Scripts and style sheets are not part of what a reader sees.
  if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE) return;
  bool block = IsBlock(tag);
  if (block) out += ' ';
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) CollectText(static_cast<const GumboNode*>(children.data[i]), out);
  if (block) out += ' ';
}

// A run of white space is only remembered, and written as one space when the next visible
// character comes. That drops it at both ends: "  a \n b " becomes "a b". Only ASCII white space
// is folded, so a non-breaking space stays.
std::string FoldSpace(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

LoadResult LoadHtml(std::istream& in) {
  std::string html;
  if (!ReadAll(in, html)) return Failed("cannot read the HTML file");
  // The nodes belong to this output and point into the html buffer, so both must live until the
  // text has been collected. The deleter passes the same options the parser was given, since they
  // hold the allocator functions.
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  if (!output) return Failed("not a readable HTML file");
  // Without a body element the whole root is read instead.
  const GumboNode* from = output->root;
  const GumboVector& top = output->root->v.element.children;
  for (unsigned i = 0; i < top.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(top.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) from = child;
  }
  std::string text;
  CollectText(from, text);
  return One(FoldSpace(text));
}

// ---- the folder walk ----

// A file the walk found; a failure found on the way (a link that leaves the
// folder) is that file's error.
struct FoundFile {
  std::string path;
  // Empty for a file that should be read. LoadFolder copies a non-empty text into the file's
  // outcome without opening it.
  std::string error;
};

// Without flags fnmatch compares the whole name, minds case, and lets "*" match a leading dot. So
// "*.md" takes "a.md" but not "A.MD", although LoaderTypeOf would accept both as Markdown.
bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name) {
  if (patterns.empty()) return true;
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return fnmatch(p.c_str(), name.c_str(), 0) == 0; });
}

// Compares path components, not characters: for the root /srv/help the target /srv/help2/x is
// outside, though its text starts the same. Both paths must be canonical, or links and ".." parts
// would spoil the result.
bool Inside(const fs::path& root, const fs::path& target) {
  auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  return r == root.end();
}

// Lists the files of one folder load. It keeps a reference to the loader for its patterns and
// recursive flag, so the loader must outlive the walk.
class FolderWalk {
 public:
  FolderWalk(const DocumentLoader& loader, fs::path root) : loader_(loader), root_(std::move(root)) {}

  utils::Error Run(std::vector<FoundFile>& found) {
    std::error_code ec;
    auto st = fs::status(root_, ec);
    if (ec) return Fail(root_.string() + ": " + ec.message());
    if (!fs::is_directory(st)) return Fail(root_.string() + ": not a directory");
    // Link targets are resolved to canonical paths, so the root they are compared with must be
    // canonical too. The paths reported still start with root_ as the caller wrote it.
    real_root_ = fs::canonical(root_, ec);
    if (ec) return Fail(root_.string() + ": " + ec.message());
    return Walk(root_, found);
  }

 private:
  // Entries in lexical order of their names; sub-folders are walked where they
  // stand. Links to folders are never followed, and a link to a file is taken
  // only when the file lies inside the folder.
  utils::Error Walk(const fs::path& dir, std::vector<FoundFile>& found) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // Catches a failure to open the folder as well as one while stepping through it. Either ends
    // the whole load, also from a sub-folder, unlike a bad link, which costs only its own file.
    if (ec) return Fail(dir.string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& path : entries) {
      // Looks at the entry itself without following a link. A link to a folder therefore does not
      // pass as a directory below, which keeps a link cycle from making the walk endless.
      auto st = fs::symlink_status(path, ec);
      if (ec) return Fail(path.string() + ": " + ec.message());
      std::string name = path.filename().string();
      if (fs::is_directory(st)) {
        if (!loader_.recursive) continue;
        if (auto err = Walk(path, found)) return err;
        continue;
      }
      if (fs::is_symlink(st)) {
        fs::path target = fs::canonical(path, ec);
        if (ec) {
          // A broken link is reported only when its own name matches the patterns; otherwise the
          // caller never asked for it.
          if (MatchesAny(loader_.filePatterns, name)) found.push_back({path.string(), ec.message()});
          continue;
        }
        if (fs::is_directory(target) || !MatchesAny(loader_.filePatterns, name)) continue;
        if (!Inside(real_root_, target)) {
          found.push_back({path.string(), "the link leads outside the folder"});
          continue;
        }
        if (fs::is_regular_file(target)) found.push_back({path.string(), {}});
        continue;
      }
      // Pipes, sockets and devices are no documents (and reading a pipe could wait forever).
      if (fs::is_regular_file(st) && MatchesAny(loader_.filePatterns, name)) found.push_back({path.string(), {}});
    }
    return {};
  }

  const DocumentLoader& loader_;
  fs::path root_;
  fs::path real_root_;
};

}  // namespace

// Only a dot after the last slash or backslash starts an extension, so "help.d/readme" is text.
// The last dot decides: "a.pdf.csv" is CSV.
LoaderType LoaderTypeOf(const std::string& file_path) {
  std::size_t slash = file_path.find_last_of("/\\");
  std::size_t dot = file_path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return LoaderType::Text;
  std::string ext = file_path.substr(dot);
  // The parameter is an unsigned char because tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".csv") return LoaderType::CSV;
  if (ext == ".pdf") return LoaderType::PDF;
  if (ext == ".htm" || ext == ".html") return LoaderType::HTML;
  if (ext == ".md" || ext == ".markdown") return LoaderType::Markdown;
  return LoaderType::Text;
}

// A folder load wins over a file path, and a file path over a stream. With an explicit kind such
// as CSV, folderPath is ignored. Auto with neither path set ends in LoadKind's "unsupported loader
// type", since a stream has no name to take a kind from.
LoadResult DocumentLoader::Load() const {
  if (loaderType == LoaderType::Folder || (loaderType == LoaderType::Auto && !folderPath.empty())) return LoadFolder();
  if (!filePath.empty()) return LoadFile();
  return LoadKind(loaderType, loaderType == LoaderType::PDF ? readerAt : reader, size);
}

LoadResult DocumentLoader::LoadFile() const {
  LoaderType kind = loaderType == LoaderType::Auto ? LoaderTypeOf(filePath) : loaderType;
  std::ifstream in(filePath, std::ios::binary);
  if (!in) return Failed("cannot open the file: " + std::generic_category().message(errno));
  std::int64_t file_size = 0;
  // Only LoadPdf needs the size in advance, as it reads the file into one buffer; the other kinds
  // read to the end of the stream.
  if (kind == LoaderType::PDF) {
    std::error_code ec;
    auto n = fs::file_size(filePath, ec);
    if (ec) return Failed("cannot read the file size: " + ec.message());
    file_size = static_cast<std::int64_t>(n);
  }
  return LoadKind(kind, &in, file_size);
}

LoadResult DocumentLoader::LoadKind(LoaderType kind, std::istream* in, std::int64_t in_size) const {
  switch (kind) {
    case LoaderType::CSV:
      if (!in) return Failed("reader is required for CSV loader");
      return LoadCsv(*in, options);
    case LoaderType::PDF:
      if (!in) return Failed("readerAt is required for PDF loader");
      return LoadPdf(*in, in_size, options);
    case LoaderType::HTML:
      if (!in) return Failed("reader is required for HTML loader");
      return LoadHtml(*in);
    case LoaderType::Text: {
      if (!in) return Failed("reader is required for Text loader");
      std::string text;
      if (!ReadAll(*in, text)) return Failed("cannot read the text file");
      return One(std::move(text));
    }
    // Reads by path and ignores the stream, because the path is also recorded as the source. A
    // Markdown loader given only a reader therefore fails.
    case LoaderType::Markdown: {
      if (filePath.empty()) return Failed("file path is required for Markdown loader");
      std::ifstream file(filePath, std::ios::binary);
      std::string text;
      if (!file) return Failed("cannot open the file: " + std::generic_category().message(errno));
      if (!ReadAll(file, text)) return Failed("cannot read the Markdown file");
      boost::json::object meta;
      meta["source"] = filePath;
      return One(std::move(text), std::move(meta));
    }
    default:
      return Failed("unsupported loader type");
  }
}

LoadResult DocumentLoader::LoadFolder() const {
  if (folderPath.empty()) return Failed("folder path is required for folder loader");
  std::vector<FoundFile> files;
  if (auto err = FolderWalk(*this, folderPath).Run(files)) {
    LoadResult r;
    r.Err = std::move(err);
    return r;
  }

  // Each file's outcome has a place of its own, so the documents come out in
  // the walk's order however the loads finish.
  std::vector<LoadResult> outcomes(files.size());
  auto load_one = [&](std::size_t i) {
    const FoundFile& f = files[i];
    if (!f.error.empty()) {
      outcomes[i].Err = Fail(f.error);
      return;
    }
    // This loader has no folder path, so Auto leads to LoadFile and not back into a folder load.
    // It starts with empty options, hence the copying of the known keys below.
    DocumentLoader one = NewDocumentLoader(LoaderType::Auto, {WithFilePath(f.path)});
    for (const char* key : {"csv_columns", "pdf_password", "encoding"})
      if (const auto* v = options.if_contains(key)) one.options[key] = *v;
    // An exception that escaped a thread would terminate the process; here it becomes the error of
    // this one file, also when the hook threw it.
    try {
      if (g_read_hook) g_read_hook(f.path);
      outcomes[i] = one.Load();
    } catch (const std::exception& e) {
      outcomes[i] = Failed(e.what());
    }
  };
  // At most kMaxParallelLoads files are read at once: that many workers take
  // the next file until none is left.
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> workers;
    std::size_t count = std::min(kMaxParallelLoads, files.size());
    for (std::size_t w = 0; w < count; ++w)
      workers.emplace_back([&] {
        // The atomic increment hands out each index once, and a worker stops at the first index
        // past the end.
        for (std::size_t i = next++; i < files.size(); i = next++) load_one(i);
      });
  }

  LoadResult result;
  LoadError errors;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto& o = outcomes[i];
    if (o.Err) {
      errors.Errors.push_back(files[i].path + ": " + o.Err.message());
      continue;
    }
    for (auto& d : o.Documents) result.Documents.push_back(std::move(d));
  }
  // Err stays empty here even if every file failed, so a caller has to look at FileErrors as well.
  if (!errors.Errors.empty()) result.FileErrors = std::move(errors);
  return result;
}

LoaderOption WithFolderPath(std::string path) {
  // The captured text is copied, not moved, into the loader, so the same option can be applied
  // more than once.
  return [p = std::move(path)](DocumentLoader& l) { l.folderPath = p; };
}
LoaderOption WithFilePath(std::string path) {
  return [p = std::move(path)](DocumentLoader& l) { l.filePath = p; };
}
LoaderOption WithRecursive(bool recursive) {
  return [recursive](DocumentLoader& l) { l.recursive = recursive; };
}
LoaderOption WithFilePatterns(std::vector<std::string> patterns) {
  return [p = std::move(patterns)](DocumentLoader& l) { l.filePatterns = p; };
}
LoaderOption WithOption(std::string key, boost::json::value value) {
  return [k = std::move(key), v = std::move(value)](DocumentLoader& l) { l.options[k] = v; };
}
LoaderOption WithReader(std::istream& in) {
  // Keeps only the stream's address; the stream must live until Load has returned.
  return [&in](DocumentLoader& l) { l.reader = &in; };
}
LoaderOption WithReaderAt(std::istream& in, std::int64_t size) {
  return [&in, size](DocumentLoader& l) {
    l.readerAt = &in;
    l.size = size;
  };
}

DocumentLoader NewDocumentLoader(LoaderType type, std::initializer_list<LoaderOption> options) {
  DocumentLoader loader;
  loader.loaderType = type;
  for (const auto& apply : options) apply(loader);
  return loader;
}

// Empties the list first, so after a failed load it is empty rather than stale. Replacing it
// invalidates references to documents obtained earlier from HelpDocuments.
void InitAiDoc(const std::string& folder) {
  g_help_documents.clear();
  DocumentLoader loader = NewDocumentLoader(LoaderType::Folder, {WithFolderPath(folder), WithRecursive(true)});
  LoadResult r = loader.Load();
  if (r.FileErrors) {
    GlobalLogger->Error("Loaded " + std::to_string(r.Documents.size()) + " documents with " +
                        std::to_string(r.FileErrors->AllErrors().size()) + " errors");
    for (const auto& e : r.FileErrors->AllErrors()) GlobalLogger->Error("Error: " + e);
  } else if (r.Err) {
    GlobalLogger->Error("folderLoader.Load err:" + r.Err.message());
  }
  g_help_documents = std::move(r.Documents);
  GlobalLogger->Info("Loaded " + std::to_string(g_help_documents.size()) + " documents from folder");
}

const std::vector<Document>& HelpDocuments() { return g_help_documents; }

void SetHelpFileReadHook(std::function<void(const std::string& path)> hook) { g_read_hook = std::move(hook); }

}  // namespace morvane::service::ai::help
