/*
 * Parses query strings, media type headers and multipart bodies into maps of values and files.
 * Both ParseMultipart overloads wrap their body in a Source and share ParseParts, which walks from
 * delimiter to delimiter and sees only offsets, whether the bytes lie in memory or in a file. The
 * headers of a part go through ParseMediaType to learn its field name and whether it is a file.
 * Files are attached through the Source, which either copies their bytes or records a range of the
 * shared body file.
 */
#include "web/form.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "web/query_pairs.hpp"

namespace web {

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

Values ParseQuery(std::string_view raw) {
  Values out;
  ForEachQueryPair(raw, [&](std::string_view raw_key, std::string_view raw_value) {
    auto key = PercentDecode(raw_key, true);
    auto value = PercentDecode(raw_value, true);
    // Both halves must decode before anything is stored, so "a=%zz" leaves no entry for "a" at
    // all.
    if (key && value) out[*key].push_back(std::move(*value));
    return false;
  });
  return out;
}

// Reads parameters from left to right, and a repeated name keeps its last value. For "form-data;
// name=\"a;b\"; size=3" the type is "form-data", name is "a;b" and size is "3".
MediaType ParseMediaType(std::string_view header) {
  constexpr auto npos = std::string_view::npos;
  MediaType mt;
  size_t semi = header.find(';');
  mt.type = Lower(Trim(header.substr(0, semi)));
  std::string_view rest = semi == npos ? std::string_view() : header.substr(semi + 1);
  while (!rest.empty()) {
    size_t eq = rest.find('=');
    size_t sc = rest.find(';');
    // A semicolon ahead of the next equals sign means that the current piece has no value: in "x;
    // y=1" the "x" is dropped and reading goes on at " y=1".
    if (eq == npos || (sc != npos && sc < eq)) {  // a parameter without a value
      rest = sc == npos ? std::string_view() : rest.substr(sc + 1);
      continue;
    }
    std::string name = Lower(Trim(rest.substr(0, eq)));
    rest = rest.substr(eq + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value. A backslash at the very end of the text is kept as it is.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value.push_back(rest[i]);
      }
      rest = i < rest.size() ? rest.substr(i + 1) : std::string_view();
      // The semicolon is searched again behind the closing quote, since the one found earlier may
      // lie inside the quoted value. An unterminated quote takes the rest of the header.
      sc = rest.find(';');
    } else {
      sc = rest.find(';');
      value = std::string(Trim(rest.substr(0, sc)));
    }
    rest = sc == npos ? std::string_view() : rest.substr(sc + 1);
    if (!name.empty()) mt.params[name] = value;
  }
  return mt;
}

namespace {

// The body that a multipart parse reads: in memory or in a temporary file.
class Source {
 public:
  static constexpr std::uint64_t npos = static_cast<std::uint64_t>(-1);
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Where `needle` first starts at or after `from`; npos when nowhere.
  virtual std::uint64_t Find(std::string_view needle, std::uint64_t from) const = 0;
  // Up to `length` bytes from `offset`.
  virtual std::string Read(std::uint64_t offset, std::size_t length) const = 0;
  // Fills in the bytes of a file part.
  virtual void Attach(FormFile& f, std::uint64_t offset, std::uint64_t length) const = 0;
};

class MemorySource final : public Source {
 public:
  // Keeps only a view, so the body must outlive this object.
  explicit MemorySource(std::string_view body) : body_(body) {}
  std::uint64_t size() const override { return body_.size(); }
  std::uint64_t Find(std::string_view needle, std::uint64_t from) const override {
    if (from > body_.size()) return npos;
    std::size_t at = body_.find(needle, static_cast<std::size_t>(from));
    return at == std::string_view::npos ? npos : at;
  }
  std::string Read(std::uint64_t offset, std::size_t length) const override {
    // substr throws when the offset lies beyond the end, hence the check; a length that is too
    // long is simply clipped.
    if (offset >= body_.size()) return {};
    return std::string(body_.substr(static_cast<std::size_t>(offset), length));
  }
  // Copies the bytes and leaves the file's source null, which is how Size, SaveTo and Bytes know
  // to use data.
  void Attach(FormFile& f, std::uint64_t offset, std::uint64_t length) const override {
    f.data = Read(offset, static_cast<std::size_t>(length));
  }

 private:
  std::string_view body_;
};

class FileSource final : public Source {
 public:
  explicit FileSource(std::shared_ptr<const BodyFile> file) : file_(std::move(file)) {}
  std::uint64_t size() const override { return file_->size(); }
  // Reads the file in windows that overlap by the needle's length, so that
  // the memory used does not grow with the body.
  std::uint64_t Find(std::string_view needle, std::uint64_t from) const override {
    constexpr std::size_t kWindow = std::size_t{1} << 20;
    // An empty needle is answered as string_view::find would answer it; further down, its size
    // minus one would wrap around.
    if (needle.empty()) return from <= size() ? from : npos;
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    for (std::uint64_t at = from; at < size();) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow + needle.size(), size() - at));
      window_.resize(want);
      const std::size_t got = file_->ReadInto(at, window_.data(), want);
      // Fewer bytes than the needle cannot hold a match. Past this check the step below is at
      // least one byte, so the loop makes progress.
      if (got < needle.size()) return npos;
      auto hit = std::search(window_.data(), window_.data() + got, searcher);
      if (hit != window_.data() + got) return at + static_cast<std::uint64_t>(hit - window_.data());
      if (at + got >= size()) return npos;
      // Steps back by one byte less than the needle, so a match cut by the window's end is found
      // in the next one. With a needle of 5 bytes and 1048581 bytes read, the next window starts
      // 1048577 bytes on and rereads the last 4.
      at += got - (needle.size() - 1);
    }
    return npos;
  }
  std::string Read(std::uint64_t offset, std::size_t length) const override { return file_->Read(offset, length); }
  void Attach(FormFile& f, std::uint64_t offset, std::uint64_t length) const override {
    // Shares ownership of the body file, so it stays available as long as a form file refers to
    // it.
    f.source = file_;
    f.offset = offset;
    f.size = length;
  }

 private:
  std::shared_ptr<const BodyFile> file_;
  // The buffer is reused between searches and changed by the const Find, so one FileSource must
  // not be searched from two threads at once.
  mutable std::string window_;
};

