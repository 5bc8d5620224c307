#include "model/binding/form.hpp"

#include <cctype>

namespace morvane::binding {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads one parameter (name="value" or name=value) of a header such as
// Content-Disposition; `present` tells an absent parameter from an empty one.
std::string HeaderParam(std::string_view header, std::string_view name, bool* present = nullptr) {
  if (present) *present = false;
  // Split on ';' outside quotes; the first item is the value itself.
  std::vector<std::string> items(1);
  bool quoted = false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    char c = header[i];
    if (quoted && c == '\\' && i + 1 < header.size()) {
      items.back() += header[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      items.emplace_back();
      continue;
    }
    items.back() += c;
  }
  const std::string wanted = LowerAscii(name);
  for (std::size_t i = 1; i < items.size(); ++i) {
    std::string_view item = TrimSpace(items[i]);
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || LowerAscii(TrimSpace(item.substr(0, eq))) != wanted) continue;
    std::string_view value = TrimSpace(item.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (present) *present = true;
    return std::string(value);
  }
  return "";
}

}  // namespace

const std::vector<std::string>* FormValues::Find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

const std::string* FormValues::First(std::string_view key) const {
  const auto* values = Find(key);
  return values && !values->empty() ? &values->front() : nullptr;
}

void FormValues::Add(std::string key, std::string value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v.push_back(std::move(value));
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
}

void FormValues::Merge(const FormValues& other) {
  for (const auto& [k, values] : other.entries_) {
    for (const auto& v : values) Add(k, v);
  }
}

FormValues ParseUrlEncoded(std::string_view text) {
  FormValues out;
  std::string key, value;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!Unescape(raw_key, key) || !Unescape(raw_value, value)) continue;
    out.Add(key, value);
  }
  return out;
}

std::string_view MediaType(std::string_view content_type) {
  std::size_t end = content_type.find_first_of("; ");
  return TrimSpace(content_type.substr(0, end));
}

std::string ContentTypeParam(std::string_view content_type, std::string_view name) {
  return HeaderParam(content_type, name);
}

bool ParseMultipart(std::string_view body, std::string_view boundary, std::size_t max_memory, MultipartForm& out,
                    std::string& error) {
  out = MultipartForm{};
  if (boundary.empty()) {
    error = "no multipart boundary";
    return false;
  }
  const std::string delimiter = "--" + std::string(boundary);
  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) {
    error = "multipart: NextPart: EOF";
    return false;
  }
  std::size_t value_bytes = 0;
  pos += delimiter.size();
  while (true) {
    if (body.substr(pos, 2) == "--") return true;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") {
      error = "multipart: malformed part delimiter";
      return false;
    }
    pos += 2;
    std::size_t header_end = body.find("\r\n\r\n", pos);
    // A part without headers starts with the blank line at once.
    std::string_view headers;
    std::size_t content_start;
    if (body.substr(pos, 2) == "\r\n") {
      content_start = pos + 2;
    } else if (header_end == std::string_view::npos) {
      error = "multipart: malformed part headers";
      return false;
    } else {
      headers = body.substr(pos, header_end - pos);
      content_start = header_end + 4;
    }
    std::size_t content_end = body.find("\r\n" + delimiter, content_start);
    if (content_end == std::string_view::npos) {
      error = "multipart: unexpected end of body";
      return false;
    }
    std::string_view content = body.substr(content_start, content_end - content_start);

    std::string disposition, part_type;
    while (!headers.empty()) {
      std::size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = LowerAscii(TrimSpace(line.substr(0, colon)));
      std::string_view value = TrimSpace(line.substr(colon + 1));
      if (name == "content-disposition") disposition = value;
      if (name == "content-type") part_type = value;
    }
    bool has_filename = false;
    std::string field = HeaderParam(disposition, "name");
    std::string filename = HeaderParam(disposition, "filename", &has_filename);
    if (!field.empty()) {
      if (has_filename) {
        out.files.push_back(UploadedFile{field, filename, part_type, std::string(content)});
      } else {
        value_bytes += content.size();
        if (value_bytes > max_memory) {
          error = "multipart: message too large";
          return false;
        }
        out.values.Add(field, std::string(content));
      }
    }
    pos = content_end + 2 + delimiter.size();
  }
}

}  // namespace morvane::binding
