// The engine behind the real server on an ephemeral 127.0.0.1 port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/http_client.hpp"
#include "support/next_request_table.hpp"
#include "support/raw_connection.hpp"
#include "web/cors.hpp"
#include "web/gzip.hpp"
#include "web/recovery.hpp"
#include "web/server.hpp"
#include "web/websocket.hpp"

namespace {

namespace fs = std::filesystem;
using webtest::HttpClient;
using webtest::RawConnection;

// Filter settings shared by the gzip test and the websocket test: answers stay uncompressed when
// the path ends in a listed extension or begins with a listed prefix.
web::GzipOptions MorvaneLikeGzip() {
  web::GzipOptions o;
  o.excluded_extensions = {".jpg", ".jpeg", ".png", ".gif", ".ico", ".zip", ".gz", ".rar", ".pdf",
                           ".mp4", ".mp3", ".ogg", ".webm", ".exe", ".zip", ".rar", ".gz", ".tar"};
  // A prefix, not an exact path: the gzip test expects both this path and
  // /api/v2/ai/text/stream/more to come back uncompressed.
  o.excluded_path_prefixes = {"/api/v2/ai/text/stream"};
  return o;
}

// Fixture for the tests below. A test registers its steps and routes on `engine`, calls Start, and
// then talks to port() over real sockets. GoogleTest builds a new fixture for each test, so routes
// and files never carry over from one test to the next.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web::SetMode(web::Mode::Release);
    // The process id and the test's name keep the folder apart from that of another test or of a
    // second run going on at the same time.
    dir = fs::temp_directory_path() / ("mv-web-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // These folders must exist before the Write calls, because opening an ofstream creates no
    // folders. css gets a file but no index.html, and empty gets nothing; the static file test
    // needs both kinds.
    fs::create_directories(dir / "public" / "css");
    fs::create_directories(dir / "public" / "empty");
    fs::create_directories(dir / "secret");
    Write("public/index.html", "<html>index</html>");
    Write("public/css/site.css", std::string(4000, 'a'));
    Write("public/logo.png", "\x89PNG\r\n\x1a\nPNGDATA");
    // Differs from logo.png only in case, to show that the excluded extension ".png" does not
    // cover ".PNG". Its 3000 bytes also pass the gzip test's check for more than 2000 decoded
    // bytes.
    Write("public/LOGO.PNG", std::string(3000, 'b'));
    // Each byte's digit is its own offset, so a range can be read off its answer: bytes=2-4 gives
    // "234".
    Write("public/digits.txt", "0123456789");
    // Lies beside public, not in it. The dot-dot test searches the raw answers for this text, so
    // changing it here means changing it there.
    Write("secret/key.txt", "do not serve");
  }
  // The server goes first, so that the folder it serves from is not removed while it still runs.
  void TearDown() override {
    server.reset();
    fs::remove_all(dir);
  }
  // Binary mode keeps the bytes as given, and the temporary stream is flushed and closed at the
  // end of the statement, so the file is complete when Write returns.
  void Write(const std::string& rel, const std::string& data) {
    std::ofstream(dir / rel, std::ios::binary) << data;
  }
  // Overrides the address and port in its own copy of the options; port 0 lets the system choose a
  // free one. Calling it again replaces the running server with a new one on the same engine.
  // ASSERT_EQ returns from this helper alone: a failed start marks the test as failed, but the
  // test's body goes on.
  void Start(web::ServerOptions options = {}) {
    options.address = "127.0.0.1";
    options.port = 0;
    server = std::make_unique<web::Server>(engine, options);
    ASSERT_EQ(server->Start(), "");
  }
  // Needs a server, so call it after Start. The number may change with each Start and must not be
  // kept across two of them.
  unsigned short port() const { return server->port(); }

  fs::path dir;
  // Declared before `server`, so that it is destroyed after it: members go in reverse order.
  web::Engine engine;
  std::unique_ptr<web::Server> server;
};

