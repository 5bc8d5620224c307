#pragma once

// What binding reads of an HTTP request. The web engine's request context
// implements this in one adapter, so that binding never sees the engine's types;
// `StaticRequest` serves requests built in code (tests, replays, rule actions).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace web {
class BodyFile;
}

namespace morvane::binding {

class RequestView {
 public:
  virtual ~RequestView() = default;
  // "GET", "POST", ... in upper case.
  virtual std::string_view Method() const = 0;
  // The Content-Type header as sent (parameters included), empty when absent.
  virtual std::string_view ContentType() const = 0;
  virtual std::string_view Body() const = 0;
  // The temporary file of a body that the server did not keep in memory; null
  // when Body() holds it. Multipart bodies are read from it.
  virtual std::shared_ptr<const web::BodyFile> BodyInFile() const { return nullptr; }
  // The query string after '?', still percent-encoded; empty when there is none.
  virtual std::string_view RawQuery() const = 0;
  // A path parameter of the matched route; nullopt when the route has none of that name.
  virtual std::optional<std::string_view> PathParam(std::string_view name) const = 0;
};

struct StaticRequest final : RequestView {
  std::string method = "GET";
  std::string content_type;
  std::string body;
  std::string raw_query;
  std::map<std::string, std::string, std::less<>> params;

  std::string_view Method() const override { return method; }
  std::string_view ContentType() const override { return content_type; }
  std::string_view Body() const override { return body; }
  std::string_view RawQuery() const override { return raw_query; }
  std::optional<std::string_view> PathParam(std::string_view name) const override {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    return std::string_view(it->second);
  }
};

}  // namespace morvane::binding
