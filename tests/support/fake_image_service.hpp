#pragma once

// The image services on 127.0.0.1 for the tests, on one port: the signed
// service ("POST /?Action=CVProcess&Version=2022-08-31", one scripted reply),
// the task service ("POST /api/v1/services/aigc/text2image/image-synthesis"
// and "GET /api/v1/tasks/<id>", whose answers follow a script of steps), an
// image host ("GET /img/<name>": PNG bytes, 404 for "missing.png") and the
// image-generation proxy ("POST /fast/mj/submit/imagine"). Every request is
// recorded.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http.hpp"

namespace morvane::test {

class FakeImageService {
 public:
  FakeImageService();

  // "http://127.0.0.1:<port>/"
  std::string BaseUrl() const { return http_.BaseUrl() + "/"; }
  std::string Host() const { return http_.Host(); }
  // The address of an image on this host, with a query behind the name.
  std::string ImageUrl(const std::string& name) const { return BaseUrl() + "img/" + name + "?x-sign=abc"; }
  static const std::string& Png();

  // The signed service's reply (by default code 10000 with ImageUrl("pic.png")).
  void SetSignedReply(int status, std::string body);
  // The status of a new task ("PENDING" by default).
  void SetSubmitStatus(std::string status);
  // The answers to the task queries, one step each: a task status (the
  // "SUCCEEDED" answer names ImageUrl("result.png")), "502" for an answer with
  // that status, "close" for a connection closed without an answer. The last
  // step repeats; with no script every query answers "RUNNING".
  void ScriptTask(std::vector<std::string> steps);
  void SetProxyReply(int status, std::string content_type, std::string body);

  // The requests whose path begins with the prefix.
  std::vector<FakeHttpRequest> Requests(const std::string& path_prefix) const;

 private:
  FakeHttpReply Answer(const FakeHttpRequest& r);
  FakeHttpReply TaskAnswer(const std::string& task_id);

  mutable std::mutex mu_;
  FakeHttpReply signed_;
  std::string submit_status_ = "PENDING";
  std::deque<std::string> task_steps_;
  FakeHttpReply proxy_;
  FakeHttp http_;
};

}  // namespace morvane::test
