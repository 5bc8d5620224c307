#pragma once

// Image generation from a text prompt through two image services, and the
// image records of the users. The signed service ("Jimeng", provider 7)
// answers at once; the task service ("AliWx", provider 5) takes a task and
// is asked about it until the task ends, within the same request. The first
// result image is downloaded into a folder of the day under the attachment
// folder, with a file name of its own. Beside them, the forwarding of
// "imagine" requests to the configured image-generation proxy.

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/ai.hpp"
#include "records/request/ai.hpp"
#include "records/response/ai.hpp"
#include "service/ai/signed_request.hpp"
#include "utils/error.hpp"

namespace morvane::service::ai {

inline constexpr std::uint64_t kAliyunProviderId = 5;
inline constexpr std::uint64_t kJimengProviderId = 7;

// The signed client of the model: its keys and address, path "/", service
// "cv", region "cn-north-1", action "CVProcess", version "2022-08-31".
APIClient JimengClient(const model::AiModel& m);

struct JmText2ImageCaller {
  model::JimengText2ImageSubmit Body;
  model::AiModel Model;
  std::uint64_t UserId = 0;
  std::string SessionId;
  APIClient Client;

  // Sends the body as it is; the reply's HTTP status is not judged.
  utils::Error Submit(response::JimengSubmitImage& out) const;
};

struct AliWxText2ImageCaller {
  model::AiModel Model;
  std::uint64_t UserId = 0;
  std::string SessionId;

  // Submits the task (an empty style becomes "<auto>", the model the image
  // model's name). The reply's code is "500" when the call failed and "502"
  // when the service answered another status than 200.
  utils::Error Submit(model::AiText2ImageSubmit& body, response::AliWxSubmitImage& out) const;
  // Asks about the submitted task until it ends: its final reply. Fails at
  // once when the service answers another status than 200, and with a
  // time-out when the task has not ended after the last round.
  utils::Error QuerySubmit(const response::AliWxSubmitImage& submitted, response::AliWxQuery& out) const;
  // One question about the task; the code "500" (no answer), "502" (a status
  // other than 200) or "503" (an unreadable body) marks a failure.
  utils::Error AliWxQuery(const std::string& task_id, response::AliWxQuery& out) const;
};

// The pause before each question about a task and the number of questions
// (10 seconds and 20 unless changed; the tests shorten them).
void SetAliWxPolling(std::chrono::milliseconds interval, int rounds);

// The image records. Each stores the replies as JSON texts that fit their
// columns: binary image data is left out, and texts that are still too long
// are shortened, so that a large reply does not cost the record.
model::AiText2Image AddText2ImageByJimengSubmit(std::uint64_t user_id, const std::string& session_id,
                                                const model::AiModel& m, const model::JimengText2ImageSubmit& body,
                                                const response::JimengSubmitImage& reply);
model::AiText2Image AddText2ImageByAliwxSubmit(std::uint64_t user_id, const std::string& session_id,
                                               const model::AiModel& m, const model::AiText2ImageSubmit& body,
                                               const response::AliWxSubmitImage& reply);
model::AiText2Image UpdateText2ImageByAliwxQuery(model::AiText2Image record, const response::AliWxQuery& reply);

// The user's image records, newest first (none when the read fails).
std::vector<model::AiText2Image> GetUserImages(std::uint64_t user_id);
// Deletes the image record.
utils::Error DeleteText2Image(std::uint64_t id);

// The form of a task id of the task service: 1 to kMaxTaskIdLength letters,
// digits, "-" and "_". Nothing else reaches the service's address.
inline constexpr std::size_t kMaxTaskIdLength = 128;
bool IsTaskIdForm(std::string_view task_id);
// Whether one of the user's image records was submitted as that task.
bool UserStartedTask(std::uint64_t user_id, std::string_view task_id);

// Downloads the image at the address into the folder under a new file name
// (a random identifier with the image's extension), never replacing a file;
// the name is returned. Web addresses only; loopback, link-local and private
// hosts are refused unless the configuration's text2image.allow_private_hosts
// is set.
utils::Error DownloadImage(const std::string& address, const std::string& folder, std::string& name);

// The JSON text of the value within `limit` characters: the longest texts
// are shortened until it fits ("{}" when nothing is left to shorten).
std::string JsonWithin(boost::json::value v, std::size_t limit);

// ---- the image-generation proxy

struct ProxyAnswer {
  long Status = 0;
  std::string Body;
};
// Posts the request to "<text2image.mj_base_url>/fast/mj/submit/imagine" with
// the key of the environment variable MJ_API_KEY, else of the configuration's
// text2image.mj_api_key (the deployment's fallback). A failure without an answer is the error, with the fixed text of
// the step that failed in `stage`.
utils::Error ForwardImagine(const model::ImagineRequest& in, ProxyAnswer& out, std::string& stage);

}  // namespace morvane::service::ai
