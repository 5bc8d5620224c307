/*
 * Picks an answer by method and path, on top of FakeHttp, which does the parsing and recording.
 * Answer reads the replies that the setters store under mu_; task queries go on to TaskAnswer,
 * which steps through the script. The query string plays no part in the choice.
 */
#include "support/fake_image_service.hpp"

namespace morvane::test {

// http_ is the last member, so the stored replies exist before its handler can run. ImageUrl needs
// the address of http_, so the body is filled in here, once http_ is built.
FakeImageService::FakeImageService() : http_([this](const FakeHttpRequest& r) { return Answer(r); }) {
  signed_.body = R"({"code":10000,"message":"Success","data":{"binary_data_base64":null,"image_urls":[")" +
                 ImageUrl("pic.png") + R"("],"llm_result":"","rephraser_result":"a fox","request_id":"rq"},)" +
                 R"("request_id":"rq","status":10000,"time_elapsed":"1.2s"})";
  proxy_.body = R"({"code":1,"description":"Submitted","result":"task-9"})";
}

const std::string& FakeImageService::Png() {
  // The explicit length is needed because the data holds zero bytes: as a plain C string it would
  // end after the first eight.
  static const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-fake-image-bytes", 29);
  return png;
}

void FakeImageService::SetSignedReply(int status, std::string body) {
  std::lock_guard lock(mu_);
  signed_.status = status;
  signed_.body = std::move(body);
}

void FakeImageService::SetSubmitStatus(std::string status) {
  std::lock_guard lock(mu_);
  submit_status_ = std::move(status);
}

void FakeImageService::ScriptTask(std::vector<std::string> steps) {
  std::lock_guard lock(mu_);
  task_steps_.assign(steps.begin(), steps.end());
}

void FakeImageService::SetProxyReply(int status, std::string content_type, std::string body) {
  std::lock_guard lock(mu_);
  proxy_ = {status, std::move(content_type), std::move(body)};
}

std::vector<FakeHttpRequest> FakeImageService::Requests(const std::string& path_prefix) const {
  std::vector<FakeHttpRequest> out;
  for (auto& r : http_.Requests()) {
    if (r.Path().rfind(path_prefix, 0) == 0) out.push_back(std::move(r));
  }
  return out;
}

FakeHttpReply FakeImageService::TaskAnswer(const std::string& task_id) {
  std::string step = "RUNNING";
  {
    std::lock_guard lock(mu_);
    // With the steps "PENDING" and "SUCCEEDED", the first query removes "PENDING"; the second and
    // later ones find "SUCCEEDED", which stays because it is the last.
    if (!task_steps_.empty()) {
      step = task_steps_.front();
      if (task_steps_.size() > 1) task_steps_.pop_front();
    }
  }
  if (step == "502") return {502, "text/plain", "bad gateway"};
  if (step == "close") return {200, "", "", true};
  std::string results;
  if (step == "SUCCEEDED") results = R"(,"results":[{"url":")" + ImageUrl("result.png") + R"("}])";
  return {200, "application/json",
          R"({"request_id":"q1","output":{"task_id":")" + task_id + R"(","task_status":")" + step + "\"" + results +
              R"(,"task_metrics":{"TOTAL":1,"SUCCEEDED":1,"FAILED":0}},"usage":{"image_count":1}})"};
}

FakeHttpReply FakeImageService::Answer(const FakeHttpRequest& r) {
  const std::string path = r.Path();
  if (r.method == "POST" && path == "/") {
    std::lock_guard lock(mu_);
    return signed_;
  }
  if (r.method == "POST" && path == "/api/v1/services/aigc/text2image/image-synthesis") {
    std::lock_guard lock(mu_);
    return {200, "application/json",
            R"({"request_id":"s1","output":{"task_status":")" + submit_status_ + R"(","task_id":"task-1"}})"};
  }
  // 14 is the length of "/api/v1/tasks/", so "/api/v1/tasks/task-1" leaves "task-1". No lock is
  // taken here, since TaskAnswer locks the same non-recursive mutex.
  if (r.method == "GET" && path.rfind("/api/v1/tasks/", 0) == 0) return TaskAnswer(path.substr(14));
  if (r.method == "GET" && path.rfind("/img/", 0) == 0) {
    if (path == "/img/missing.png") return {404, "text/plain", "not found"};
    return {200, "image/png", Png()};
  }
  if (r.method == "POST" && path == "/fast/mj/submit/imagine") {
    std::lock_guard lock(mu_);
    return proxy_;
  }
  return {404, "text/plain", "no such route"};
}

}  // namespace morvane::test
