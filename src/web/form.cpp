#include "web/form.hpp"

#include <cctype>

#include "web/query_pairs.hpp"

namespace web {

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

Values ParseQuery(std::string_view raw) {
  Values out;
  ForEachQueryPair(raw, [&](std::string_view raw_key, std::string_view raw_value) {
    auto key = PercentDecode(raw_key, true);
    auto value = PercentDecode(raw_value, true);
    if (key && value) out[*key].push_back(std::move(*value));
    return false;
  });
  return out;
}

MediaType ParseMediaType(std::string_view header) {
  constexpr auto npos = std::string_view::npos;
  MediaType mt;
  size_t semi = header.find(';');
  mt.type = Lower(Trim(header.substr(0, semi)));
  std::string_view rest = semi == npos ? std::string_view() : header.substr(semi + 1);
  while (!rest.empty()) {
    size_t eq = rest.find('=');
    size_t sc = rest.find(';');
    if (eq == npos || (sc != npos && sc < eq)) {  // a parameter without a value
      rest = sc == npos ? std::string_view() : rest.substr(sc + 1);
      continue;
    }
    std::string name = Lower(Trim(rest.substr(0, eq)));
    rest = rest.substr(eq + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value.push_back(rest[i]);
      }
      rest = i < rest.size() ? rest.substr(i + 1) : std::string_view();
      sc = rest.find(';');
    } else {
      sc = rest.find(';');
      value = std::string(Trim(rest.substr(0, sc)));
    }
    rest = sc == npos ? std::string_view() : rest.substr(sc + 1);
    if (!name.empty()) mt.params[name] = value;
  }
  return mt;
}

bool ParseMultipart(std::string_view body, std::string_view boundary, MultipartForm& out,
                    std::string& error) {
  if (boundary.empty() || boundary.size() > 200) {
    error = "multipart: bad boundary";
    return false;
  }
  const std::string delim = "--" + std::string(boundary);
  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) {
    error = "multipart: NextPart: EOF";
    return false;
  }
  pos += delim.size();
  const std::string next_delim = "\r\n" + delim;
  for (;;) {
    if (body.substr(pos, 2) == "--") return true;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") {
      // Blanks may follow a delimiter before its line end.
      while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
      if (body.substr(pos, 2) != "\r\n") {
        error = "multipart: malformed delimiter";
        return false;
      }
    }
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    Headers part_headers;
    if (body.substr(pos, 2) == "\r\n") {
      head_end = pos;  // a part without headers
    } else if (head_end == std::string_view::npos) {
      error = "multipart: malformed part header";
      return false;
    } else {
      std::string_view head = body.substr(pos, head_end - pos);
      while (!head.empty()) {
        size_t eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
          error = "multipart: malformed part header";
          return false;
        }
        part_headers.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      }
    }
    size_t data_start = head_end + (head_end == pos ? 2 : 4);
    size_t data_end = body.find(next_delim, data_start);
    if (data_end == std::string_view::npos) {
      error = "multipart: unexpected end of body";
      return false;
    }
    std::string_view data = body.substr(data_start, data_end - data_start);
    MediaType disposition = ParseMediaType(part_headers.Get("Content-Disposition"));
    auto name_it = disposition.params.find("name");
    if (disposition.type == "form-data" && name_it != disposition.params.end()) {
      auto file_it = disposition.params.find("filename");
      if (file_it != disposition.params.end()) {
        FormFile f;
        f.field = name_it->second;
        // Only the last element of a path is kept, so a file name never names a folder.
        std::string filename = file_it->second;
        size_t slash = filename.find_last_of("/\\");
        f.filename = slash == std::string::npos ? filename : filename.substr(slash + 1);
        f.content_type = std::string(part_headers.Get("Content-Type"));
        f.headers = part_headers;
        f.data = std::string(data);
        out.files[f.field].push_back(std::move(f));
      } else {
        out.values[name_it->second].emplace_back(data);
      }
    }
    pos = data_end + next_delim.size();
  }
}

}  // namespace web