// The part headers of one part are read into memory: no more than this.
constexpr std::uint64_t kPartHeaderLimit = 1 << 20;

// Each round starts with pos just behind a delimiter. On failure, out may already hold the parts
// read before the error.
bool ParseParts(const Source& body, std::string_view boundary, MultipartForm& out, std::string& error,
                std::size_t max_value_bytes) {
  constexpr auto npos = Source::npos;
  if (boundary.empty() || boundary.size() > 200) {
    error = "multipart: bad boundary";
    return false;
  }
  const std::string delim = "--" + std::string(boundary);
  std::uint64_t pos = body.Find(delim, 0);
  if (pos == npos) {
    error = "multipart: NextPart: EOF";
    return false;
  }
  pos += delim.size();
  // The line end ahead of a delimiter belongs to the delimiter, not to the data: in "hi\r\n--x"
  // with boundary "x" the part's data is the 2 bytes "hi".
  const std::string next_delim = "\r\n" + delim;
  std::size_t value_bytes = 0;
  for (;;) {
    // Whatever follows the closing delimiter is ignored.
    if (body.Read(pos, 2) == "--") return true;  // closing delimiter
    if (body.Read(pos, 2) != "\r\n") {
      // Blanks may follow a delimiter before its line end.
      for (std::string c = body.Read(pos, 1); c == " " || c == "\t"; c = body.Read(pos, 1)) ++pos;
      if (body.Read(pos, 2) != "\r\n") {
        error = "multipart: malformed delimiter";
        return false;
      }
    }
    pos += 2;
    // An empty header block has just one line end here, so it is checked first; a search for the
    // blank line would run on into the data.
    const bool no_headers = body.Read(pos, 2) == "\r\n";
    const std::uint64_t head_end = no_headers ? pos : body.Find("\r\n\r\n", pos);
    Headers part_headers;
    if (no_headers) {
      // a part without headers
    } else if (head_end == npos || head_end - pos > kPartHeaderLimit) {
      error = "multipart: malformed part header";
      return false;
    } else {
      const std::string head_text = body.Read(pos, static_cast<std::size_t>(head_end - pos));
      std::string_view head = head_text;
      while (!head.empty()) {
        size_t eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
          error = "multipart: malformed part header";
          return false;
        }
        part_headers.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      }
    }
    // Skips the single line end of an empty header block (2 bytes), or the last header's line end
    // plus the blank line (4 bytes).
    const std::uint64_t data_start = head_end + (no_headers ? 2 : 4);
    const std::uint64_t data_end = body.Find(next_delim, data_start);
    if (data_end == npos) {
      error = "multipart: unexpected end of body";
      return false;
    }
    const std::uint64_t length = data_end - data_start;
    MediaType disposition = ParseMediaType(part_headers.Get("Content-Disposition"));
    auto name_it = disposition.params.find("name");
    // A part of another disposition or without a name is passed over without an error.
    if (disposition.type == "form-data" && name_it != disposition.params.end()) {
      auto file_it = disposition.params.find("filename");
      // The mere presence of a filename parameter, even an empty one, makes the part a file.
      if (file_it != disposition.params.end()) {
        FormFile f;
        f.field = name_it->second;
        // Only the last element of a path is kept, so a file name never names a folder.
        std::string filename = file_it->second;
        size_t slash = filename.find_last_of("/\\");
        f.filename = slash == std::string::npos ? filename : filename.substr(slash + 1);
        f.content_type = std::string(part_headers.Get("Content-Type"));
        f.headers = part_headers;
        body.Attach(f, data_start, length);
        out.files[f.field].push_back(std::move(f));
      } else {
        // Written as a subtraction so that the sum cannot overflow; value_bytes never exceeds the
        // limit. With a limit of 10 and 7 bytes used, a value of 4 is refused because only 3
        // remain. File parts are not counted.
        if (length > max_value_bytes - value_bytes) {
          error = "multipart: message too large";
          return false;
        }
        value_bytes += static_cast<std::size_t>(length);
        out.values[name_it->second].push_back(body.Read(data_start, static_cast<std::size_t>(length)));
      }
    }
    pos = data_end + next_delim.size();
  }
}

}  // namespace

bool ParseMultipart(std::string_view body, std::string_view boundary, MultipartForm& out, std::string& error,
                    std::size_t max_value_bytes) {
  return ParseParts(MemorySource(body), boundary, out, error, max_value_bytes);
}

bool ParseMultipart(const std::shared_ptr<const BodyFile>& body, std::string_view boundary, MultipartForm& out,
                    std::string& error, std::size_t max_value_bytes) {
  return ParseParts(FileSource(body), boundary, out, error, max_value_bytes);
}

bool FormFile::SaveTo(const std::string& path, std::string& error) const {
  if (source) return source->CopyTo(path, offset, size, error);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write too.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) {
    error = "writing " + path + " failed";
    std::remove(path.c_str());
  }
  return ok;
}

std::string FormFile::Bytes() const {
  if (!source) return data;
  return source->Read(offset, static_cast<std::size_t>(size));
}

}  // namespace web
