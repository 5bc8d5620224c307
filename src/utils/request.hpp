#pragma once

// The helpers' view of a request of the web engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/runtime.hpp"
#include "web/context_key.hpp"

namespace web {
class Context;
}

namespace morvane::utils {

// The values that the request chain's checks store for the steps after them.
// The signed-in user's id, stored by the token check; absent on public routes.
inline constexpr web::ContextKey<std::uint64_t> kUserId{"user_id"};
// The request language, stored by the language check.
inline constexpr web::ContextKey<std::string> kLanguage{"i18n-language"};

// The text values that the request's steps stored in its context, by their
// keys' names (kLanguage); other names give nothing.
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
