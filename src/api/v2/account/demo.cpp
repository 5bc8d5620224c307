// protocolApi and restfulApi: example answers of each shape "data" can take,
// and echoes of what a request of each method carries, for client developers
// trying the conventions without signing in. They answer only in the "dev" and
// "test" environments; elsewhere every one refuses with "failed".

#include "api/v2/account/demo.hpp"

#include <boost/json/parse.hpp>

#include <string>

#include "global/logger.hpp"
#include "service/files/echo_upload.hpp"

namespace morvane::api {
namespace {

constexpr const char* kDone = "操作成功";

Answer Failed(boost::json::value data = boost::json::object()) {
  return response::Result(500, std::move(data), "failed");
}

// The handler, when the environment opens the demonstration routes.
template <Answer (*Fn)(web::Context&)>
Answer Demo(web::Context& c) {
  if (!service::DemoRoutesOpen()) return Failed();
  return Fn(c);
}

Answer Response(web::Context& c) {
  const std::string type = c.Query("type").value_or("");
  if (type.empty()) return Ok();
  auto done = [](boost::json::value data) -> Answer { return response::Result(200, std::move(data), kDone); };
  if (type == "成功" || type == "成功带空对象") return done(boost::json::object());
  if (type == "成功带空数据") return done(nullptr);
  if (type == "成功带空数组") return done(boost::json::array());
  if (type == "成功带字符串") return done("成功带字符串");
  if (type == "成功带布尔") return done(true);
  if (type == "成功带整数") return done(122);
  if (type == "成功带浮点数") return done(999.99);
  if (type == "成功带对象") return done(boost::json::object{{"var", "test var"}, {"var222", "test var "}});
  if (type == "成功带数组") return done(boost::json::array{"test"});
  // Any other example is no envelope at all.
  c.String(200, "");
  return Answer::Answered();
}

Answer EchoQuery(web::Context& c) {
  boost::json::object data;
  for (const char* key : {"param1", "param2", "param3", "param4"}) data[key] = c.Query(key).value_or("");
  return response::Result(200, std::move(data), kDone);
}

// The query's "param1" and "param2" with the posted form fields "param3" and "param4".
Answer EchoForm(web::Context& c) {
  boost::json::object data;
  for (const char* key : {"param1", "param2"}) data[key] = c.Query(key).value_or("");
  for (const char* key : {"param3", "param4"}) data[key] = c.PostForm(key).value_or("");
  return PlainOk(std::move(data));
}

// A JSON object of texts; up to the first value that is no text on failure.
Answer EchoRaw(web::Context& c) {
  boost::json::object data;
  boost::system::error_code ec;
  boost::json::value body = boost::json::parse(c.Body(), ec);
  if (ec || !body.is_object()) return Failed(std::move(data));
  for (const auto& item : body.as_object()) {
    if (!item.value().is_string()) return Failed(std::move(data));
    data[item.key()] = item.value();
  }
  return PlainOk(std::move(data));
}

Answer Upload(web::Context& c) {
  const web::FormFile* logo = c.FormFileOf("logo");
  if (logo == nullptr) {
    const std::string& reason = c.FormError();
    return Failed(boost::json::value(reason.empty() ? "http: no such file" : reason));
  }
  if (auto logger = GlobalLogger) logger->Info("upload file: " + logo->filename);
  std::string name;
  if (utils::Error err = service::SaveEchoUpload(logo->data, name)) return Failed(boost::json::value(err.message()));
  boost::json::object data{{"name", logo->filename},
                           {"size", static_cast<std::int64_t>(logo->data.size())},
                           {"dst", name}};
  return PlainOk(std::move(data));
}

}  // namespace

std::vector<NamedHandler> DemoHandlers() {
  return {
      {"protocolApi.Response", Demo<Response>},
      {"restfulApi.Get", Demo<EchoQuery>},
      {"restfulApi.Post", Demo<EchoForm>},
      {"restfulApi.PostByWwwFormUrlencoded", Demo<EchoForm>},
      {"restfulApi.Patch", Demo<EchoForm>},
      {"restfulApi.Put", Demo<EchoForm>},
      {"restfulApi.Delete", Demo<EchoForm>},
      {"restfulApi.PostByRaw", Demo<EchoRaw>},
      {"restfulApi.Upload", Demo<Upload>},
  };
}

}  // namespace morvane::api
