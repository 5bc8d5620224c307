/*
 * Reads text out of a web request for the helpers: values stored in its context and parameters of
 * its route.
 */
#include "utils/request.hpp"

#include "utils/convert.hpp"
#include "web/context.hpp"
#include "web/engine.hpp"

namespace morvane::utils {

std::optional<std::string> RequestValues::Text(std::string_view key) const {
  if (key == kLanguage.name()) {
    if (const std::string* text = context_.Get(kLanguage)) return *text;
  }
  return std::nullopt;
}

std::string GetParam(const web::Context& context, std::string_view name) {
  if (web::GetMode() == web::Mode::Release) return std::string(context.Param(name));
  std::vector<std::string> pattern = Split(context.FullPath(), "/");
  std::vector<std::string> path = Split(context.Path(), "/");
  // Pattern and path are split alike, so for /issue/:id and /issue/7 the part :id stands at the
  // same index as 7.
  const std::string wanted = ":" + std::string(name);
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == wanted && i < path.size()) return path[i];
  }
  return "";
}

}  // namespace morvane::utils
