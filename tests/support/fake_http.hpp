#pragma once

// A small HTTP/1.1 service on 127.0.0.1 for the tests of outside services
// that need no more than one answer per request: the test gives a function
// from the request to its answer, and every request is recorded with its
// method, target, headers and body. Each connection carries one request.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_peer.hpp"

namespace morvane::test {

struct FakeHttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The header's value by name in any letter case, "" when absent.
  std::string Header(const std::string& name) const;
  std::string Path() const { return target.substr(0, target.find('?')); }
};

struct FakeHttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  bool close_without_answer = false;  // ends the connection before answering
  // Further headers of the answer ("Content-Range" and the like).
  std::vector<std::pair<std::string, std::string>> headers;
  // The length announced instead of the body's (an answer to HEAD: the
  // length of what GET would send, with no body).
  std::optional<std::size_t> content_length;
};

class FakeHttp {
 public:
  using Handler = std::function<FakeHttpReply(const FakeHttpRequest&)>;
  explicit FakeHttp(Handler handler);

  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const { return "http://" + peer_.address(); }
  std::string Host() const { return peer_.address(); }
  std::vector<FakeHttpRequest> Requests() const;
  void Stop() { peer_.Stop(); }

 private:
  void Serve(PeerConnection& conn);

  Handler handler_;
  mutable std::mutex mu_;
  std::vector<FakeHttpRequest> requests_;
  FakePeer peer_;
};

}  // namespace morvane::test