// One handler blocks until the test releases it, while five requests on another connection must be
// answered. Were the fast requests held up behind the slow one, the loop below would not reach
// release.set_value().
TEST_F(ServerTest, KeepAliveAndBlockingHandlersDoNotStallOthers) {
  std::promise<void> release;
  // A shared_future can be copied into the handler, and a single set_value wakes whoever waits on
  // a copy. The later tests that block handlers use the same pair.
  std::shared_future<void> released = release.get_future().share();
  engine.GET("/slow", web::Step("slow", [released](web::Context& c) {
    released.wait();
    c.String(200, "slow");
  }));
  engine.GET("/fast", web::Step("fast", [](web::Context& c) { c.Json(200, R"({"ok":true})"); }));
  web::ServerOptions o;
  // With one I/O thread, the slow and the fast connection cannot be kept apart by landing on
  // different threads.
  o.io_threads = 1;
  o.handler_threads = 4;
  Start(o);
  // The client blocks until its answer is in, so the slow request needs a thread and a connection
  // of its own.
  auto slow = std::async(std::launch::async, [this] { return HttpClient(port()).Get("/slow"); });
  HttpClient client(port());
  for (int i = 0; i < 5; ++i) {
    auto r = client.Get("/fast");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(r.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(r.headers.Get("Date").empty());
  }
  // Must come before slow.get(), which waits for an answer that the handler gives only after the
  // release.
  release.set_value();
  EXPECT_EQ(slow.get().body, "slow");
}

// The recovery step is registered ahead of the routes and turns the exception thrown by a handler
// into a 500. The second request shows that the server still serves afterwards; the client may
// have reconnected for it, so this does not prove that the connection was kept.
TEST_F(ServerTest, FailuresAnswer500AndServerGoesOn) {
  engine.Use(web::Recovery());
  engine.GET("/boom", web::Step("boom", [](web::Context&) { throw std::runtime_error("x"); }));
  engine.GET("/fine", web::Step("fine", [](web::Context& c) { c.String(200, "fine"); }));
  Start();
  HttpClient client(port());
  EXPECT_EQ(client.Get("/boom").status, 500);
  EXPECT_EQ(client.Get("/fine").body, "fine");
}

// The bytes of an answer's header, whatever its fields: in the order the
// handler set them with repeated names kept together, values without blanks
// at their ends, the server's own Date when there is none, Content-Length
// always the body's, and "Connection: close" when the client asked for it.
TEST_F(ServerTest, AnswerHeadersAreWrittenByteForByte) {
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> fields;  // added in this order before the body
    bool close;                                                // the request asks to close
    const char* expected;                                      // up to the body "ok"; DATE for the server's Date
  };
  // In "repeated names" the fields Set-Cookie, Date, set-cookie come out as both cookies, each in
  // its own spelling, and then Date. In "own length and connection" the handler's length of 99 and
  // its keep-alive are dropped in favour of 2 and close. In "no date" the server's Date stands
  // after Content-Type and before Content-Length.
  const std::vector<Case> cases = {
      {"plain", 200, {{"Date", "Tue, 15 Nov 1994 08:12:31 GMT"}, {"X-One", "1"}}, false,
       "HTTP/1.1 200 OK\r\nDate: Tue, 15 Nov 1994 08:12:31 GMT\r\nX-One: 1\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\n"},
      {"closing", 404, {{"date", "Tue, 15 Nov 1994 08:12:31 GMT"}}, true,
       "HTTP/1.1 404 Not Found\r\ndate: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: 2\r\n\r\n"},
      {"repeated names", 201,
       {{"Set-Cookie", "a=1"}, {"Date", "Tue, 15 Nov 1994 08:12:31 GMT"}, {"set-cookie", "b=2"}}, false,
       "HTTP/1.1 201 Created\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nDate: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\n"},
      {"blanks at the ends", 200, {{"X-Pad", " \tpadded\t "}, {"Date", "Tue, 15 Nov 1994 08:12:31 GMT"}}, false,
       "HTTP/1.1 200 OK\r\nX-Pad: padded\r\nDate: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\n"},
      {"no date", 200, {{"X-One", "1"}}, false,
       "HTTP/1.1 200 OK\r\nX-One: 1\r\nContent-Type: text/plain; charset=utf-8\r\nDATE\r\nContent-Length: 2\r\n\r\n"},
      {"own length and connection", 500,
       {{"Content-Length", "99"}, {"Connection", "keep-alive"}, {"Date", "Tue, 15 Nov 1994 08:12:31 GMT"}}, true,
       "HTTP/1.1 500 Internal Server Error\r\nDate: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: 2\r\n\r\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The handler refers to `cases`, which therefore has to outlive the requests, but copies `i`,
    // which changes with each turn of the loop.
    engine.GET("/case/" + std::to_string(i), web::Step("case" + std::to_string(i), [&cases, i](web::Context& c) {
                 // The fields go in before String is called, which is why Content-Type follows
                 // them in the expected bytes.
                 for (const auto& [name, value] : cases[i].fields) c.AddHeader(name, value);
                 c.String(cases[i].status, "ok");
               }));
  }
  Start();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.name);
    // A raw connection, because the exact bytes are compared; a parsed answer would not show
    // order, spelling or blanks.
    RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    // Twice on one connection (unless it closes): the second answer is written as the first.
    for (int round = 0; round < (k.close ? 1 : 2); ++round) {
      // `got` collects what is read, so without this the second round would compare two answers at
      // once.
      conn.got.clear();
      ASSERT_TRUE(conn.Send("GET /case/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n" +
                            (k.close ? "Connection: close\r\n" : "") + "\r\n"));
      // The blank line and the two-byte body mark the end of the answer, as the connection may
      // stay open afterwards.
      ASSERT_TRUE(conn.ReadUntil("\r\n\r\nok", std::chrono::seconds(5))) << conn.got;
      std::string got = conn.got;
      // The server's Date changes with time, so in a case that expects DATE the whole line is cut
      // down to that word: at + 2 skips the line break in front, and the replacement runs up to
      // the next one. In the other cases the handler's Date is compared as it is.
      if (const std::size_t at = got.find("\r\nDate: "); std::string(k.expected).find("DATE") != std::string::npos) {
        // Has to stop the test here: npos + 2 wraps around to 1, and the replacement would then
        // overwrite the status line.
        ASSERT_NE(at, std::string::npos) << got;
        got.replace(at + 2, got.find("\r\n", at + 2) - at - 2, "DATE");
      }
      EXPECT_EQ(got, std::string(k.expected) + "ok");
    }
  }
}

