#pragma once

// The requests that follow an answer on a keep-alive connection, however they
// come: at once, later, in parts, with their body apart, with another behind
// them, malformed, too large, or not at all; over plain TCP or TLS. After a
// handler that takes a while the thread that answered waits on the
// connection for its next request (web::ServerOptions::next_request_wait) and
// reads it itself; what that wait does not finish the loop's read takes on.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_connection.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"

namespace webtest {

// The header limit of the servers the table runs against.
inline constexpr std::size_t kTableHeaderLimit = 1024;
// A wait long enough that every request sent whole at once, or after the
// table's pauses, is read by the thread that answered the one before.
inline constexpr std::chrono::microseconds kLongNextRequestWait{500000};

// GET /ok answers "ok", GET /stream a streamed "streamed" and POST /echo
// "got " and the body, each after a pause long enough that the thread that
// answered waits for the next request.
inline constexpr std::chrono::microseconds kAWhile{200};
inline void ServeSlowly(web::Engine& engine) {
  engine.GET("/ok", web::Step("ok", [](web::Context& c) {
    std::this_thread::sleep_for(kAWhile);
    c.String(200, "ok");
  }));
  engine.GET("/stream", web::Step("stream", [](web::Context& c) {
    std::this_thread::sleep_for(kAWhile);
    c.Stream(200).Write("streamed");
  }));
  engine.POST("/echo", web::Step("echo", [](web::Context& c) {
    std::this_thread::sleep_for(kAWhile);
    c.String(200, "got " + std::string(c.Body()));
  }));
}

// Runs every case against the server (ServeSlowly's routes, kTableHeaderLimit,
// next_request_wait `wait`). With a wait of kLongNextRequestWait each case's
// first request must have been read by the thread that answered, or not, as
// the case says.
inline void ExpectEveryNextRequestRead(const web::Server& server, bool tls, std::chrono::microseconds wait) {
  using ms = std::chrono::milliseconds;
  const std::string get = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> parts;  // sent one after the other, `gap` before each
    ms gap;
    std::vector<std::string> answers;  // in this order
    bool closes;
    bool read_while_waiting;  // with the long wait
  };
  const Case cases[] = {
      {"at once", {get}, ms(0), {"\r\n\r\nok"}, false, true},
      {"after a pause", {get}, ms(20), {"\r\n\r\nok"}, false, true},
      {"a header in two parts", {"GET /ok HTTP/1.1\r\nHo", "st: x\r\n\r\n"}, ms(5), {"\r\n\r\nok"}, false, false},
      {"a body after its header", {post, "hello"}, ms(5), {"got hello"}, false, true},
      {"a header and its body at once", {post + "hello"}, ms(0), {"got hello"}, false, true},
      {"two requests at once", {post + "hello" + get}, ms(0), {"got hello", "\r\n\r\nok"}, false, true},
      // Answers that need the socket back in the loop after a request read while waiting.
      {"a streamed answer", {"GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"}, ms(0), {"streamed"}, false, true},
      {"a request that closes", {"GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"}, ms(0),
       {"\r\n\r\nok"}, true, true},
      {"a malformed request", {"BROKEN\r\n\r\n"}, ms(0), {"HTTP/1.1 400"}, true, true},
      {"a header over the limit", {"GET /ok HTTP/1.1\r\nX-Big: " + std::string(2000, 'b') + "\r\n\r\n"}, ms(0),
       {"HTTP/1.1 431"}, true, true},
      {"the end of the stream", {}, ms(0), {}, true, false},
  };
  const bool long_wait = wait >= kLongNextRequestWait;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(server.port(), 0, tls);
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.Send(get));
    ASSERT_TRUE(conn.ReadUntil("\r\n\r\nok", ms(5000)));
    conn.got.clear();
    const std::uint64_t read_before = server.HeadersReadWhileWaiting();
    for (const std::string& part : c.parts) {
      std::this_thread::sleep_for(c.gap);
      ASSERT_TRUE(conn.Send(part));
    }
    if (c.parts.empty()) conn.EndSending();
    EXPECT_EQ(conn.ReadUntilClosed(c.closes ? ms(5000) : ms(300)), c.closes);
    std::size_t at = 0;
    for (const std::string& answer : c.answers) {
      at = conn.got.find(answer, at);
      ASSERT_NE(at, std::string::npos) << answer << " in " << conn.got;
      ++at;
    }
    if (long_wait) {
      EXPECT_EQ(server.HeadersReadWhileWaiting() - read_before, c.read_while_waiting ? 1u : 0u);
    }
  }
}

}  // namespace webtest
