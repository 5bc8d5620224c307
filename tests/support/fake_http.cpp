/*
 * Serves one request per connection: Serve parses the request line, headers and body, records the
 * request, asks the test's handler for a reply and writes it. Serve and Requests() share the list
 * of recorded requests, which mu_ guards.
 */
#include "support/fake_http.hpp"

#include <algorithm>
#include <cctype>

namespace morvane::test {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::string FakeHttpRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (Lower(k) == Lower(name)) return v;
  }
  return "";
}

FakeHttp::FakeHttp(Handler handler) : handler_(std::move(handler)), peer_([this](PeerConnection& c) { Serve(c); }) {}

std::vector<FakeHttpRequest> FakeHttp::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeHttp::Serve(PeerConnection& conn) {
  FakeHttpRequest req;
  std::string line;
  if (!conn.ReadLine(line)) return;
  // "GET /a?b=1 HTTP/1.1" has spaces at 3 and 10, so the target is the 6 characters from position
  // 4.
  const auto sp1 = line.find(' ');
  const auto sp2 = line.find(' ', sp1 + 1);
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t length = 0;
  while (conn.ReadLine(line)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    req.headers.emplace_back(line.substr(0, colon), value);
    if (Lower(line.substr(0, colon)) == "content-length") length = std::stoul(value);
  }
  if (length) conn.ReadBytes(length, req.body);
  {
    // The lock ends before the handler runs, so a handler may call Requests() itself and finds the
    // current request already there.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
  }
  const FakeHttpReply reply = handler_(req);
  if (reply.close_without_answer) return;
  // The announced length may differ from the body's size; the body is still written as given.
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.content_type +
                     "\r\nContent-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  conn.Write(head + "Connection: close\r\n\r\n" + reply.body);
}

}  // namespace morvane::test
