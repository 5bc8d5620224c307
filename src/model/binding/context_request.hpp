#pragma once

// The web engine's request context as binding reads it.

#include "model/binding/request_view.hpp"
#include "web/context.hpp"

namespace morvane::binding {

class ContextRequest final : public RequestView {
 public:
  explicit ContextRequest(const web::Context& context) : context_(context) {}

  std::string_view Method() const override { return context_.Method(); }
  // The whole header: binding tells "application/json" from "application/json; charset=utf-8".
  std::string_view ContentType() const override { return context_.GetHeader("Content-Type"); }
  std::string_view Body() const override { return context_.Body(); }
  std::shared_ptr<const web::BodyFile> BodyInFile() const override { return context_.BodyInFile(); }
  std::string_view RawQuery() const override { return context_.RawQuery(); }
  std::optional<std::string_view> PathParam(std::string_view name) const override {
    for (const auto& [key, value] : context_.Params()) {
      if (key == name) return std::string_view(value);
    }
    return std::nullopt;
  }

 private:
  const web::Context& context_;
};

}  // namespace morvane::binding
