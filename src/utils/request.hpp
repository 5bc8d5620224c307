#pragma once

// The helpers' view of a request of the web engine.

#include <optional>
#include <string>
#include <string_view>

#include "utils/runtime.hpp"

namespace web {
class Context;
}

namespace morvane::utils {

// The text values that the request's steps stored in its context.
class RequestValues : public ContextValues {
 public:
  explicit RequestValues(const web::Context& context) : context_(context) {}
  std::optional<std::string> Text(std::string_view key) const override;

 private:
  const web::Context& context_;
};

// The value of the route's path parameter, "" when the route has none. Outside
// release mode it is read by position from the route's pattern and the path.
std::string GetParam(const web::Context& context, std::string_view name);

}  // namespace morvane::utils
