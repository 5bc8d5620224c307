#pragma once

#include <string>
#include <string_view>

#include "web/content_type.hpp"
#include "web/context.hpp"

namespace web {

// Whose files a folder holds. The site's own files are served as they are.
// Files that users uploaded never run as pages of the site: every answer
// carries "X-Content-Type-Options: nosniff" and "Content-Security-Policy:
// sandbox", every type but a short list of images, PDF and plain text is
// answered as a download ("Content-Disposition: attachment"), and content of
// an unknown extension is never sniffed to an active type (HTML, SVG, XML,
// JavaScript).
enum class FileTrust { kOwn, kUploaded };

// True when the path has a ".." segment between "/" or "\" separators.
bool HasDotDotSegment(std::string_view path);

// Serves `path` from the file system as the answer:
// - a request path with a ".." segment is refused with 400 "invalid URL path";
// - a request path ending in "/index.html" is redirected (301) to "./";
// - a folder is served by its "index.html" (redirected to the path with a trailing
//   "/" first when `redirect_folders`), else answered 404, never listed;
// - "Last-Modified", a weak "ETag", "Accept-Ranges: bytes"; If-Match,
//   If-Unmodified-Since (412), If-None-Match, If-Modified-Since (304), If-Range;
//   one range (206), several ranges (206 multipart/byteranges), or 416.
// Returns false, answering nothing, when the file does not exist.
bool ServeFilePath(Context& c, const std::string& path, bool redirect_folders,
                   FileTrust trust = FileTrust::kOwn);

// The handler of a static folder: `relative` is the part of the path below the
// folder's URL prefix ("/css/site.css"). A missing file goes to the engine's
// unknown-path handler.
void ServeFolderFile(Context& c, const std::string& folder, const std::string& relative,
                     FileTrust trust = FileTrust::kOwn);

}  // namespace web
