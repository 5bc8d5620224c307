// Multipart bodies above the limit chosen for their target are refused while
// they arrive.

#include "support/http_client.hpp"
#include "web/server.hpp"

namespace {

TEST(MultipartLimitOf, RefusesLargerBodiesOfTheChosenTargets) {
  web::SetMode(web::Mode::Release);
  web::Engine engine;
  // Answers with the size of the received file, so a passing request also shows that its data
  // arrived whole.
  web::Step echo("echo", [](web::Context& c) {
    const web::FormFile* f = c.FormFileOf("file");
    c.String(200, f ? std::to_string(f->data.size()) : "-");
  });
  engine.POST("/up", echo);
  engine.POST("/other", echo);
  web::ServerOptions o;
  o.address = "127.0.0.1";
  // The target still carries its query, as in "/up?x=1", hence the prefix comparison. With nullopt
  // this function sets no limit for the target.
  o.multipart_limit_of = [](std::string_view target) -> std::optional<std::size_t> {
    if (target.substr(0, 3) == "/up") return 1000;
    return std::nullopt;
  };
  web::Server server(engine, o);
  ASSERT_EQ(server.Start(), "");
  const std::string head = "Content-Type: multipart/form-data; boundary=B\r\n";
  // n counts the file's bytes alone; the multipart framing adds fewer than 100, so body(500) stays
  // under the limit of 1000 and body(2000) exceeds it.
  auto body = [](std::size_t n) {
    return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" + std::string(n, 'z') +
           "\r\n--B--\r\n";
  };
  // A declared length above the limit: refused before the body is sent.
  std::string declared = webtest::RawExchange(
      server.port(), "POST /up?x=1 HTTP/1.1\r\nHost: x\r\n" + head + "Content-Length: 1001\r\n\r\n");
  // One byte over the limit, and no body follows the headers, so the refusal can rest only on the
  // declared length.
  EXPECT_EQ(declared.substr(0, 12), "HTTP/1.1 413");
  // A chunked body is refused once the bytes read pass the limit.
  const std::string big = body(2000);
  char size[32];
  // Chunk sizes are written in hexadecimal; the whole body goes out as a single chunk.
  std::snprintf(size, sizeof size, "%zx", big.size());
  std::string streamed = webtest::RawExchange(server.port(), "POST /up HTTP/1.1\r\nHost: x\r\n" + head +
                                                                 "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" +
                                                                 big + "\r\n0\r\n\r\n");
  EXPECT_EQ(streamed.substr(0, 12), "HTTP/1.1 413");
  webtest::HttpClient client(server.port());
  auto small = client.Send("POST", "/up", {{"Content-Type", "multipart/form-data; boundary=B"}}, body(500));
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body, "500");
  webtest::HttpClient other(server.port());
  // Far above 1000 bytes, yet accepted, since the limit belongs to the other target.
  auto elsewhere = other.Send("POST", "/other", {{"Content-Type", "multipart/form-data; boundary=B"}}, body(5000));
  EXPECT_EQ(elsewhere.body, "5000");
  server.Stop();
}

}  // namespace
