/*
 * Answers a request with a file from disk: it settles the path and its redirects, checks the
 * request's preconditions, picks a content type and sends the whole file, one range or several.
 * ServeFolderFile joins a folder and a relative path and passes the result to ServeFilePath, which
 * handles folders, index pages and unreadable files and ends in ServeContent. The stat result
 * taken on the way supplies the size and times behind the validators and the ranges, so it must
 * describe the very file that is sent. A whole file or a single range is handed on as a path with
 * an offset and a length, while several ranges are read into memory here.
 */
#include "web/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <random>

#include "web/engine.hpp"

namespace web {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7f have where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Keys are lower case and include the dot, so a lookup must lower its extension first. The table
// is built once, on the first call, and is only read afterwards.
const std::map<std::string, std::string, std::less<>>& MimeTable() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"},            {".xml", "text/xml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},   {".md", "text/markdown; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},     {".svg", "image/svg+xml"},
      {".png", "image/png"},                   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                 {".gif", "image/gif"},
      {".webp", "image/webp"},                 {".avif", "image/avif"},
      {".ico", "image/x-icon"},                {".bmp", "image/bmp"},
      {".pdf", "application/pdf"},             {".wasm", "application/wasm"},
      {".woff", "font/woff"},                  {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                    {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"}, {".mp4", "video/mp4"},
      {".webm", "video/webm"},                 {".ogg", "audio/ogg"},
      {".mp3", "audio/mpeg"},                  {".wav", "audio/wav"},
      {".flv", "video/x-flv"},                 {".mov", "video/quicktime"},
      {".avi", "video/x-msvideo"},             {".m3u8", "application/vnd.apple.mpegurl"},
      {".zip", "application/zip"},             {".gz", "application/gzip"},
      {".tar", "application/x-tar"},           {".rar", "application/vnd.rar"},
      {".7z", "application/x-7z-compressed"},  {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xls", "application/vnd.ms-excel"},    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".doc", "application/msword"},          {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".yaml", "application/yaml"},           {".yml", "application/yaml"},
  };
  return table;
}

// Guesses a type from the first 512 bytes: known signatures first, then an HTML opening, then text
// or binary. A file that is empty or cannot be read gives an empty head, which passes each test
// and ends as plain text.
std::string Sniff(const std::string& path) {
  char buf[512];
  ssize_t n = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    n = ::read(fd, buf, sizeof buf);
    ::close(fd);
  }
  std::string_view head(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (head.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "image/png";
  if (head.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
  if (head.substr(0, 4) == "GIF8") return "image/gif";
  if (head.substr(0, 5) == "%PDF-") return "application/pdf";
  // Only the first 64 bytes are lowered and searched, so a tag that follows a longer run of white
  // space is not seen. compare() clamps its length to the string, so a short head simply differs.
  std::string lower = Lower(head.substr(0, 64));
  size_t start = lower.find_first_not_of(" \t\r\n");
  if (start != std::string::npos &&
      (lower.compare(start, 14, "<!doctype html") == 0 || lower.compare(start, 5, "<html") == 0)) {
    return "text/html; charset=utf-8";
  }
  for (char ch : head) {
    unsigned char u = static_cast<unsigned char>(ch);
    // Control bytes other than line breaks, tab, form feed and escape mark the content as binary.
    // Bytes from 0x80 up pass, so UTF-8 text stays text.
    if (u == 0 || (u < 0x20 && ch != '\n' && ch != '\r' && ch != '\t' && ch != '\f' && u != 0x1b)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// The last segment without trailing slashes: "/a/docs/" gives "docs", and "/" gives an empty
// string.
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Redirects to a target relative to the request's URL and keeps the query, so "/docs?x=1" with the
// target "docs/" leads to "docs/?x=1".
void LocalRedirect(Context& c, std::string target) {
  if (!c.RawQuery().empty()) {
    target += "?";
    target += c.RawQuery();
  }
  c.SetHeader("Location", target);
  c.Resp().status = 301;
  c.Resp().body.clear();
  c.Resp().written = true;
}

// Drops the validators first, because ServeContent may have set them already and they describe the
// file, not the error text.
void Fail(Context& c, int status, std::string_view text) {
  c.Resp().headers.Remove("ETag");
  c.Resp().headers.Remove("Last-Modified");
  c.String(status, text);
}

// A resolved range: `start` lies within the file, and `length` is at least 1 and ends no later
// than the file does.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// At most 19 digits are taken, since the largest such number, 9999999999999999999, still fits in
// 64 bits; the sum therefore needs no overflow check. Signs, spaces and an empty string are
// refused.
bool ParseUint(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return true;
}

// Parses a "Range" header. Returns false for a malformed header; `no_overlap` is
// set when ranges were given but none lies within the file.
bool ParseRanges(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out, bool& no_overlap) {
  no_overlap = false;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return false;
  header.remove_prefix(kPrefix.size());
  bool any_skipped = false;
  while (true) {
    size_t comma = header.find(',');
    std::string_view spec = TrimView(header.substr(0, comma));
    // Empty elements, as in "0-1,,5-6", are passed over. A header with nothing but those leaves
    // `out` empty without setting `no_overlap`, and the caller then sends the whole file.
    if (!spec.empty()) {
      size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return false;
      std::string_view first = TrimView(spec.substr(0, dash));
      std::string_view last = TrimView(spec.substr(dash + 1));
      ByteRange r;
      // A suffix range counts from the end: with a size of 1000, "-200" gives start 800 and length
      // 200, and "-5000" is cut to the whole file. "-0" selects nothing and is skipped.
      if (first.empty()) {
        std::uint64_t n = 0;
        if (!ParseUint(last, n)) return false;
        if (n > size) n = size;
        r.start = size - n;
        r.length = n;
        if (n == 0) {
          any_skipped = true;
          goto next;
        }
      } else {
        std::uint64_t s = 0;
        if (!ParseUint(first, s)) return false;
        // A start at or past the end is skipped rather than refused, so the other ranges of the
        // header still count. In an empty file this holds for each start.
        if (s >= size) {
          any_skipped = true;
          goto next;
        }
        r.start = s;
        if (last.empty()) {
          r.length = size - s;
        } else {
          std::uint64_t e = 0;
          if (!ParseUint(last, e) || s > e) return false;
          // The end is inclusive and is cut to the last byte: with a size of 1000, "990-2000"
          // becomes 990 to 999, a length of 10. `size` is above 0 here, since s < size.
          if (e >= size) e = size - 1;
          r.length = e - s + 1;
        }
      }
      out.push_back(r);
    }
  next:
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // One usable range is enough to clear this case; skipped ones are then dropped silently.
  if (out.empty() && any_skipped) no_overlap = true;
  return true;
}

// Whether an If-None-Match / If-Match list holds the tag (weak comparison when
// `weak`, else strong, where a weak tag never matches).
bool TagListMatches(std::string_view list, std::string_view etag, bool weak) {
  if (TrimView(list) == "*") return true;
  // Strips the weak mark, so that W/"a" and "a" compare equal in the weak comparison.
  auto opaque = [](std::string_view t) { return t.substr(0, 2) == "W/" ? t.substr(2) : t; };
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view tag = TrimView(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (weak) {
      if (!tag.empty() && opaque(tag) == opaque(etag)) return true;
    } else if (tag.substr(0, 2) != "W/" && etag.substr(0, 2) != "W/" && tag == etag) {
      return true;
    }
  }
  return false;
}

// Whether an uploaded file of the type is shown in the browser: a short list
// of images (SVG, which may hold script, is not among them), PDF and plain
// text. Every other type is answered as a download.
bool ShownInline(std::string_view ctype) {
  static constexpr std::string_view kInline[] = {"image/png",  "image/jpeg", "image/gif",       "image/webp",
                                                 "image/avif", "image/bmp",  "image/x-icon",    "application/pdf",
                                                 "text/plain"};
  // Parameters are cut off before the comparison, so "text/plain; charset=utf-8" matches
  // "text/plain".
  const std::string_view media = ctype.substr(0, ctype.find(';'));
  for (std::string_view t : kInline)
    if (media == t) return true;
  return false;
}

// Builds the answer for a regular file; `st` must come from `path` itself. The order matters:
// preconditions may end the request before a type is guessed, and the type is settled before the
// ranges are.
void ServeContent(Context& c, const std::string& path, const struct stat& st, FileTrust trust) {
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const long long mtime = static_cast<long long>(st.st_mtime);
  char etag_buf[64];
  // The tag joins the size and the modification time in nanoseconds, both in hex: 255 bytes
  // changed exactly one second after the epoch give W/"ff-3b9aca00". It is weak, so in the strong
  // comparison of If-Match only "*" matches.
  std::snprintf(etag_buf, sizeof etag_buf, "W/\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  const std::string etag = etag_buf;
  Response& resp = c.Resp();
  const bool get_or_head = c.Method() == "GET" || c.Method() == "HEAD";
  if (trust == FileTrust::kUploaded) {
    resp.headers.Set("X-Content-Type-Options", "nosniff");
    resp.headers.Set("Content-Security-Policy", "sandbox");
  }

  // Preconditions, in the order of RFC 9110 section 13.2.2.
  if (auto im = c.RequestHeaders().Find("If-Match")) {
    if (!TagListMatches(*im, etag, false)) return Fail(c, 412, "412 precondition failed");
  } else if (auto ius = c.RequestHeaders().Find("If-Unmodified-Since")) {
    long long t = ParseHttpDate(*ius);
    // A date that parses to 0 is ignored. `mtime` has whole seconds, as HTTP dates do, so the two
    // compare directly.
    if (t != 0 && mtime > t) return Fail(c, 412, "412 precondition failed");
  }
  resp.headers.Set("Last-Modified", HttpDate(mtime));
  resp.headers.Set("ETag", etag);
  bool not_modified = false;
  if (auto inm = c.RequestHeaders().Find("If-None-Match")) {
    if (TagListMatches(*inm, etag, true)) {
      // For a method other than GET and HEAD a matching tag means refusal, not "not modified".
      if (!get_or_head) return Fail(c, 412, "412 precondition failed");
      not_modified = true;
    }
  } else if (auto ims = c.RequestHeaders().Find("If-Modified-Since"); ims && get_or_head) {
    long long t = ParseHttpDate(*ims);
    if (t != 0 && mtime <= t) not_modified = true;
  }
  // The ETag stays on the 304, while the headers that describe a body go, as none is sent.
  if (not_modified) {
    resp.headers.Remove("Content-Type");
    resp.headers.Remove("Content-Length");
    resp.headers.Remove("Last-Modified");
    resp.status = 304;
    resp.body.clear();
    resp.written = true;
    return;
  }

  std::string ctype = ContentTypeByExtension(path);
  if (ctype.empty()) {
    ctype = Sniff(path);
    // Content that looks like a page is no page of an uploaded file.
    if (trust == FileTrust::kUploaded && !ShownInline(ctype)) ctype = "application/octet-stream";
  }
  // A type set before this call wins over the guess, and the download decision below looks at the
  // type actually sent.
  if (!resp.headers.Has("Content-Type")) resp.headers.Set("Content-Type", ctype);
  if (trust == FileTrust::kUploaded && !ShownInline(resp.headers.Get("Content-Type"))) {
    resp.headers.Set("Content-Disposition", AttachmentDisposition(BaseName(path)));
  }
  resp.headers.Set("Accept-Ranges", "bytes");

  std::string_view range = c.GetHeader("Range");
  if (!range.empty()) {
    if (auto ir = c.RequestHeaders().Find("If-Range")) {
      bool keep = false;
      // A quote or W/ marks an entity tag; anything else is read as a date, which must equal the
      // modification time exactly. As the file's own tag is weak, a tag here never keeps the range
      // and the whole file is sent.
      if (!ir->empty() && (ir->front() == '"' || ir->substr(0, 2) == "W/")) {
        keep = TagListMatches(*ir, etag, false);
      } else {
        keep = ParseHttpDate(*ir) == mtime;
      }
      if (!keep) range = {};
    }
  }
  std::vector<ByteRange> ranges;
  if (!range.empty() && get_or_head) {
    bool no_overlap = false;
    if (!ParseRanges(range, size, ranges, no_overlap) || no_overlap) {
      // Both a malformed header and one without overlap end in 416, with the file's size given so
      // that the client can ask again.
      resp.headers.Set("Content-Range", "bytes */" + std::to_string(size));
      resp.headers.Remove("ETag");
      resp.headers.Remove("Last-Modified");
      c.String(416, no_overlap ? "invalid range: failed to overlap" : "invalid range");
      return;
    }
    std::uint64_t sum = 0;
    for (const auto& r : ranges) sum += r.length;
    // Overlapping or repeated ranges can add up to more than the file; with the list cleared, the
    // plain 200 answer below is used. This also limits the file data the multipart body holds in
    // memory to the file's size.
    if (sum > size) ranges.clear();  // asks for more than the whole file
  }
  resp.written = true;
  if (ranges.size() == 1) {
    const auto& r = ranges.front();
    resp.status = 206;
    // The last position is inclusive, hence the -1: start 800 and length 200 in a file of 1000
    // give "bytes 800-999/1000".
    resp.headers.Set("Content-Range", "bytes " + std::to_string(r.start) + "-" +
                                          std::to_string(r.start + r.length - 1) + "/" + std::to_string(size));
    resp.kind = Response::Kind::File;
    resp.file = FileBody{path, r.start, r.length};
    return;
  }
  if (ranges.size() > 1) {
    std::mt19937_64 rng(std::random_device{}());
    char boundary[40];
    // Two 64-bit random numbers as 32 hex digits, which fit the buffer with its terminator.
    std::snprintf(boundary, sizeof boundary, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    std::string body;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(c, 500, "500 internal server error");
    for (const auto& r : ranges) {
      body += "\r\n--";
      body += boundary;
      body += "\r\nContent-Range: bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) +
              "/" + std::to_string(size) + "\r\nContent-Type: " + ctype + "\r\n\r\n";
      size_t at = body.size();
      // The body grows first and pread fills the new space directly, at the range's own offset, so
      // the order of the ranges does not matter.
      body.resize(at + r.length);
      ssize_t got = ::pread(fd, body.data() + at, r.length, static_cast<off_t>(r.start));
      // A short read, as when the file shrank after the stat, fails the whole answer, because the
      // part's header has already promised the full length.
      if (got != static_cast<ssize_t>(r.length)) {
        ::close(fd);
        return Fail(c, 500, "500 internal server error");
      }
    }
    ::close(fd);
    body += "\r\n--";
    body += boundary;
    body += "--\r\n";
    resp.status = 206;
    resp.headers.Set("Content-Type", std::string("multipart/byteranges; boundary=") + boundary);
    resp.kind = Response::Kind::Buffer;
    resp.body = std::move(body);
    return;
  }
  resp.status = 200;
  resp.kind = Response::Kind::File;
  resp.file = FileBody{path, 0, size};
}

}  // namespace

// Uses the last dot of the last segment, in any case: "a.tar.GZ" gives the type of ".gz", and the
// dot in "v1.2/readme" does not count. Empty when there is no dot or the extension is unknown.
std::string ContentTypeByExtension(std::string_view filename) {
  size_t slash = filename.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  auto it = MimeTable().find(Lower(base.substr(dot)));
  return it == MimeTable().end() ? std::string() : it->second;
}

// True only for a whole segment "..", so "/a/..b" passes while "/a/.." and "a\..\b" do not; a
// backslash separates too.
bool HasDotDotSegment(std::string_view path) {
  if (path.find("..") == std::string_view::npos) return false;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    // The step at i == size closes the last segment, which has no separator after it.
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// Returns false, with nothing written, only when `path` cannot be examined, leaving that answer to
// the caller; true means that the request has been answered, be it with an error. The checks at
// the top apply to the request's URL, not to `path`.
bool ServeFilePath(Context& c, const std::string& path, bool redirect_folders, FileTrust trust) {
  const std::string& upath = c.Path();
  if (HasDotDotSegment(upath) || upath.find('\0') != std::string::npos) {
    Fail(c, 400, "invalid URL path");
    return true;
  }
  std::string_view up(upath);
  // The index page is served under its folder's URL only: "/docs/index.html" is sent to "./", that
  // is "/docs/", before the disk is looked at.
  if (up.size() >= 11 && up.substr(up.size() - 11) == "/index.html") {
    LocalRedirect(c, "./");
    return true;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::string file = path;
  if (S_ISDIR(st.st_mode)) {
    if (redirect_folders && (upath.empty() || upath.back() != '/')) {
      // Without the trailing slash, relative links in the index page would resolve against the
      // parent folder. "/a/docs" is sent to "docs/", which the client resolves to "/a/docs/".
      LocalRedirect(c, BaseName(upath) + "/");
      return true;
    }
    // `path` is not empty here, as stat fails on an empty one, so back() is valid. The stat below
    // overwrites `st`, so that size and times are those of the index page and not of the folder.
    file = path + (path.back() == '/' ? "" : "/") + "index.html";
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Fail(c, 404, "404 page not found");
      return true;
    }
  } else if (redirect_folders && !upath.empty() && upath.back() == '/') {
    // A file's URL must not end in a slash: "/a/x.txt/" is sent to "../x.txt", which resolves to
    // "/a/x.txt".
    LocalRedirect(c, "../" + BaseName(upath));
    return true;
  }
  // Devices, pipes and sockets are refused before anything opens them; opening a pipe could block
  // the thread.
  if (!S_ISREG(st.st_mode)) {
    Fail(c, 404, "404 page not found");
    return true;
  }
  if (::access(file.c_str(), R_OK) != 0) {
    Fail(c, 403, "403 Forbidden");
    return true;
  }
  ServeContent(c, file, st, trust);
  return true;
}

// Serves `relative` below `folder`. Both the URL and `relative` are checked for "..", since the
// two may differ; a NUL is refused because the system calls would end the path there.
void ServeFolderFile(Context& c, const std::string& folder, const std::string& relative, FileTrust trust) {
  if (HasDotDotSegment(c.Path()) || HasDotDotSegment(relative) || relative.find('\0') != std::string::npos) {
    Fail(c, 400, "invalid URL path");
    return;
  }
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // No separator is added, so a `relative` that is not empty has to bring its leading slash:
  // "/srv/www/" with "/a.css" gives "/srv/www/a.css".
  std::string full = base + (relative.empty() ? "/" : relative);
  struct stat st{};
  // A path that cannot be examined goes to the engine's handling of unmatched routes instead of a
  // fixed 404 from here.
  if (::stat(full.c_str(), &st) != 0) {
    c.engine()->ServeNoRoute(c);
    return;
  }
  ServeFilePath(c, full, true, trust);
}

}  // namespace web
