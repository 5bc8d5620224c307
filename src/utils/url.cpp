/*
 * Builds the server's own addresses and the web addresses of stored files. The three public
 * look-ups go through StoredUrlWithCheck: StoredUrl parses the path and the configured domain and
 * builds the address, and then the matching file is looked for on disk. A path that has a scheme,
 * is empty or cannot be turned into an address comes back as it is, without a look at the disk.
 */
#include "utils/url.hpp"

#include <re2/re2.h>

#include <cctype>

#include "global/config.hpp"
#include "utils/files.hpp"
#include "utils/runtime.hpp"

namespace morvane::utils {
namespace {

std::string Scheme(const SiteAddress& site) { return site.enable_ssl ? "https" : "http"; }

struct UrlParts {
  bool ok = false;
  std::string scheme;
  std::string host;  // without the port
};

bool ValidEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // An escape needs two characters after the "%", so "%4" at the end of the text is refused
    // before they are read.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

// Reads a URL the way a standard URL parser does: control bytes, a leading
// ":" and broken "%" escapes do not parse.
UrlParts ParseUrl(std::string_view text) {
  UrlParts parts;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return parts;
  }
  std::string_view rest = text;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with a digit or a sign, so "2024/a.png" has none and rest stays the
      // whole text.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return parts;  // missing protocol scheme
      parts.scheme = std::string(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    break;
  }
  std::string_view before_fragment = rest.substr(0, rest.find('#'));
  // Only the part before "?" and "#" is checked: "a%zz" fails, while "a?x=%zz" passes.
  if (!ValidEscapes(before_fragment.substr(0, before_fragment.find('?')))) return parts;
  if (!parts.scheme.empty() && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The authority "me@host:8080" loses the text up to its last "@" here and its port below,
    // which leaves "host".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    // An address in brackets has colons of its own, so "[::1]:80" is cut at the brackets and gives
    // "::1".
    if (!authority.empty() && authority.front() == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return parts;
      parts.host = std::string(authority.substr(1, close - 1));
    } else {
      parts.host = std::string(authority.substr(0, authority.find(':')));
    }
  }
  parts.ok = true;
  return parts;
}

// Steps shared by the three address builders; folder is "attachment" or
// "document". The file check is left to the caller.
std::pair<bool, std::string> StoredUrl(std::string_view path, const SiteAddress& site, std::string_view folder,
                                       bool& absolute) {
  absolute = false;
  if (path.empty()) return {false, ""};
  UrlParts parsed = ParseUrl(path);
  if (!parsed.ok) return {false, std::string(path)};
  if (!parsed.scheme.empty()) {
    absolute = true;
    return {true, std::string(path)};
  }
  if (site.domain.empty()) return {false, std::string(path)};
  UrlParts domain = ParseUrl(site.domain);
  if (!domain.ok) return {false, std::string(path)};
  // A domain given as a URL adds only its host; a plain name is used as written. Domain "media",
  // port 8080 and path "a/b.png" give "media:8080/attachment/a/b.png" after the scheme.
  std::string host = !domain.scheme.empty() && !domain.host.empty() ? domain.host : site.domain;
  std::string rel(path);
  if (rel.front() != '/') rel.insert(0, "/");
  return {false, Scheme(site) + "://" + host + ":" + std::to_string(site.port) + "/" + std::string(folder) + rel};
}

std::string WithoutQuery(std::string_view path) {
  std::string rel(path.substr(0, path.find('?')));
  if (rel.empty() || rel.front() != '/') rel.insert(0, "/");
  return rel;
}

std::pair<bool, std::string> StoredUrlWithCheck(std::string_view path, const SiteAddress& site,
                                                std::string_view folder, const std::string& below) {
  bool absolute = false;
  auto [exists, url] = StoredUrl(path, site, folder, absolute);
  if (absolute || url.empty() || url == path) return {exists, url};
  // The query belongs to the address and not to the file name: "a.png?v=2" is looked up as
  // "/a.png". ProgramDir() and below are joined with no separator, so ProgramDir() has to end in
  // one.
  return {FileExist(ProgramDir() + below + WithoutQuery(path)), url};
}

}  // namespace

SiteAddress SiteFromConfig() {
  return {GlobalConfig.System.Domain, GlobalConfig.System.Port, GlobalConfig.SSL.EnableSSL};
}

std::string GetRootUrl(const SiteAddress& site) {
  std::string url = Scheme(site) + "://" + site.domain;
  if (site.port != 0) url += ":" + std::to_string(site.port);
  return url;
}

std::string GetBaseUrl(const SiteAddress& site) {
  return Scheme(site) + "://" + site.domain + ":" + std::to_string(site.port);
}

std::string FixHttpsUrl(std::string_view url) {
  while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
  static const re2::RE2 kKeep("^http|https://+$");
  if (re2::RE2::PartialMatch(re2::StringPiece(url.data(), url.size()), kKeep)) return std::string(url);
  return "https://" + std::string(url);
}

std::pair<bool, std::string> ConvertRelateUrl2Abs(std::string_view path, const SiteAddress& site) {
  return StoredUrlWithCheck(path, site, "attachment", "public/attachment");
}

std::pair<bool, std::string> GetAttachmentUrl(std::string_view path, const SiteAddress& site) {
  // The address is the same as from ConvertRelateUrl2Abs, but the file is looked for one folder
  // higher: "a.png" means "public/a.png" here and "public/attachment/a.png" there.
  return StoredUrlWithCheck(path, site, "attachment", "public");
}

std::pair<bool, std::string> GetDocumentUrl(std::string_view path, const SiteAddress& site) {
  return StoredUrlWithCheck(path, site, "document", "public");
}

}  // namespace morvane::utils
