#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.hpp"

namespace web {

// Incremental gzip compression (zlib deflate with the gzip wrapper).
class Deflater {
 public:
  explicit Deflater(int level = -1);  // -1: zlib's default level
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  // Compresses `data` and appends the output; with flush the output so far is
  // complete enough for the client to decode (sync flush).
  void Write(std::string_view data, std::string& out, bool flush = false);
  // Ends the stream (trailer).
  void Finish(std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string GzipCompress(std::string_view data, int level = -1);
// Decompresses a gzip text; false when it is not valid gzip.
bool GzipDecompress(std::string_view data, std::string& out);

struct GzipOptions {
  int level = -1;
  // Extensions compared case-sensitively, dot included (".png").
  std::vector<std::string> excluded_extensions;
  std::vector<std::string> excluded_path_prefixes;
};

// Whether the filter compresses the answer to this request: "Accept-Encoding"
// contains "gzip", "Connection" does not contain "Upgrade", "Accept" does not
// contain "text/event-stream", and the path has no excluded extension or prefix.
bool GzipApplies(const GzipOptions& options, const Context& c);

// The gzip filter: sets "Content-Encoding: gzip" and "Vary: Accept-Encoding" and
// has the server compress what later steps write. Later steps see the
// uncompressed bytes. Answers without a body, partial answers (206) and
// websocket handshakes go out uncompressed and without the encoding header.
Step Gzip(GzipOptions options);

}  // namespace web
