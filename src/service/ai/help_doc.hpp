#pragma once

// The help documents of the installation: every file under the folder "./help"
// is read at start into documents (a text with metadata). Five kinds are read:
// CSV (one document per data row), PDF (one per page), HTML (the text of the
// page), plain text and Markdown (the whole file). A folder is loaded with one
// task per file, at most ten at the same time; the documents keep the order in
// which the walk found their files.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace morvane::service::ai::help {

// A loaded document: its text and what it came from ("row", "page" and
// "total_pages", "source").
struct Document {
  std::string PageContent;
  boost::json::object Metadata;
};

// The kind a loader reads. Auto takes the kind from the file name's extension
// (a folder path makes it a folder load).
enum class LoaderType : int { CSV = 0, PDF = 1, HTML = 2, Text = 3, Markdown = 4, Folder = 5, Auto = 6 };

// The kind of a file from its extension: ".csv", ".pdf", ".htm"/".html",
// ".md"/".markdown" in any case; every other extension, or none, is text.
LoaderType LoaderTypeOf(const std::string& file_path);

// The failures of single files of a folder load; the documents of the other
// files are still returned.
class LoadError {
 public:
  std::vector<std::string> Errors;

  // The first error's text, or "no errors".
  std::string Error() const { return Errors.empty() ? "no errors" : Errors.front(); }
  const std::vector<std::string>& AllErrors() const { return Errors; }
};

// What a load gives: the documents, and either the failure that ended the load
// (no documents then) or the errors of single files of a folder.
struct LoadResult {
  std::vector<Document> Documents;
  utils::Error Err;
  std::optional<LoadError> FileErrors;
};

class DocumentLoader {
 public:
  LoaderType loaderType = LoaderType::Auto;
  // A stream to read for the CSV, HTML and text kinds when no file path is set.
  std::istream* reader = nullptr;
  // A seekable stream of a PDF of `size` bytes, when no file path is set.
  std::istream* readerAt = nullptr;
  std::int64_t size = 0;
  std::string filePath;
  std::string folderPath;
  // "csv_columns" (an array of texts: the columns kept), "pdf_password" (a
  // text: opens an encrypted PDF), "encoding" (a text).
  boost::json::object options;
  // Whether a folder load descends into sub-folders.
  bool recursive = true;
  // Shell patterns ("*", "?", "[a-z]") of the base names taken; empty takes all.
  std::vector<std::string> filePatterns;

  LoadResult Load() const;

 private:
  LoadResult LoadFolder() const;
  LoadResult LoadFile() const;
  LoadResult LoadKind(LoaderType kind, std::istream* in, std::int64_t in_size) const;
};

using LoaderOption = std::function<void(DocumentLoader&)>;

LoaderOption WithFolderPath(std::string path);
LoaderOption WithFilePath(std::string path);
LoaderOption WithRecursive(bool recursive);
LoaderOption WithFilePatterns(std::vector<std::string> patterns);
// Sets one of the options read by the kinds ("csv_columns", "pdf_password", "encoding").
LoaderOption WithOption(std::string key, boost::json::value value);
LoaderOption WithReader(std::istream& in);
LoaderOption WithReaderAt(std::istream& in, std::int64_t size);

// A loader of the kind with an empty option map, recursive, and then the
// options applied in order.
DocumentLoader NewDocumentLoader(LoaderType type, std::initializer_list<LoaderOption> options = {});

// Loads the folder (by default "./help" of the working directory) and replaces
// the process-wide list of help documents with what was loaded; failures are
// only logged. Called once by "start" before the servers start.
void InitAiDoc(const std::string& folder = "./help");

// The process-wide list of help documents, as InitAiDoc left it.
const std::vector<Document>& HelpDocuments();

// For tests: called by each file task of a folder load while it holds one of
// the ten places, just before it reads its file. Empty for none.
void SetHelpFileReadHook(std::function<void(const std::string& path)> hook);

}  // namespace morvane::service::ai::help
