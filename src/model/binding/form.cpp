/*
 * Looks up and merges form values, and reads multipart bodies from memory or from a temporary
 * file. Both ReadMultipart overloads pass their parser to ReadParts, which finds the boundary and
 * handles the output on failure.
 */
#include "model/binding/form.hpp"

namespace morvane::binding {

// The pointer refers into `values` and holds only while that entry is unchanged.
const std::string* FirstValue(const FormValues& values, std::string_view key) {
  auto it = values.find(key);
  return it == values.end() || it->second.empty() ? nullptr : &it->second.front();
}

// Order decides which value wins: appending a=2 to a=1 gives [1,2], and FirstValue then returns 1.
// The two arguments must be different objects, since a vector cannot insert its own range.
void AppendValues(FormValues& into, const FormValues& from) {
  for (const auto& [key, list] : from) {
    auto& target = into[key];
    target.insert(target.end(), list.begin(), list.end());
  }
}

namespace {

// Parses the body that `parse` reads with the boundary of the Content-Type.
template <class Parse>
bool ReadParts(std::string_view content_type, web::MultipartForm& out, std::string& error, const Parse& parse) {
  out = web::MultipartForm{};
  web::MediaType type = web::ParseMediaType(content_type);
  auto boundary = type.params.find("boundary");
  if (boundary == type.params.end()) {
    error = "multipart: no boundary";
    return false;
  }
  if (parse(boundary->second)) return true;
  // Drops parts read before the failure, so a failed call leaves an empty form.
  out = web::MultipartForm{};
  return false;
}

}  // namespace

bool ReadMultipart(const RequestView& request, std::string_view content_type, std::size_t max_memory,
                   web::MultipartForm& out, std::string& error) {
  const std::shared_ptr<const web::BodyFile> file = request.BodyInFile();
  if (!file) return ReadMultipart(request.Body(), content_type, max_memory, out, error);
  return ReadParts(content_type, out, error, [&](const std::string& boundary) {
    return web::ParseMultipart(file, boundary, out, error, max_memory);
  });
}

bool ReadMultipart(std::string_view body, std::string_view content_type, std::size_t max_memory,
                   web::MultipartForm& out, std::string& error) {
  return ReadParts(content_type, out, error, [&](const std::string& boundary) {
    return web::ParseMultipart(body, boundary, out, error, max_memory);
  });
}

}  // namespace morvane::binding