// Two limits apply. body_limit, 1 MiB here, holds for an ordinary body, while a multipart form may
// reach 32 MiB whatever body_limit says. Each is probed with a declared length one byte above it:
// 1048577 and 33554433.
TEST_F(ServerTest, BodyLimitsAndMultipartUpTo32MiB) {
  engine.POST("/echo", web::Step("echo", [](web::Context& c) {
    // Null when the request has no such file, and the answer then shows "-". A JSON body of 1 MiB
    // gives "1048576:-".
    const web::FormFile* f = c.FormFileOf("file");
    c.String(200, std::to_string(c.Body().size()) + ":" + (f ? std::to_string(f->Size()) : "-"));
  }));
  web::ServerOptions o;
  o.body_limit = 1024 * 1024;
  Start(o);
  HttpClient client(port());
  // A declared length above the limit is refused before the body is read.
  std::string refused = webtest::RawExchange(
      port(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1048577\r\n\r\n");
  // The first twelve characters are the version and the status code; the reason text is left out
  // of the check.
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 413");
  // Exactly at the limit, so it must still be accepted.
  EXPECT_EQ(client.Send("POST", "/echo", {{"Content-Type", "application/json"}}, std::string(1024 * 1024, ' ')).body,
            "1048576:-");
  // 20 MiB lies between the two limits: it would be refused as an ordinary body and must pass as a
  // form.
  std::string file(20 * 1024 * 1024, 'z');
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" + file +
                     "\r\n--B--\r\n";
  HttpClient second(port());
  auto upload = second.Send("POST", "/echo", {{"Content-Type", "multipart/form-data; boundary=B"}}, body);
  EXPECT_EQ(upload.status, 200);
  // The first number counts the whole body with its boundaries and part header, the second the
  // file's content, so the first is the larger.
  EXPECT_EQ(upload.body, std::to_string(body.size()) + ":" + std::to_string(file.size()));
  std::string too_big = webtest::RawExchange(
      port(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
              "Content-Length: 33554433\r\n\r\n");
  EXPECT_EQ(too_big.substr(0, 12), "HTTP/1.1 413");
}

// Asks for the same kinds of answers with and without the conditions that switch compression off,
// and decodes whatever was compressed to see that the content survived. The filter is added before
// the routes are registered.
TEST_F(ServerTest, GzipFilterAndItsExclusions) {
  engine.Use(web::Gzip(MorvaneLikeGzip()));
  std::string json = "{\"list\":[" + std::string(2000, '1') + "]}";
  // One step serves three paths, so a difference between their answers can come only from the
  // filter's rules and not from the content.
  web::Step answer("answer", [json](web::Context& c) { c.Json(200, json); });
  engine.GET("/api/v2/projects", answer);
  engine.GET("/api/v2/ai/text/stream", answer);
  engine.GET("/api/v2/ai/text/stream/more", answer);
  // An answer without a body must not be labelled as gzip either.
  engine.GET("/api/v2/empty", web::Step("empty", [](web::Context& c) { c.AbortWithStatus(204); }));
  engine.GET("/api/v2/sse", web::Step("sse", [](web::Context& c) {
    auto& w = c.Stream(200);
    w.SSEvent("message", "one");
    // An empty event name leaves out the event line, and the line break in the data makes two data
    // lines: "data:two" and "data:lines".
    w.SSEvent("", "two\nlines");
  }));
  engine.Static("/web", (dir / "public").string());
  Start();
  HttpClient client(port());
  // gzip stands second on purpose: the filter has to find it within the list, not just compare the
  // whole value.
  const std::pair<std::string, std::string> gz{"Accept-Encoding", "deflate, gzip"};

  auto r = client.Get("/api/v2/projects", {gz});
  EXPECT_EQ(r.headers.Get("Content-Encoding"), "gzip");
  // Tells caches that the answer depends on the request's Accept-Encoding.
  EXPECT_EQ(r.headers.Get("Vary"), "Accept-Encoding");
  std::string plain;
  ASSERT_TRUE(web::GzipDecompress(r.body, plain));
  EXPECT_EQ(plain, json);

  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool compressed;
  };
  // The first row has no Accept-Encoding. The rows after it send one, and those that expect false
  // each meet one reason to leave the answer alone: an upgrade, a client asking for an event
  // stream, an excluded prefix, an excluded extension, or no body.
  const Case cases[] = {
      {"/api/v2/projects", {}, false},
      {"/api/v2/projects", {gz, {"Connection", "Upgrade"}}, false},
      {"/api/v2/projects", {gz, {"Accept", "text/event-stream"}}, false},
      {"/api/v2/ai/text/stream", {gz}, false},
      {"/api/v2/ai/text/stream/more", {gz}, false},
      {"/web/logo.png", {gz}, false},
      {"/web/LOGO.PNG", {gz}, true},  // extensions compare case-sensitively
      {"/web/css/site.css", {gz}, true},
      {"/api/v2/empty", {gz}, false},
  };
  for (const auto& k : cases) {
    // A new connection for each row, so that a row such as the one with "Connection: Upgrade"
    // cannot affect the next.
    HttpClient fresh(port());
    auto res = fresh.Get(k.target, k.headers);
    EXPECT_EQ(res.headers.Get("Content-Encoding") == "gzip", k.compressed) << k.target;
    if (k.compressed) {
      std::string out;
      EXPECT_TRUE(web::GzipDecompress(res.body, out)) << k.target;
      // The rows that are compressed are the files of 3000 and 4000 bytes, so 2000 is a plain
      // floor against a cut-off body.
      EXPECT_GT(out.size(), 2000u);
    }
  }
  // A streamed answer is compressed piece by piece and still decodes as one.
  auto sse = client.Get("/api/v2/sse", {gz});
  std::string events;
  ASSERT_TRUE(web::GzipDecompress(sse.body, events));
  EXPECT_EQ(events, "event:message\ndata:one\n\ndata:two\ndata:lines\n\n");
  // The same route and Accept-Encoding as before; the Accept header alone makes the filter step
  // aside, and the events arrive as plain text.
  auto plain_sse = client.Get("/api/v2/sse", {gz, {"Accept", "text/event-stream"}});
  EXPECT_EQ(plain_sse.body, "event:message\ndata:one\n\ndata:two\ndata:lines\n\n");
  EXPECT_EQ(plain_sse.headers.Get("Content-Type"), "text/event-stream");
}

TEST_F(ServerTest, StaticFilesRangesConditionsAndDotDot) {
  engine.Static("/web", (dir / "public").string());
  engine.StaticFile("/index.html", (dir / "public" / "index.html").string());
  // Answers 200 on purpose, so a request that fell through to it is known by its body "fallback"
  // and not by its status.
  engine.NoRoute(web::Step("noroute", [](web::Context& c) { c.String(200, "fallback"); }));
  Start();
  HttpClient client(port());

  auto full = client.Get("/web/digits.txt");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, "0123456789");
  EXPECT_EQ(full.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(full.headers.Get("Accept-Ranges"), "bytes");
  const std::string etag(full.headers.Get("ETag"));
  // Taken from a real answer, since the time depends on when SetUp wrote the file. The conditional
  // rows below send these values back.
  const std::string modified(full.headers.Get("Last-Modified"));
  // Without a tag the If-None-Match row would test nothing, so the test stops here.
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(client.Get("/web/logo.png").headers.Get("Content-Type"), "image/png");

  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    // Empty means that the answer has no Content-Range, for which Get gives an empty string.
    std::string content_range;
  };
  // The offsets run from 0 to 9. "7-" reads to the end, "-3" takes the last three bytes, and
  // "8-100" is clipped to 8-9. "20-30" starts past the end and gives 416 with the size alone.
  // Three times 0-3 asks for 12 bytes of a 10-byte file, so the whole file is sent. If-Range keeps
  // the range when the time matches and otherwise brings the whole file with 200.
  const Case cases[] = {
      {{{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {{{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {{{"Range", "bytes=20-30"}}, 416, "invalid range: failed to overlap", "bytes */10"},
      {{{"Range", "pages=1-2"}}, 416, "invalid range", "bytes */10"},
      {{{"Range", "bytes=0-3,0-3,0-3"}}, 200, "0123456789", ""},  // more than the file: ignored
      {{{"Range", "bytes=2-4"}, {"If-Range", modified}}, 206, "234", "bytes 2-4/10"},
      {{{"Range", "bytes=2-4"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200, "0123456789", ""},
      {{{"If-None-Match", etag}}, 304, "", ""},
      {{{"If-None-Match", "W/\"other\""}}, 200, "0123456789", ""},
      {{{"If-Modified-Since", modified}}, 304, "", ""},
      {{{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200, "0123456789", ""},
      {{{"If-Match", "\"other\""}}, 412, "412 precondition failed", ""},
  };
  for (const auto& k : cases) {
    auto r = client.Get("/web/digits.txt", k.headers);
    // The first header names the row in a failure message, so each row needs at least one.
    EXPECT_EQ(r.status, k.status) << k.headers[0].first << ": " << k.headers[0].second;
    EXPECT_EQ(r.body, k.body) << k.headers[0].second;
    EXPECT_EQ(r.headers.Get("Content-Range"), k.content_range) << k.headers[0].second;
  }
  // Two ranges of two bytes each stay below the file's ten, so they are honoured and come as a
  // multipart answer.
  auto multi = client.Get("/web/digits.txt", {{"Range", "bytes=0-1,5-6"}});
  EXPECT_EQ(multi.status, 206);
  // The 31 characters are the fixed text up to "boundary="; the boundary itself is left out of the
  // comparison.
  EXPECT_EQ(multi.headers.Get("Content-Type").substr(0, 31), "multipart/byteranges; boundary=");
  // Each part carries its own range and the file's type; after the blank line come the bytes at
  // offsets 0 and 1.
  EXPECT_NE(multi.body.find("Content-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01\r\n"),
            std::string::npos);
  EXPECT_NE(multi.body.find("Content-Range: bytes 5-6/10"), std::string::npos);

  auto head = client.Send("HEAD", "/web/digits.txt");
  EXPECT_EQ(head.status, 200);
  // HEAD reports the length that a GET would have, although no body follows.
  EXPECT_EQ(head.headers.Get("Content-Length"), "10");
  EXPECT_EQ(head.body, "");

  // Folders: redirect to the trailing slash, then index.html or 404, never a listing.
  auto folder = client.Get("/web/css");
  EXPECT_EQ(folder.status, 301);
  // Relative to /web/css this leads to /web/css/, wherever the folder is mounted.
  EXPECT_EQ(folder.headers.Get("Location"), "css/");
  EXPECT_EQ(client.Get("/web/css/").status, 404);
  EXPECT_EQ(client.Get("/web/").body, "<html>index</html>");
  EXPECT_EQ(client.Get("/web/empty/").status, 404);
  auto index = client.Get("/index.html");
  EXPECT_EQ(index.status, 301);
  // A path ending in index.html is sent to its folder: "./" seen from /index.html is "/". The same
  // holds for /web/index.html below.
  EXPECT_EQ(index.headers.Get("Location"), "./");
  EXPECT_EQ(client.Get("/web/index.html").headers.Get("Location"), "./");
  // A missing file goes to the unknown-path handler.
  EXPECT_EQ(client.Get("/web/missing.js").body, "fallback");
}

// Sends paths that climb out of the served folder in plain, percent-encoded and backslash form,
// and one with an encoded zero byte, at which a C string would end. Each must be refused as an
// invalid path.
TEST_F(ServerTest, DotDotSegmentsNeverLeaveTheFolder) {
  engine.Static("/web", (dir / "public").string());
  engine.NoRoute(web::Step("noroute", [](web::Context& c) { c.String(200, "fallback"); }));
  Start();
  // Raw request lines, so that no client cleans the path first.
  for (const char* target : {"/web/../secret/key.txt", "/web/%2e%2e/secret/key.txt", "/web/css/..%2f..%2fsecret/key.txt",
                             "/web/..\\secret\\key.txt", "/web/css/%2E%2E/%2E%2E/secret/key.txt",
                             "/web/digits.txt%00.png"}) {
    // With "Connection: close" the exchange ends as soon as the answer is out, not after
    // RawExchange's second of waiting.
    std::string raw = webtest::RawExchange(
        port(), std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // A 400 also shows that the request reached neither the file handler nor the unknown-path
    // handler, which would have answered 200.
    EXPECT_NE(raw.find("HTTP/1.1 400"), std::string::npos) << target << "\n" << raw;
    EXPECT_NE(raw.find("invalid URL path"), std::string::npos) << target;
    EXPECT_EQ(raw.find("do not serve"), std::string::npos) << target;
  }
}

// CrossOrigin checks a configuration and, when it returns an empty string, has filled in a step
// for the engine; otherwise it returns the reason. The first half tries two refused
// configurations, the second runs the step in front of a route.
TEST_F(ServerTest, CrossOriginFilter) {
  web::Step cors;
  web::CrossOriginConfig bad;
  // A default configuration allows no origin at all, which is reported as an error and not taken
  // to mean that none may pass.
  EXPECT_EQ(web::CrossOrigin(bad, cors), "conflict settings: all origins disabled");
  bad.allow_origins = {"example.com"};
  EXPECT_EQ(web::CrossOrigin(bad, cors), "bad origin: origins must contain '*' or include http://,https://");

  web::CrossOriginConfig config;
  config.allow_origins = {" HTTPS://App.Example.com "};
  // "x-jwt" is expected back as "X-Jwt" in the preflight answer.
  config.allow_headers = {"Origin", "Content-Length", "Content-Type", "x-jwt"};
  ASSERT_EQ(web::CrossOrigin(config, cors), "");
  engine.Use(cors);
  engine.GET("/api", web::Step("api", [](web::Context& c) { c.String(200, "api"); }));
  Start();
  HttpClient client(port());

  // An Origin naming the server itself is not a cross-origin request: it passes, and no
  // cross-origin header is added.
  auto same = client.Get("/api", {{"Origin", "http://127.0.0.1:" + std::to_string(port())}});
  EXPECT_EQ(same.status, 200);
  EXPECT_FALSE(same.headers.Has("Access-Control-Allow-Origin"));
  auto foreign = client.Get("/api", {{"Origin", "https://evil.example.org"}});
  EXPECT_EQ(foreign.status, 403);
  // The empty body shows that the route, which would have written "api", did not run.
  EXPECT_EQ(foreign.body, "");
  auto allowed = client.Get("/api", {{"Origin", "https://app.example.com"}});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.headers.Get("Access-Control-Allow-Origin"), "https://app.example.com");
  EXPECT_EQ(allowed.headers.Get("Vary"), "Origin");
  // The route is registered for GET only, so this 204 comes from the filter, which answers the
  // preflight itself.
  auto preflight = client.Send("OPTIONS", "/api", {{"Origin", "https://app.example.com"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers.Get("Access-Control-Allow-Methods"), "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
  EXPECT_EQ(preflight.headers.Get("Access-Control-Allow-Headers"), "Origin,Content-Length,Content-Type,X-Jwt");
  // In seconds: 12 hours.
  EXPECT_EQ(preflight.headers.Get("Access-Control-Max-Age"), "43200");
  // The preflight answer varies by three things, and they are kept as three fields, not joined
  // into one.
  EXPECT_EQ(preflight.headers.GetAll("Vary").size(), 3u);
}

// Follows two websocket connections from the handshake to their ends: one is closed by the server
// for a message above the read limit, the other by the client. The server side reports how each
// ended through `events`, which `mu` guards because the reports come from other threads.
TEST_F(ServerTest, WebsocketUpgradePingPongAndReadLimit) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  // Notifies while holding the lock, so the test cannot see the last event, return and destroy
  // `cv` before notify_all has been called on it.
  auto note = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
    cv.notify_all();
  };
  engine.Use(web::Gzip(MorvaneLikeGzip()));
  engine.GET("/ws", web::Step("ws", [&](web::Context& c) {
    c.SetHeader("server", "test");
    c.UpgradeWebSocket([&](std::shared_ptr<web::WebSocket> ws) {
      // The reading loop gets a thread of its own, so the open handler returns at once; the
      // captured shared_ptr keeps the socket alive. The detached thread refers to `note` on the
      // test's stack, which is why the test waits for one event from each connection before it
      // ends.
      std::thread([ws, &note] {
        ws->SetReadLimit(512);
        std::string msg;
        web::WsReadError err;
        // Read returns false once the connection is over, and `err` then tells why.
        while (ws->Read(msg, err)) {
          if (msg == "ping") ws->WriteText("pong", std::chrono::seconds(5), nullptr);
        }
        note(err.kind == web::WsReadError::Kind::TooBig ? "too big"
             : err.kind == web::WsReadError::Kind::Closed ? "closed " + std::to_string(err.close_code)
                                                           : "failed");
      }).detach();
    });
  }));
  Start();
  {
    webtest::WsClient ws(port(), "/ws");
    ws.SendText("ping");
    std::string reply;
    ASSERT_TRUE(ws.Read(reply));
    EXPECT_EQ(reply, "pong");
    // The client notices a pong only while it reads a message, and a pong is not a message. The
    // text sent next makes the server reply, so that Read has something to return, by which time
    // the pong has been seen.
    ws.Ping();
    ws.SendText("ping");
    ASSERT_TRUE(ws.Read(reply));
    EXPECT_TRUE(ws.GotPong());
    // One byte above the limit of 512 set by the handler.
    ws.SendText(std::string(513, 'x'));
    EXPECT_FALSE(ws.Read(reply));
    // 1009 is the protocol's code for a message that is too big.
    EXPECT_EQ(ws.close_code(), 1009);
  }
  {
    std::unique_lock lock(mu);
    // The predicate is tested before waiting, so an event noted before this line is not missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !events.empty(); }));
    EXPECT_EQ(events[0], "too big");
  }
  {
    webtest::WsClient ws(port(), "/ws");
    ws.Close();
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() == 2; }));
  // 1000 is the code for a normal close, here begun by the client.
  EXPECT_EQ(events[1], "closed 1000");
  // A plain GET of the websocket route is refused.
  lock.unlock();
  EXPECT_EQ(HttpClient(port()).Get("/ws").status, 400);
}

// Every limit of a connection's phases, each a different length so that a
// case shows which one closed it: the first request's header, the wait for a
// later request, the body, and an answer the client does not read. A limit
// runs from the start of its phase, not from each byte: a request line sent a
// byte at a time is cut off, and a connection that keeps sending requests
// within the idle limit is never closed however long it lives.
TEST_F(ServerTest, ConnectionsCloseWhenAPhaseOutlastsItsLimit) {
  // 48 MiB, meant to be far more than the socket buffers on both sides hold, so that the server's
  // write gets stuck when the client stops reading.
  const std::string big(48 << 20, 'x');
  engine.GET("/ok", web::Step("ok", [](web::Context& c) { c.String(200, "ok"); }));
  engine.POST("/ok", web::Step("post", [](web::Context& c) { c.String(200, "posted"); }));
  engine.GET("/big", web::Step("big", [&big](web::Context& c) { c.String(200, big); }));
  web::ServerOptions o;
  o.header_timeout = std::chrono::milliseconds(700);
  o.idle_timeout = std::chrono::milliseconds(300);
  o.body_timeout = std::chrono::milliseconds(1000);
  o.write_timeout = std::chrono::milliseconds(400);
  Start(o);
  const std::string get = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string sent;
    std::chrono::milliseconds limit;
    const char* answer;  // what the client gets before the close
  };
  // A second request that was started but not finished still falls under the idle limit, and the
  // limit for a body starts once its header is in. The header limit is for a connection's first
  // request.
  const Case cases[] = {
      {"nothing sent", "", o.header_timeout, ""},
      {"a request, then nothing", get, o.idle_timeout, "\r\n\r\nok"},
      {"a second request started", get + "GET /ok HTTP/1.1\r\n", o.idle_timeout, "\r\n\r\nok"},
      {"part of a body", "POST /ok HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", o.body_timeout, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    const auto t0 = std::chrono::steady_clock::now();
    // The first row sends an empty string, that is nothing, and the connection is simply left
    // open.
    ASSERT_TRUE(conn.Send(c.sent));
    EXPECT_TRUE(conn.ReadUntilClosed(c.limit + std::chrono::seconds(5)));
    const auto took = std::chrono::steady_clock::now() - t0;
    // t0 is read after the connection was made, when the server's clock may already run; the 50 ms
    // allow for that. For the idle limit of 300 ms the close may come no earlier than 250 ms and,
    // by the wait above, no later than about 5.3 s.
    EXPECT_GE(took, c.limit - std::chrono::milliseconds(50));
    // Needed beside the next check: find of an empty string succeeds in any text, so an unwanted
    // answer would go unnoticed there.
    EXPECT_EQ(conn.got.empty(), std::string(c.answer).empty()) << conn.got;
    EXPECT_NE(conn.got.find(c.answer), std::string::npos) << conn.got;
  }
  {
    SCOPED_TRACE("a request line a byte at a time");
    RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    const auto t0 = std::chrono::steady_clock::now();
    // The request has 29 bytes, so at 100 ms each it would take 2.9 s, well beyond the header
    // limit of 700 ms. If each byte restarted the clock, the request would be completed and
    // answered.
    for (char ch : get) {
      // Sending fails once the server has closed the connection, which is the outcome wanted here.
      if (!conn.Send(std::string(1, ch))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() - t0 > o.header_timeout + std::chrono::seconds(5)) break;
    }
    EXPECT_TRUE(conn.ReadUntilClosed(std::chrono::seconds(5)));
    EXPECT_EQ(conn.got, "");
  }
  {
    SCOPED_TRACE("requests within the idle limit, for longer than every limit");
    RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    const auto t0 = std::chrono::steady_clock::now();
    int answered = 0;
    // Runs for 1.7 s, longer than any single limit, while the pauses of about 100 ms stay below
    // the idle limit of 300 ms.
    while (std::chrono::steady_clock::now() - t0 < o.body_timeout + o.header_timeout) {
      ASSERT_TRUE(conn.Send(get));
      conn.got.clear();
      // False means that the connection was still open after 100 ms; the wait doubles as the pause
      // between requests.
      EXPECT_FALSE(conn.ReadUntilClosed(std::chrono::milliseconds(100)));
      if (conn.got.find("\r\n\r\nok") != std::string::npos) ++answered;
    }
    // About 17 rounds fit in; the low floor leaves room for a slow machine.
    EXPECT_GE(answered, 5);
    conn.got.clear();
    // The counterpart: after one more request and then silence, the same connection must be
    // closed.
    ASSERT_TRUE(conn.Send(get));
    EXPECT_TRUE(conn.ReadUntilClosed(o.idle_timeout + std::chrono::seconds(5)));
    EXPECT_NE(conn.got.find("\r\n\r\nok"), std::string::npos);
  }
  {
    SCOPED_TRACE("an answer the client does not read");
    RawConnection conn(port(), 4096);
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    // A full second without reading, against a write limit of 400 ms.
    std::this_thread::sleep_for(o.write_timeout + std::chrono::milliseconds(600));
    EXPECT_TRUE(conn.ReadUntilClosed(std::chrono::seconds(10)));
    EXPECT_NE(conn.got.find("HTTP/1.1 200"), std::string::npos);
    // What the buffers already held can still be read after the close, but the rest of the 48 MiB
    // must be missing.
    EXPECT_LT(conn.got.size(), big.size());
  }
  // The server goes on.
  EXPECT_EQ(HttpClient(port()).Get("/ok").body, "ok");
}

// Stop is called while one handler is in the middle of its work. The answer must still arrive
// whole, and a new connection afterwards must fail.
TEST_F(ServerTest, StopWaitsForRequestsUnderWay) {
  std::promise<void> entered;
  engine.GET("/work", web::Step("work", [&entered](web::Context& c) {
    entered.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.String(200, "done");
  }));
  Start();
  auto idle = std::make_unique<HttpClient>(port());  // an idle keep-alive connection
  auto work = std::async(std::launch::async, [this] { return HttpClient(port()).Get("/work"); });
  // Without this wait Stop could come before the request had reached its handler, and the test
  // would check nothing.
  entered.get_future().wait();
  server->Stop();
  EXPECT_EQ(work.get().body, "done");
  EXPECT_THROW(HttpClient(port()).Get("/work"), std::exception);
}

// A request that does not get its answer within `wait` counts as stalled.
bool AnsweredWithin(unsigned short port, const std::string& target, std::chrono::milliseconds wait,
                    const std::string& body) {
  // The client reports a timeout or a lost connection by throwing; turning that into false lets
  // callers use it in a plain expectation. Each call opens a new connection.
  try {
    HttpClient client(port);
    client.SetTimeout(wait);
    return client.Get(target).body == body;
  } catch (const std::exception&) {
    return false;
  }
}

// Two websocket open handlers block at the same time on a server set to one I/O thread and one
// handler thread. A request on a new connection must still be answered within three seconds.
TEST_F(ServerTest, OpenHandlersThatBlockDoNotStallTheServer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> opened{0};
  engine.GET("/ws", web::Step("ws", [&](web::Context& c) {
    c.UpgradeWebSocket([&opened, released](std::shared_ptr<web::WebSocket> ws) {
      // Counted before the wait, so `opened` tells how many handlers are blocked or about to
      // block.
      ++opened;
      released.wait();  // an open handler that blocks for a long time
      ws->WriteText("bye", std::chrono::seconds(5), nullptr);
    });
  }));
  engine.GET("/fast", web::Step("fast", [](web::Context& c) { c.String(200, "fast"); }));
  web::ServerOptions o;
  o.io_threads = 1;
  o.handler_threads = 1;
  o.stream_threads = 0;
  Start(o);
  // As many open handlers as the server has threads in its loop.
  std::vector<std::unique_ptr<webtest::WsClient>> sockets;
  for (int i = 0; i < 2; ++i) sockets.push_back(std::make_unique<webtest::WsClient>(port(), "/ws"));
  // The client's constructor returns after the handshake, which does not say that the open handler
  // has begun. This polls for up to 3 s, 300 times 10 ms; the tests below wait for their handlers
  // in the same way.
  for (int i = 0; i < 300 && opened.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(opened.load(), 2);
  EXPECT_TRUE(AnsweredWithin(port(), "/fast", std::chrono::seconds(3), "fast"));
  // Has to come before the reads: the handlers write "bye" only once released.
  release.set_value();
  for (auto& ws : sockets) EXPECT_EQ(ws->Next(), "bye");
}

// Stop closes a websocket that its open handler still holds and neither
// reads nor writes: the peer sees the connection end, and the handler's next
// write fails.
TEST_F(ServerTest, StopClosesWebsocketsTheirHandlersStillHold) {
  // Hands the socket to the test, which keeps it in `held`. The connection therefore cannot end
  // merely because its last owner let go.
  std::promise<std::shared_ptr<web::WebSocket>> opened;
  std::promise<void> stopped;
  std::shared_future<void> stop_done = stopped.get_future().share();
  std::promise<bool> wrote_after_stop;
  engine.GET("/ws", web::Step("ws", [&](web::Context& c) {
    c.UpgradeWebSocket([&, stop_done](std::shared_ptr<web::WebSocket> ws) {
      opened.set_value(ws);
      // Keeps the handler inside its call until the test has seen the connection end.
      stop_done.wait();
      wrote_after_stop.set_value(ws->WriteText("late", std::chrono::seconds(2), nullptr));
    });
  }));
  Start();
  webtest::WsClient client(port(), "/ws");
  auto held = opened.get_future().get();
  // Must return although the open handler is still waiting: `stopped` is set only further down, so
  // a Stop that waited for this handler would never come back.
  server->Stop();
  std::string message;
  EXPECT_FALSE(client.Read(message, 3000));
  EXPECT_TRUE(client.closed());
  stopped.set_value();
  EXPECT_FALSE(wrote_after_stop.get_future().get());
  held.reset();
}

// More handlers blocked at once than the loop has threads of its own, for a
// few sizes of the loop: a quick request on another connection is still
// answered, and Stop lets the blocked handlers finish their answers.
TEST_F(ServerTest, BlockedHandlersBeyondTheLoopThreadsStallNeitherRequestsNorStop) {
  for (int io_threads : {1, 2, 3}) {
    SCOPED_TRACE("io_threads " + std::to_string(io_threads));
    // Engine, promise and counter are made anew for each size, since a promise can be set only
    // once. The engine is declared before `srv` and so outlives it.
    web::Engine local;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> entered{0};
    local.GET("/slow", web::Step("slow", [&entered, released](web::Context& c) {
      ++entered;
      released.wait();
      c.String(200, "slow");
    }));
    local.GET("/fast", web::Step("fast", [](web::Context& c) { c.String(200, "fast"); }));
    web::ServerOptions o;
    o.address = "127.0.0.1";
    o.io_threads = io_threads;
    // One more than the handlers that will block. With io_threads 1 there are 4 slots and 3
    // blocked handlers, which leaves one for /fast.
    o.handler_threads = io_threads + 3;
    web::Server srv(local, o);
    ASSERT_EQ(srv.Start(), "");
    const int blocked = io_threads + 2;
    std::vector<std::future<std::string>> slow;
    for (int i = 0; i < blocked; ++i) {
      slow.push_back(std::async(std::launch::async, [&srv] { return HttpClient(srv.port()).Get("/slow").body; }));
    }
    for (int i = 0; i < 300 && entered.load() < blocked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(entered.load(), blocked);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(AnsweredWithin(srv.port(), "/fast", std::chrono::seconds(3), "fast"));
    // Stop blocks this thread while the handlers are blocked, so the release has to come from
    // another one, 200 ms later.
    std::thread releaser([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      release.set_value();
    });
    srv.Stop();
    releaser.join();
    for (auto& f : slow) EXPECT_EQ(f.get(), "slow");
  }
}

// More open connections than the server has loops, so that connections
// share a loop with the one whose handler blocks: every other connection,
// plain or websocket, is still served while it blocks, in rounds far enough
// apart for the spare that served them to have left the loop in between.
TEST_F(ServerTest, ConnectionsBesideABlockedHandlerOnTheirLoopAreServed) {
  std::atomic<int> entered{0};
  std::mutex mu;
  std::condition_variable cv;
  // A flag under `mu`, not a promise, because the handler is blocked once per round and the flag
  // must be set back in between.
  bool released = false;
  engine.GET("/slow", web::Step("slow", [&](web::Context& c) {
    ++entered;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    c.String(200, "slow");
  }));
  engine.GET("/fast", web::Step("fast", [](web::Context& c) { c.String(200, "fast"); }));
  engine.GET("/echo", web::Step("echo", [](web::Context& c) {
    c.UpgradeWebSocket([](std::shared_ptr<web::WebSocket> ws) {
      std::string message;
      web::WsReadError error;
      while (ws->Read(message, error)) ws->WriteText(message, std::chrono::seconds(5), nullptr);
    });
  }));
  web::ServerOptions o;
  o.io_threads = 1;
  // One slot for the blocked handler and one for the quick requests beside it.
  o.handler_threads = 2;
  Start(o);
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<HttpClient>(port()));
    clients.back()->SetTimeout(std::chrono::seconds(3));
    // A first answer on each connection makes sure that it is open and known to the server before
    // anything blocks.
    ASSERT_EQ(clients.back()->Get("/fast").body, "fast");
  }
  std::vector<std::unique_ptr<webtest::WsClient>> sockets;
  for (int i = 0; i < 3; ++i) sockets.push_back(std::make_unique<webtest::WsClient>(port(), "/echo"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      std::lock_guard lock(mu);
      released = false;
    }
    // Client 0 sends the slow request, so the checks below start at client 1: a client must not be
    // used from two threads at once.
    auto slow = std::async(std::launch::async, [&] { return clients[0]->Get("/slow").body; });
    // `entered` counts over both rounds: round 0 waits for 1, round 1 for 2.
    for (int i = 0; i < 300 && entered.load() <= round; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(entered.load(), round + 1);
    for (std::size_t i = 1; i < clients.size(); ++i) EXPECT_EQ(clients[i]->Get("/fast").body, "fast") << "client " << i;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      std::string text = "m";
      text += std::to_string(i);
      sockets[i]->SendText(text);
      EXPECT_EQ(sockets[i]->Next(), text) << "websocket " << i;
    }
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    EXPECT_EQ(slow.get(), "slow");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

// A request that starts to stream moves from its handler slot to a stream slot. With one handler
// slot and two stream slots, two streams can run while a normal request is still served, and a
// third stream is turned away with 503.
TEST_F(ServerTest, StreamsHaveTheirOwnBudgetBesideTheHandlerSlots) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> streaming{0};
  engine.GET("/stream", web::Step("stream", [&streaming, released](web::Context& c) {
    auto& w = c.Stream(200);
    w.Flush();  // the headers go out: the answer streams from here on
    // Counted after the flush, so a count of 2 means that both answers are already streaming.
    ++streaming;
    released.wait();
    w.Write("done");
  }));
  engine.GET("/fast", web::Step("fast", [](web::Context& c) { c.String(200, "fast"); }));
  web::ServerOptions o;
  o.io_threads = 1;
  o.handler_threads = 1;
  o.stream_threads = 2;
  Start(o);
  auto first = std::async(std::launch::async, [this] { return HttpClient(port()).Get("/stream"); });
  auto second = std::async(std::launch::async, [this] { return HttpClient(port()).Get("/stream"); });
  for (int i = 0; i < 300 && streaming.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(streaming.load(), 2);
  // Both streams run, yet the one handler slot is free for other requests.
  EXPECT_TRUE(AnsweredWithin(port(), "/fast", std::chrono::seconds(3), "fast"));
  // A third stream finds every stream slot taken.
  HttpClient third(port());
  // Were the third stream let in, it would wait for the release; the timeout turns that into a
  // failure instead of a hang.
  third.SetTimeout(std::chrono::seconds(3));
  auto busy = third.Get("/stream");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "503 Service Unavailable");
  release.set_value();
  EXPECT_EQ(first.get().body, "done");
  EXPECT_EQ(second.get().body, "done");
  // The slots came back.
  EXPECT_TRUE(AnsweredWithin(port(), "/fast", std::chrono::seconds(3), "fast"));
}

TEST_F(ServerTest, SlotComesBackWhenAnExceptionPassesTheChain) {
  // A header value longer than the HTTP library takes throws while the stream
  // is being ended after the chain.
  engine.GET("/huge", web::Step("huge", [](web::Context& c) {
    c.SetHeader("X-Huge", std::string(70000, 'h'));
    c.Stream(200);
  }));
  engine.GET("/fine", web::Step("fine", [](web::Context& c) { c.String(200, "fine"); }));
  web::ServerOptions o;
  o.io_threads = 1;
  // With a single slot, one that was not given back would leave /fine without an answer.
  o.handler_threads = 1;
  Start(o);
  // An empty body is what a completed answer would carry, so false means that no such answer came,
  // not that its body differed.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(AnsweredWithin(port(), "/huge", std::chrono::seconds(3), ""));
  EXPECT_TRUE(AnsweredWithin(port(), "/fine", std::chrono::seconds(3), "fine"));
}

// More connections than handler slots, each handler blocking a little: never
// more than handler_threads handlers run at once, however the slots pass from
// request to request, and every request is answered.
TEST_F(ServerTest, HandlerSlotsBoundTheHandlersRunningAtOnce) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  engine.GET("/work", web::Step("work", [&](web::Context& c) {
    // The value after the increment counts this handler too.
    const int now = ++running;
    int seen = most.load();
    // Raises `most` to `now` unless it is already as high. A failed exchange loads the current
    // value into `seen`, so the loop ends when this thread has stored its number or another has
    // stored one at least as large.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Long enough for handlers to overlap, without which the bound would not be reached.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running;
    c.String(200, "done");
  }));
  web::ServerOptions o;
  o.io_threads = 1;
  o.handler_threads = 3;
  Start(o);
  constexpr int kClients = 10;
  constexpr int kRequests = 20;
  std::vector<std::future<int>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::async(std::launch::async, [this] {
      HttpClient client(port());
      client.SetTimeout(std::chrono::seconds(10));
      int answered = 0;
      // A request that gets no answer in time throws, and the exception comes out of f.get()
      // below.
      for (int k = 0; k < kRequests; ++k) answered += client.Get("/work").body == "done" ? 1 : 0;
      return answered;
    }));
  }
  for (auto& f : clients) EXPECT_EQ(f.get(), kRequests);
  // Equality checks both sides: never more than 3 at once, and all 3 slots were really in use at
  // some point among the 200 requests.
  EXPECT_EQ(most.load(), o.handler_threads);
}

// Every handler slot taken by a handler that blocks, on a loop of one thread:
// connections accepted then are still read and answered (here refused before
// they need a handler slot), as often as they come.
TEST_F(ServerTest, ConnectionsAcceptedWhileEveryHandlerBlocksAreServed) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  engine.GET("/slow", web::Step("slow", [&entered, released](web::Context& c) {
    ++entered;
    released.wait();
    c.String(200, "slow");
  }));
  web::ServerOptions o;
  o.io_threads = 1;
  o.handler_threads = 2;
  // Low enough for the 2000-byte header below to exceed it, so those requests are refused with 431
  // while their header is being read.
  o.header_limit = 1024;
  Start(o);
  std::vector<std::future<std::string>> slow;
  for (int i = 0; i < o.handler_threads; ++i) {
    slow.push_back(std::async(std::launch::async, [this] { return HttpClient(port()).Get("/slow").body; }));
  }
  for (int i = 0; i < 300 && entered.load() < o.handler_threads; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // From here on no slot is free, so whatever gets answered below did without one.
  ASSERT_EQ(entered.load(), o.handler_threads);
  const std::string too_big = "GET /slow HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'b') + "\r\n\r\n";
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.Send(too_big));
    EXPECT_TRUE(conn.ReadUntilClosed(std::chrono::seconds(5)));
    // Searching backwards from position 0 matches only at the very start, so this checks how the
    // answer begins.
    EXPECT_EQ(conn.got.rfind("HTTP/1.1 431", 0), 0u) << conn.got;
  }
  release.set_value();
  for (auto& f : slow) EXPECT_EQ(f.get(), "slow");
}

// The request after an answer on a keep-alive connection, however it comes
// (support/next_request_table.hpp), both while the thread that answered still waits
// on the connection and through the loop. And a connection just answered
// does not hold up Stop.
TEST_F(ServerTest, KeepAliveRequestsAreReadHoweverTheyCome) {
  // Registers the routes once; the servers of both rounds use the same engine. The /ok request
  // further down is answered by one of these routes too.
  webtest::ServeSlowly(engine);
  // The short wait lets the thread that answered give up soon, so that later requests come in
  // through the loop; with the long one it is still waiting on the connection.
  for (const auto wait : {std::chrono::microseconds(1000), webtest::kLongNextRequestWait}) {
    SCOPED_TRACE(wait.count());
    web::ServerOptions o;
    o.header_limit = webtest::kTableHeaderLimit;
    o.next_request_wait = wait;
    // Replaces the server of the round before, so the port must be asked for again.
    Start(o);
    webtest::ExpectEveryNextRequestRead(*server, false, wait);
  }
  using ms = std::chrono::milliseconds;
  const std::string get = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";
  // Talks to the server of the last round, the one with the long wait, so the thread that answers
  // may still be waiting on this connection when Stop is called.
  RawConnection conn(port());
  ASSERT_TRUE(conn.connected());
  ASSERT_TRUE(conn.Send(get));
  ASSERT_TRUE(conn.ReadUntil("\r\n\r\nok", ms(5000)));
  const auto t0 = std::chrono::steady_clock::now();
  server->Stop();
  // Stop must cut that wait short and not sit it out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, ms(1000));
  EXPECT_TRUE(conn.ReadUntilClosed(ms(1000)));
}

}  // namespace
