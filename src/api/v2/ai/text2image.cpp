// Text2ImageApi and midjouneyApi.

#include "api/v2/ai/text2image.hpp"

#include <boost/json/parse.hpp>

#include <iostream>

#include "records/request/ai.hpp"
#include "service/ai/models.hpp"
#include "service/ai/text2image.hpp"

namespace morvane::api {
namespace {

namespace json = boost::json;
namespace ai = service::ai;

// The image model when it belongs to the provider of the route.
Result<model::AiModel> ImageModel(std::uint64_t provider_id) {
  model::AiModel m;
  if (utils::Error err = ai::GetText2ImageModel(m)) return Failed(err);
  if (m.Name.empty()) return Refusal(utils::Error::Text("model not found"));
  if (m.ProviderID != provider_id) {
    return Refusal(
        utils::Error::Text(provider_id == ai::kAliyunProviderId ? "Provider not Aliyun" : "Provider not Jimeng Ai"));
  }
  return m;
}

Answer JimengSubmit(web::Context& c) {
  auto bound = Bind<model::JimengText2ImageSubmit>(c, {From::kBody, OnBadInput::kParamError, false});
  if (!bound) return ParamError();
  const model::JimengText2ImageSubmit& in = *bound;
  auto m = ImageModel(ai::kJimengProviderId);
  if (!m) return m.answer();
  auto call = BeginCall(c, service::CallKind::kImage);
  if (!call) return call.answer();
  // The service draws the image before it answers: the wait holds no handler slot.
  return AnswerWhenDone(c, [&]() -> Answer {
    ai::JmText2ImageCaller caller{in, *m, UserId(c), "", ai::JimengClient(*m)};
    response::JimengSubmitImage reply;
    utils::Error err = caller.Submit(reply);
    // The record is kept whatever the service answered.
    model::AiText2Image record = ai::AddText2ImageByJimengSubmit(caller.UserId, caller.SessionId, *m, in, reply);
    if (err) return Failed(err);
    if (reply.Code != 10000) return Failed(utils::Error(std::to_string(reply.Code)));
    return OkWith(std::move(record));
  });
}

Answer AliWxSubmit(web::Context& c) {
  auto bound = Bind<model::AiText2ImageSubmit>(c, {From::kBody, OnBadInput::kParamError, false});
  if (!bound) return ParamError();
  model::AiText2ImageSubmit& in = *bound;
  auto m = ImageModel(ai::kAliyunProviderId);
  if (!m) return m.answer();
  auto call = BeginCall(c, service::CallKind::kImage);
  if (!call) return call.answer();
  // The task is asked about until it ends, for minutes: the polling holds
  // no handler slot.
  return AnswerWhenDone(c, [&]() -> Answer {
    ai::AliWxText2ImageCaller caller{*m, UserId(c), ""};
    response::AliWxSubmitImage submitted;
    if (utils::Error err = caller.Submit(in, submitted)) return Failed(err);
    model::AiText2Image record = ai::AddText2ImageByAliwxSubmit(caller.UserId, caller.SessionId, *m, in, submitted);
    const std::string& status = submitted.Output.TaskStatus;
    if (status == "PENDING" || status == "RUNNING") {
      response::AliWxQuery final_reply;
      if (utils::Error err = caller.QuerySubmit(submitted, final_reply)) return Failed(err);
      record = ai::UpdateText2ImageByAliwxQuery(record, final_reply);
    }
    return OkWith(std::move(record));
  });
}

Answer AliWxQuery(web::Context& c) {
  const std::string task_id(c.Param("task_id"));
  if (task_id.empty()) return ParamError();
  // The id becomes part of the service's address, asked with the
  // installation's key: only a task id, and only of a task the caller
  // started (another's is answered as a missing one).
  if (!ai::IsTaskIdForm(task_id)) return ParamError("task_id");
  if (!ai::UserStartedTask(UserId(c), task_id)) return NotFound();
  auto m = ImageModel(ai::kAliyunProviderId);
  if (!m) return m.answer();
  auto call = BeginCall(c, service::CallKind::kImage);
  if (!call) return call.answer();
  ai::AliWxText2ImageCaller caller{*m, UserId(c), ""};
  response::AliWxQuery reply;
  if (utils::Error err = caller.AliWxQuery(task_id, reply)) return Failed(err);
  return OkWith(std::move(reply));
}

Answer GetImages(web::Context& c) { return OkWith(ai::GetUserImages(UserId(c))); }

Answer DeleteImage(web::Context& c) {
  // Another user's image is answered as a missing one.
  auto record = Load<model::AiText2Image>(c, ParseId(c.Param("id")), ParamError());
  if (!record) return record.answer();
  if (utils::Error err = ai::DeleteText2Image(record->ID)) return Failed(err);
  return OkWith(std::move(*record));
}

// ---- the image-generation proxy: answers of its own, not the envelope

Answer ProxyError(web::Context& c, int status, const char* error, const std::string& details) {
  c.Json(status, orm::json::Serialize(json::object{{"error", error}, {"details", details}}));
  return Answer::Answered();
}

Answer Image(web::Context& c) {
  auto bound = Bind<model::ImagineRequest>(c, {From::kBody, OnBadInput::kParamError, false});
  if (!bound) {
    // The proxy's own form names the binding failure's text.
    const Answer refused = bound.answer();
    return ProxyError(c, 400, "无效的请求参数", refused.failure() ? refused.failure()->message() : "");
  }
  const model::ImagineRequest& in = *bound;
  auto call = BeginCall(c, service::CallKind::kImage);
  if (!call) return call.answer();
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
