#include "model/binding/form.hpp"

namespace morvane::binding {

const std::string* FirstValue(const FormValues& values, std::string_view key) {
  auto it = values.find(key);
  return it == values.end() || it->second.empty() ? nullptr : &it->second.front();
}

void AppendValues(FormValues& into, const FormValues& from) {
  for (const auto& [key, list] : from) {
    auto& target = into[key];
    target.insert(target.end(), list.begin(), list.end());
  }
}

bool ReadMultipart(std::string_view body, std::string_view content_type, std::size_t max_memory,
                   web::MultipartForm& out, std::string& error) {
  out = web::MultipartForm{};
  web::MediaType type = web::ParseMediaType(content_type);
  auto boundary = type.params.find("boundary");
  if (boundary == type.params.end()) {
    error = "multipart: no boundary";
    return false;
  }
  if (!web::ParseMultipart(body, boundary->second, out, error)) return false;
  std::size_t value_bytes = 0;
  for (const auto& [key, list] : out.values) {
    for (const std::string& v : list) value_bytes += v.size();
  }
  if (value_bytes > max_memory) {
    out = web::MultipartForm{};
    error = "multipart: message too large";
    return false;
  }
  return true;
}

}  // namespace morvane::binding
