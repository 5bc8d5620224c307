// The HTTP server's own refusals (a body over the limit, a header too large, a
// malformed request) answer the API's JSON envelope on the API paths, as every
// other API answer does, and their plain text elsewhere.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/api/api_test.hpp"
#include "support/http_client.hpp"

namespace morvane::test {
namespace {

// Sends raw HTTP requests that the server must refuse and checks that the form of the refusal
// follows the path. The test puts a path into each request template, exchanges the bytes with the
// server, and has Split cut the answer into the parts that are compared.
struct Raw {
  std::string status_line;
  std::string content_type;
  std::string body;
};

// Without a blank line the whole answer counts as head and the body stays empty. A missing
// Content-Type leaves that field empty, so the comparison in the test fails instead of substr
// throwing.
Raw Split(const std::string& answer) {
  Raw r;
  const std::size_t end = answer.find("\r\n\r\n");
  const std::string head = answer.substr(0, end);
  r.status_line = head.substr(0, head.find("\r\n"));
  const std::size_t type = head.find("Content-Type: ");
  // 14 is the length of "Content-Type: ". If this is the last header, the inner find gives npos
  // and the count simply reaches to the end of head.
  if (type != std::string::npos) r.content_type = head.substr(type + 14, head.find("\r\n", type) - type - 14);
  if (end != std::string::npos) r.body = answer.substr(end + 4);
  return r;
}

class EngineRefusals : public ApiTest {};

TEST_F(EngineRefusals, AnswerTheEnvelopeOnApiPathsAndPlainTextElsewhere) {
  const std::string big_header = "X-Big: " + std::string(40 * 1024, 'h') + "\r\n";
  struct Case {
    const char* name;
    std::string request_of_path;  // "%" stands for the path
    int status;
    std::string msg;
  };
  // The first case announces 9000000 bytes but sends none, so the refusal has to come from
  // Content-Length alone.
  const Case cases[] = {
      {"a declared body over the limit",
       "POST % HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 9000000\r\n\r\n", 413,
       "Request Entity Too Large"},
      {"a header too large", "GET % HTTP/1.1\r\nHost: x\r\n" + big_header + "\r\n", 431,
       "Request Header Fields Too Large"},
      {"a malformed header", "GET % HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", 400, "Bad Request"},
  };
  for (const Case& c : cases) {
    for (const std::string path : {"/api/v2/issue", "/web/page"}) {
      std::string request = c.request_of_path;
      request.replace(request.find('%'), 1, path);
      Raw r = Split(webtest::RawExchange(port(), request));
      // Twelve characters cover "HTTP/1.1 " and the three digits, leaving the reason phrase
      // unchecked.
      EXPECT_EQ(r.status_line.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.name << " " << path;
      if (path.rfind("/api/", 0) == 0) {
        EXPECT_EQ(r.content_type, "application/json; charset=utf-8") << c.name;
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(r.body, ec);
        ASSERT_FALSE(ec) << c.name << ": " << r.body;
        // Compared as parsed JSON, so key order and spacing do not matter.
        EXPECT_EQ(v, boost::json::parse(R"({"ret":)" + std::to_string(c.status) + R"(,"data":null,"msg":")" + c.msg +
                                        R"("})"))
            << c.name;
      } else {
        EXPECT_EQ(r.content_type, "text/plain; charset=utf-8") << c.name;
        EXPECT_EQ(r.body, std::to_string(c.status) + " " + c.msg) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace morvane::test
