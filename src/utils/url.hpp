#pragma once

// Absolute addresses of the server and of stored attachments and documents.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace morvane::utils {

// The configuration that addresses are built from: `system.domain` (a host
// name or a URL), `system.port` and `ssl.enable_ssl`.
struct SiteAddress {
  std::string domain;
  int64_t port = 0;
  bool enable_ssl = false;
};

// The address settings of GlobalConfig.
SiteAddress SiteFromConfig();

// scheme://domain, followed by ":port" when the port is not 0.
std::string GetRootUrl(const SiteAddress& site);
// scheme://domain:port, the port always written.
std::string GetBaseUrl(const SiteAddress& site);

// Leading whitespace removed; a text that begins with "http" (or ends with
// "https:/" and slashes) unchanged; anything else gets "https://" in front.
std::string FixHttpsUrl(std::string_view url);

// (exists, url) of a stored path: a path with a scheme is already absolute;
// otherwise scheme://host:port/attachment/path (or /document/path).
// ConvertRelateUrl2Abs also tells whether the file lies below the program
// folder's "public/attachment"; the other two look below "public".
std::pair<bool, std::string> ConvertRelateUrl2Abs(std::string_view path, const SiteAddress& site);
std::pair<bool, std::string> GetAttachmentUrl(std::string_view path, const SiteAddress& site);
std::pair<bool, std::string> GetDocumentUrl(std::string_view path, const SiteAddress& site);

// The same with the server's own configuration.
inline std::string GetRootUrl() { return GetRootUrl(SiteFromConfig()); }
inline std::string GetBaseUrl() { return GetBaseUrl(SiteFromConfig()); }
inline std::pair<bool, std::string> ConvertRelateUrl2Abs(std::string_view path) {
  return ConvertRelateUrl2Abs(path, SiteFromConfig());
}
inline std::pair<bool, std::string> GetAttachmentUrl(std::string_view path) {
  return GetAttachmentUrl(path, SiteFromConfig());
}
inline std::pair<bool, std::string> GetDocumentUrl(std::string_view path) {
  return GetDocumentUrl(path, SiteFromConfig());
}

}  // namespace morvane::utils
