/*
 * Requests images from two services, keeps a record of each submission and passes a third kind of
 * request on to a proxy. One service is called through the signed client and may name the image in
 * its first reply; the other starts a task, which QuerySubmit polls until it ends. The Add
 * functions turn a submission into a record cut to the column widths, and
 * UpdateText2ImageByAliwxQuery later writes the state and image of a task into it. Images are
 * downloaded into a folder per day, and a failed download leaves the record without a path. The
 * polling interval and count are shared by all callers.
 */
#include "service/ai/text2image.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "dao/ai_dao.hpp"
#include "global/config.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "service/automation/rule_action.hpp"
#include "service/files/storage_sign.hpp"
#include "service/files/upload.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"
#include "utils/files.hpp"
#include "utils/http_client.hpp"

namespace morvane::service::ai {

namespace json = boost::json;

namespace {

// Atomic because SetAliWxPolling may change them while other threads poll. The initial values give
// 20 rounds with 10 s before each, so about 200 s plus the time of the calls.
std::atomic<long long> g_poll_interval_ms{10000};
std::atomic<int> g_poll_rounds{20};

// The widths of the record's text columns, in characters.
constexpr std::size_t kJsonColumn = 2048;
constexpr std::size_t kPromptColumn = 2048;
constexpr std::size_t kUrlColumn = 1024;
constexpr std::size_t kIdColumn = 128;
constexpr std::size_t kStatusColumn = 64;

// Counts the bytes that do not continue a character (continuation bytes have the form 10xxxxxx),
// so the two bytes of "é" count once.
std::size_t CodePoints(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// A value of the environment; "" when unset.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool AllowPrivateHosts() { return GlobalConfig.Text2Image.AllowPrivateHosts; }

// ---- lenient decoding of the services' replies

template <class T>
bool Fits(const json::value& doc) {
  // Decodes into a throwaway value, so that a failed try leaves nothing half filled in the
  // caller's record; an exception means that the value does not fit.
  T probe{};
  try {
    FromJson(doc, probe);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

using Wrap = std::function<json::value(json::value)>;

// The value without the members (and list items) that do not decode as the
// record declares them; `wrap` places a candidate where it stands in the
// whole reply. Nothing when no part of the value fits.
template <class T>
std::optional<json::value> Clean(const json::value& v, const Wrap& wrap, bool& mismatch) {
  // A value that fits as a whole is kept without looking inside. Otherwise its members are tried
  // one by one: with "a" declared as a text, {"a":1,"b":"x"} loses "a", keeps "b" and sets
  // mismatch.
  if (Fits<T>(wrap(v))) return v;
  mismatch = true;
  if (v.is_object()) {
    json::object kept;
    for (const auto& [k, x] : v.get_object()) {
      const std::string key(k);
      // Decoding always starts from the record's root, so a nested candidate is put back under its
      // keys: for the member "url" in "output", the text tried is {"output":{"url":...}}. The
      // reference to the outer wrap holds because inner is used only during this recursion.
      Wrap inner = [&wrap, key](json::value y) {
        json::object o;
        o[key] = std::move(y);
        return wrap(std::move(o));
      };
      if (auto c = Clean<T>(x, inner, mismatch)) kept[key] = std::move(*c);
    }
    if (Fits<T>(wrap(kept))) return json::value(std::move(kept));
  } else if (v.is_array()) {
    json::array kept;
    for (const auto& x : v.get_array()) {
      // An item is tried as the only one of its list, so one bad item does not cost its neighbours
      // their place.
      Wrap inner = [&wrap](json::value y) { return wrap(json::array{std::move(y)}); };
      if (auto c = Clean<T>(x, inner, mismatch)) kept.push_back(std::move(*c));
    }
    if (Fits<T>(wrap(kept))) return json::value(std::move(kept));
  }
  return std::nullopt;
}

// Reads the reply by key: unknown members are ignored, and a member of
// another kind than declared is skipped while the rest is still read; such a
// mismatch is the error beside the filled record.
template <class T>
utils::Error DecodeReply(std::string_view text, T& out) {
  json::value doc;
  try {
    doc = orm::json::Parse(text);
  } catch (const std::exception& e) {
    // A text that is not JSON leaves the record as it was; a mere mismatch below fills it first
    // and then reports the error.
    return utils::Error(std::string("decode reply: ") + e.what());
  }
  bool mismatch = false;
  std::optional<json::value> kept = Clean<T>(doc, [](json::value y) { return y; }, mismatch);
  if (kept) FromJson(*kept, out);
  if (!kept || mismatch) return utils::Error("decode reply: a member is not of the declared kind");
  return {};
}

// ---- the task service's HTTP calls

utils::HttpClient AliWxRequest(const model::AiModel& m, const std::string& method, const std::string& path) {
  utils::HttpClient client;
  // No separator is added: the paths given here start without "/", so the model's base address has
  // to end with one.
  client.URL = m.BaseUrl + path;
  client.Method = method;
  client.Headers = {{"Authorization", "Bearer " + m.ApiKey}, {"X-DashScope-Async", "enable"},
                    {"Content-Type", "application/json"}};
  return client;
}

std::string Summary(const utils::HttpResponse& r) {
  return "HTTP " + std::to_string(r.StatusCode) + ", " + std::to_string(r.Body.size()) + " bytes";
}

// Runs a call of the task service: the code "500" marks a call without an
// answer, "502" an answer with another status than 200.
template <class Reply>
utils::Error CallTaskService(const utils::HttpClient& client, const std::string& body_label, Reply& out) {
  auto [response, err] = client.Request();
  utils::PrintLine("Response :" + Summary(response));
  if (err) {
    // The code is written into the reply because the error alone does not tell the cases apart;
    // QuerySubmit relies on it to decide whether to go on.
    out.Code = "500";
    return err;
  }
  if (response.StatusCode != 200) {
    out.Code = "502";
    return utils::Error("status code is " + std::to_string(response.StatusCode));
  }
  utils::PrintLine(body_label + response.Body);
  return DecodeReply(response.Body, out);
}

// The JSON text stored for a reply: within the column's width.
template <class T>
std::string StoredJson(const T& reply) {
  return JsonWithin(orm::json::Put(reply), kJsonColumn);
}

// Where a new record's image goes: the folder of the day under the attachment
// folder, and the stored path of the downloaded file ("" when none was saved).
std::string SaveFirstImage(const std::string& url, const char* failure_prefix) {
  if (url.empty()) return {};
  const std::string date = utils::GetCurrentDateTime("2006-01-02");
  std::string name;
  // A failed download is logged and gives "", so the record is still written, only without a file.
  if (utils::Error err = DownloadImage(url, GetAttachmentSavePath() + "/" + date, name)) {
    GlobalLogger->Error(std::string(failure_prefix) + err.message());
    return {};
  }
  return date + "/" + name;
}

// An image extension of the address's last segment, else of the content type.
std::string ImageExtension(const std::string& address, const utils::HttpResponse& r) {
  std::string segment = address.substr(address.find_last_of("/\\") + 1);
  segment = segment.substr(0, segment.find_first_of("?#"));
  std::string ext;
  if (auto dot = segment.rfind('.'); dot != std::string::npos) ext = segment.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only one to five lowercase letters or digits count as an extension, so that no separator or
  // other sign from the address enters the file name. "b.PNG?x=1" gives ".png"; a longer ending
  // falls through to the content type.
  const bool plain = !ext.empty() && ext.size() <= 5 &&
                     ext.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
  if (plain) return "." + ext;
  std::string type = storage_sign::HeaderOf(r, "Content-Type");
  for (const char* known : {"png", "jpeg", "webp", "gif"}) {
    // Compares the start only, so parameters after the type do not matter; "image/jpeg" becomes
    // ".jpg".
    if (type.rfind(std::string("image/") + known, 0) == 0) return std::string(".") + (known == std::string("jpeg") ? "jpg" : known);
  }
  return {};
}

}  // namespace

// Shortens texts inside the value rather than the serialized form, so the result remains valid
// JSON. Each round cuts the longest text and serializes again, since escapes make the final width
// hard to foresee. The chosen text loses at least one character per round, so the loop ends.
std::string JsonWithin(json::value v, std::size_t limit) {
  for (;;) {
    std::string text = orm::json::Serialize(v);
    const std::size_t size = CodePoints(text);
    if (size <= limit) return text;
    // The longest text in the value.
    json::string* longest = nullptr;
    std::function<void(json::value&)> visit = [&](json::value& x) {
      if (x.is_string()) {
        // Compared in bytes; the cut below is counted in characters. Only values are candidates,
        // member names are never shortened.
        if (!longest || x.get_string().size() > longest->size()) longest = &x.get_string();
      } else if (x.is_object()) {
        for (auto& kv : x.get_object()) visit(kv.value());
      } else if (x.is_array()) {
        for (auto& e : x.get_array()) visit(e);
      }
    };
    visit(v);
    // With no text left to cut, numbers, names and structure alone exceed the limit, and an empty
    // object takes their place.
    if (!longest || longest->empty()) return "{}";
    const std::string_view s(longest->data(), longest->size());
    const std::size_t chars = CodePoints(s);
    // With limit 2048, size 2100 and a longest text of 500 characters, the excess is 55: 445
    // characters and "..." remain, 52 fewer than before, which meets the limit. A text not longer
    // than the excess becomes empty, and the next round takes another one.
    const std::size_t excess = size - limit + 3;  // room for the "..." that marks the cut
    *longest = chars > excess ? std::string(utils::Utf8Prefix(s, chars - excess)) + "..." : std::string();
  }
}

// The model's API key serves as the access key ID and its secret key as the signing secret.
// Service and region are part of the signing key and the scope, so changing them changes each
// signature.
APIClient JimengClient(const model::AiModel& m) {
  APIClient c;
  c.AccessKeyID = m.ApiKey;
  c.SecretAccessKey = m.SecretKey;
  c.Addr = m.BaseUrl;
  c.Path = "/";
  c.Service = "cv";
  c.Region = "cn-north-1";
  c.Action = "CVProcess";
  c.Version = "2022-08-31";
  return c;
}

utils::Error JmText2ImageCaller::Submit(response::JimengSubmitImage& out) const {
  out = {};
  std::string reply;
  long status = 0;
  if (utils::Error err = Client.DoRequest("POST", {}, orm::json::Encode(Body), reply, status)) {
    utils::PrintLine("Error :" + err.message());
    return err;
  }
  utils::PrintLine("Response Body :" + reply);
  // The decode error is dropped on purpose of the lenient reading: the call succeeds once an
  // answer came, and out holds the members that could be read.
  DecodeReply(reply, out);
  return {};
}

void SetAliWxPolling(std::chrono::milliseconds interval, int rounds) {
  // A poll under way takes a new interval at its next round, but keeps the number of rounds it
  // started with.
  g_poll_interval_ms = interval.count();
  g_poll_rounds = rounds;
}

utils::Error AliWxText2ImageCaller::Submit(model::AiText2ImageSubmit& body, response::AliWxSubmitImage& out) const {
  out = {};
  // The caller's body is changed in place: an empty style becomes "<auto>", and the model name is
  // replaced by that of the configured model.
  if (body.AiliWxParameters.Style.empty()) body.AiliWxParameters.Style = "<auto>";
  body.Model = Model.Name;
  utils::HttpClient client = AliWxRequest(Model, "POST", "api/v1/services/aigc/text2image/image-synthesis");
  client.Body = json::string(orm::json::Encode(body));
  return CallTaskService(client, "Aliwx Submit Response Body :", out);
}

utils::Error AliWxText2ImageCaller::AliWxQuery(const std::string& task_id, response::AliWxQuery& out) const {
  out = {};
  return CallTaskService(AliWxRequest(Model, "GET", "api/v1/tasks/" + task_id), "Response Body :", out);
}

// Blocks the calling thread: each round sleeps first and then queries, since a task just submitted
// is hardly done. With rounds at 0 or below it reports the timeout without a query.
utils::Error AliWxText2ImageCaller::QuerySubmit(const response::AliWxSubmitImage& submitted,
                                                response::AliWxQuery& out) const {
  out = {};
  const int rounds = g_poll_rounds.load();
  for (int round = 0; round < rounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_poll_interval_ms.load()));
    response::AliWxQuery reply;
    utils::Error err = AliWxQuery(submitted.Output.TaskId, reply);
    // Only an answer with another status than 200 ends the polling early. A call without an answer
    // ("500") or a partly readable reply goes on, and the latter still counts if its task status
    // was read.
    if (err && reply.Code == "502") return err;
    const std::string& s = reply.Output.TaskStatus;
    // A failed or cancelled task also returns without an error: the caller has to read the task
    // status in out. Any other status, an empty one included, means another round.
    if (s == "FAILED" || s == "CANCELED" || s == "UNKNOWN" || s == "SUCCEEDED") {
      out = std::move(reply);
      return {};
    }
  }
  // The task may still end at the service; the record keeps its submission
  // values and the query route can look at it later.
  return utils::Error("the image task " + submitted.Output.TaskId + " has not ended after " + std::to_string(rounds) +
                      " queries: timed out");
}

model::AiText2Image AddText2ImageByJimengSubmit(std::uint64_t user_id, const std::string& session_id,
                                                const model::AiModel& m, const model::JimengText2ImageSubmit& body,
                                                const response::JimengSubmitImage& reply) {
  // The image itself, when the service sends it inline, is far wider than
  // the column: the record keeps the reply without it.
  response::JimengSubmitImage stored = reply;
  // Cleared in the copy only; the caller's reply keeps the image data.
  stored.Data.BinaryDataBase64 = nullptr;
  const std::string text = StoredJson(stored);
  std::string url;
  if (reply.Data.ImageUrls && !reply.Data.ImageUrls->empty()) url = reply.Data.ImageUrls->front();

  model::AiText2Image r;
  r.SessionID = std::string(utils::Utf8Prefix(session_id, kIdColumn));
  r.RequestID = std::string(utils::Utf8Prefix(body.RequestId, kIdColumn));
  r.UserID = user_id;
  r.ModelEngine = "Jimeng";
  r.ModelID = m.ID;
  r.ModelName = std::string(utils::Utf8Prefix(m.Name, kIdColumn));
  r.Status = std::to_string(reply.Status);
  r.RequestJson = text;
  r.ResponseJson = text;
  r.Prompt = std::string(utils::Utf8Prefix(body.Prompt, kPromptColumn));
  r.ImageUrl = std::string(utils::Utf8Prefix(url, kUrlColumn));
  // The download uses the full address, while the stored one above may be cut to its column.
  r.ImagePath = SaveFirstImage(url, "AddText2ImageByJimengSubmit DownloadImage err :");
  dao::GetAiText2ImageDao().Insert(r);
  return r;
}

model::AiText2Image AddText2ImageByAliwxSubmit(std::uint64_t user_id, const std::string& session_id,
                                               const model::AiModel& m, const model::AiText2ImageSubmit& body,
                                               const response::AliWxSubmitImage& reply) {
  const std::string text = StoredJson(reply);
  model::AiText2Image r;
  r.SessionID = std::string(utils::Utf8Prefix(session_id, kIdColumn));
  r.RequestID = std::string(utils::Utf8Prefix(body.RequestId, kIdColumn));
  r.UserID = user_id;
  r.ModelEngine = "AliWx";
  r.ModelID = m.ID;
  r.ModelName = std::string(utils::Utf8Prefix(m.Name, kIdColumn));
  // At submission there is only a task, so the image columns stay unset until
  // UpdateText2ImageByAliwxQuery fills them.
  r.Status = std::string(utils::Utf8Prefix(reply.Output.TaskStatus, kStatusColumn));
  r.RequestJson = text;
  r.ResponseJson = text;
  r.Prompt = std::string(utils::Utf8Prefix(body.Input.Prompt, kPromptColumn));
  dao::GetAiText2ImageDao().Insert(r);
  return r;
}

model::AiText2Image UpdateText2ImageByAliwxQuery(model::AiText2Image record, const response::AliWxQuery& reply) {
  // ID 0 marks a record without a row, so there is nothing to update and no image is fetched.
  if (record.ID == 0) return record;
  std::string url;
  if (reply.Output.Results && !reply.Output.Results->empty()) url = reply.Output.Results->front().Url;
  const std::string path = SaveFirstImage(url, "UpdateText2ImageByAliwxQuery DownloadImage err :");
  auto images = dao::GetAiText2ImageDao();
  // The request_json column is left out: it holds the submission's reply, in which UserStartedTask
  // looks for the task's ID. A reply without results writes both image columns as empty texts.
  images.UpdateByMap(record.ID, {{"status", std::string(utils::Utf8Prefix(reply.Output.TaskStatus, kStatusColumn))},
                                 {"response_json", StoredJson(reply)},
                                 {"image_url", std::string(utils::Utf8Prefix(url, kUrlColumn))},
                                 {"image_path", path}});
  model::AiText2Image fresh;
  // An error value converts to true, so the negation means that the row was read back; otherwise
  // the caller gets the record it passed in, without the new values.
  if (!images.Get(record.ID, fresh)) return fresh;
  return record;
}

std::vector<model::AiText2Image> GetUserImages(std::uint64_t user_id) {
  std::vector<model::AiText2Image> rows;
  // A failed read gives an empty list, which callers cannot tell from a user without images.
  if (dao::GetAiText2ImageDao().GetsByUserId(user_id, rows)) rows.clear();
  return rows;
}

utils::Error DeleteText2Image(std::uint64_t id) { return dao::GetAiText2ImageDao().Delete(id); }

// AliWxQuery appends the ID to its path as it stands, so signs with a meaning in an address, such
// as "/", "?", "%" and ".", are refused along with empty and overlong IDs.
bool IsTaskIdForm(std::string_view task_id) {
  if (task_id.empty() || task_id.size() > kMaxTaskIdLength) return false;
  return std::all_of(task_id.begin(), task_id.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

// Searches all of the user's records, so the cost grows with their number. If they cannot be read,
// the list is empty and the answer is false.
bool UserStartedTask(std::uint64_t user_id, std::string_view task_id) {
  for (const model::AiText2Image& image : GetUserImages(user_id)) {
    if (image.ModelEngine != "AliWx") continue;
    // The record keeps the submission's reply, which names the task.
    json::error_code ec;
    // A record whose text is not a JSON object is skipped rather than ending the search; the error
    // code form of parse keeps it from throwing.
    json::value reply = json::parse(image.RequestJson, ec);
    if (ec || !reply.is_object()) continue;
    const json::value* output = reply.as_object().if_contains("output");
    const json::value* id = output && output->is_object() ? output->as_object().if_contains("task_id") : nullptr;
    if (id && id->is_string() && id->as_string() == task_id) return true;
  }
  return false;
}

utils::Error DownloadImage(const std::string& address, const std::string& folder, std::string& name) {
  // The name is set only after the file is written and flushed, so it stays empty on each error
  // return.
  name.clear();
  utils::HttpClient client;
  client.URL = address;
  const bool allow_private = AllowPrivateHosts();
  // The rule judges the socket address and not the host name in the text. The setting is read once
  // and captured by value.
  client.AllowAddress = [allow_private](const struct sockaddr* a) { return RuleHttpAddressAllowed(a, allow_private); };
  auto [response, err] = client.Request();
  if (err) return err;
  if (response.StatusCode != 200) {
    return utils::Error("download image: status code " + std::to_string(response.StatusCode));
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return utils::Error("create folder " + folder + ": " + ec.message());
  // A name of its own: nothing the service sends becomes part of the path,
  // and no earlier image is replaced.
  const std::string file = NewUuid() + ImageExtension(address, response);
  const std::string path = folder + "/" + file;
  // The "x" mode makes fopen fail when the file exists instead of emptying it.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(path.c_str(), "wbx"), &std::fclose);
  if (!out) return utils::Error("create file " + path + ": cannot create the file");
  // Written bytes may still sit in the stream's buffer, so the flush is checked as well; a full
  // disk may show only there.
  if (std::fwrite(response.Body.data(), 1, response.Body.size(), out.get()) != response.Body.size() ||
      std::fflush(out.get()) != 0) {
    return utils::Error("copy image into " + path + ": write failed");
  }
  utils::PrintLine("图片已成功下载到: " + path);
  name = file;
  return {};
}

// Sends the request on and hands back status and body as they came; any status counts as success.
// On an error, stage names the step that failed; on success it is not touched.
utils::Error ForwardImagine(const model::ImagineRequest& in, ProxyAnswer& out, std::string& stage) {
  out = {};
  // The environment takes precedence over the configuration, and a variable set to an empty text
  // counts as unset.
  std::string key = Env("MJ_API_KEY");
  if (key.empty()) key = GlobalConfig.Text2Image.MjApiKey;
  std::string base = GlobalConfig.Text2Image.MjBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Checked after the slashes are trimmed, so an address of nothing but "/" counts as not
  // configured too.
  if (base.empty()) {
    stage = "创建请求失败";
    return utils::Error("the address of the image proxy (text2image.mj_base_url) is not configured");
  }
  utils::HttpClient client;
  client.URL = base + "/fast/mj/submit/imagine";
  client.Method = "POST";
  client.Headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  client.Body = json::string(orm::json::Encode(in));
  auto [response, err] = client.Request();
  utils::PrintLine("Response :" + Summary(response));
  if (err) {
    stage = "请求API失败";
    return err;
  }
  utils::PrintLine("Response Body :" + response.Body);
  out.Status = response.StatusCode;
  out.Body = std::move(response.Body);
  return {};
}

}  // namespace morvane::service::ai
