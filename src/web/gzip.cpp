/*
 * Compresses and decompresses gzip data with zlib, and provides the filter step that marks
 * responses for compression. A Deflater keeps one zlib stream across calls: any number of Write
 * calls, then one Finish, all appending to the caller's string through Run. The filter itself
 * compresses nothing; it sets the headers and a flag on the response and then runs the later
 * steps.
 */
#include "web/gzip.hpp"

#include <zlib.h>

#include <stdexcept>

namespace web {

struct Deflater::State {
  z_stream zs{};
};

Deflater::Deflater(int level) : state_(std::make_unique<State>()) {
  // 15 is zlib's largest window, and adding 16 selects the gzip header and trailer instead of the
  // zlib ones.
  if (deflateInit2(&state_->zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
}

// Frees zlib's internal buffers, which the unique_ptr does not know about.
Deflater::~Deflater() { deflateEnd(&state_->zs); }

namespace {
void Run(z_stream& zs, std::string_view data, std::string& out, int mode) {
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[16384];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = deflate(&zs, mode);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) return;
    // Z_BUF_ERROR only says that no progress was possible. It occurs when the previous round
    // filled the buffer exactly and nothing is left to output.
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("gzip: deflate failed");
    // A full output buffer may mean that more is pending, so the loop ends only once there is room
    // left and the input is used up.
    if (zs.avail_out != 0 && zs.avail_in == 0) return;
  }
}
}  // namespace

void Deflater::Write(std::string_view data, std::string& out, bool flush) {
  Run(state_->zs, data, out, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
}

// No Write may follow, because zlib rejects further input on a finished stream and Run then
// throws.
void Deflater::Finish(std::string& out) { Run(state_->zs, {}, out, Z_FINISH); }

std::string GzipCompress(std::string_view data, int level) {
  Deflater d(level);
  std::string out;
  d.Write(data, out);
  d.Finish(out);
  return out;
}

bool GzipDecompress(std::string_view data, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  // Truncated input ends in Z_BUF_ERROR and gives false, though out keeps what was decoded up to
  // there. Bytes after the first gzip member are not read.
  return rc == Z_STREAM_END;
}

bool GzipApplies(const GzipOptions& options, const Context& c) {
  if (!Contains(c.GetHeader("Accept-Encoding"), "gzip")) return false;
  if (Contains(c.GetHeader("Connection"), "Upgrade")) return false;
  if (Contains(c.GetHeader("Accept"), "text/event-stream")) return false;
  const std::string& path = c.Path();
  size_t slash = path.rfind('/');
  // Only the last path element can have an extension, so the dot in "/v1.2/users" does not count.
  std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = last.substr(dot);
    for (const auto& e : options.excluded_extensions) {
      if (ext == e) return false;
    }
  }
  for (const auto& prefix : options.excluded_path_prefixes) {
    // This is a plain text prefix: "/api" also excludes "/apiary".
    if (path.compare(0, prefix.size(), prefix) == 0) return false;
  }
  return true;
}

Step Gzip(GzipOptions options) {
  return Step("Gzip", [options = std::move(options)](Context& c) {
    if (!GzipApplies(options, c)) return;
    c.SetHeader("Content-Encoding", "gzip");
    c.SetHeader("Vary", "Accept-Encoding");
    c.Resp().compress = true;
    c.Next();
  });
}

}  // namespace web
