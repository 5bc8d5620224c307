// Text2ImageApi and midjouneyApi.

#include "api/v2/ai/text2image.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <iostream>

#include "dao/ai_dao.hpp"
#include "orm/json.hpp"
#include "records/request/ai.hpp"
#include "service/ai/models.hpp"
#include "service/ai/text2image.hpp"

namespace morvane::api {
namespace {

namespace json = boost::json;
namespace ai = service::ai;

utils::Error ServerError(const std::string& text) { return utils::Error::Key("ServerError").Detail(text); }

// The image model when it belongs to the provider of the route.
Result<model::AiModel> ImageModel(std::uint64_t provider_id) {
  model::AiModel m;
  if (utils::Error err = ai::GetText2ImageModel(m)) return ServerError(err.message());
  if (m.Name.empty()) return utils::Error::Text("model not found");
  if (m.ProviderID != provider_id) {
    return utils::Error::Text(provider_id == ai::kAliyunProviderId ? "Provider not Aliyun" : "Provider not Jimeng Ai");
  }
  return m;
}

json::value Record(const model::AiText2Image& r) { return orm::json::Put(r); }

Answer JimengSubmit(web::Context& c) {
  model::JimengText2ImageSubmit in;
  if (!ShouldBind(c, in).empty()) return ParamError();
  auto m = ImageModel(ai::kJimengProviderId);
  if (!m) return m.answer();
  ai::JmText2ImageCaller caller{in, *m, UserId(c), "", ai::JimengClient(*m)};
  response::JimengSubmitImage reply;
  utils::Error err = caller.Submit(reply);
  // The record is kept whatever the service answered.
  model::AiText2Image record = ai::AddText2ImageByJimengSubmit(caller.UserId, caller.SessionId, *m, in, reply);
  if (err) return ServerError(err.message());
  if (reply.Code != 10000) return ServerError(std::to_string(reply.Code));
  return response::OkWithData(Record(record), Lang(c));
}

Answer AliWxSubmit(web::Context& c) {
  model::AiText2ImageSubmit in;
  if (!ShouldBind(c, in).empty()) return ParamError();
  auto m = ImageModel(ai::kAliyunProviderId);
  if (!m) return m.answer();
  ai::AliWxText2ImageCaller caller{*m, UserId(c), ""};
  response::AliWxSubmitImage submitted;
  if (utils::Error err = caller.Submit(in, submitted)) return ServerError(err.message());
  model::AiText2Image record = ai::AddText2ImageByAliwxSubmit(caller.UserId, caller.SessionId, *m, in, submitted);
  const std::string& status = submitted.Output.TaskStatus;
  if (status == "PENDING" || status == "RUNNING") {
    response::AliWxQuery final_reply;
    if (utils::Error err = caller.QuerySubmit(submitted, final_reply)) return ServerError(err.message());
    record = ai::UpdateText2ImageByAliwxQuery(record, final_reply);
  }
  return response::OkWithData(Record(record), Lang(c));
}

Answer AliWxQuery(web::Context& c) {
  const std::string task_id(c.Param("task_id"));
  if (task_id.empty()) return ParamError();
  auto m = ImageModel(ai::kAliyunProviderId);
  if (!m) return m.answer();
  ai::AliWxText2ImageCaller caller{*m, UserId(c), ""};
  response::AliWxQuery reply;
  if (utils::Error err = caller.AliWxQuery(task_id, reply)) return ServerError(err.message());
  return OkWith(reply, c);
}

Answer GetImages(web::Context& c) {
  std::vector<model::AiText2Image> rows;
  dao::GetAiText2ImageDao().GetsByUserId(UserId(c), rows);
  json::array out;
  for (const auto& r : rows) out.push_back(Record(r));
  return response::OkWithData(std::move(out), Lang(c));
}

Answer DeleteImage(web::Context& c) {
  const std::string_view text = c.Param("id");
  std::uint64_t id = 0;
  if (auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
      ec != std::errc() || p != text.data() + text.size()) {
    id = 0;
  }
  auto images = dao::GetAiText2ImageDao();
  model::AiText2Image record;
  if (images.Get(id, record)) return ParamError();
  if (record.UserID != UserId(c)) return utils::Error::Key("NotCurrentUserData");
  if (orm::Error err = images.Delete(record.ID)) return ServerError(err.message());
  return response::OkWithData(Record(record), Lang(c));
}

// ---- the image-generation proxy: answers of its own, not the envelope

Answer ProxyError(web::Context& c, int status, const char* error, const std::string& details) {
  c.Json(status, orm::json::Serialize(json::object{{"error", error}, {"details", details}}));
  return Answer::Answered();
}

Answer Image(web::Context& c) {
  model::ImagineRequest in;
  if (std::string err = ShouldBind(c, in); !err.empty()) return ProxyError(c, 400, "无效的请求参数", err);
  std::cout << "Request :" << orm::json::Encode(in) << std::endl;
  ai::ProxyAnswer answer;
  std::string stage;
  if (utils::Error err = ai::ForwardImagine(in, answer, stage)) return ProxyError(c, 500, stage.c_str(), err.message());
  const int status = static_cast<int>(answer.Status);
  json::error_code ec;
  json::value parsed = json::parse(answer.Body, ec);
  if (!ec) {
    c.Json(status, orm::json::Serialize(parsed));
  } else {
    c.Data(status, "application/json", std::move(answer.Body));
  }
  return Answer::Answered();
}

}  // namespace

std::vector<NamedHandler> AiImageHandlers() {
  return {{"Text2ImageApi.AliWxSubmit", AliWxSubmit}, {"Text2ImageApi.AliWxQuery", AliWxQuery},
          {"Text2ImageApi.JimengSubmit", JimengSubmit}, {"Text2ImageApi.GetImages", GetImages},
          {"Text2ImageApi.DeleteImage", DeleteImage},   {"midjouneyApi.Image", Image}};
}

}  // namespace morvane::api
