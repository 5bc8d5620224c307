/*
 * Sends one HTTP request through a fresh libcurl handle and collects status, headers and body.
 * Request first sets limits and filters, then picks one source for the body, builds the header
 * list and runs the transfer. While it runs, curl calls back into the helpers above it, which
 * reach the response, the sink and the address filter through raw pointers to Request's locals and
 * members. Those objects must therefore stay in place until the transfer ends. Failures pass
 * through one helper that logs them with masked addresses.
 */
#include "utils/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "global/config.hpp"
#include "orm/json.hpp"
#include "utils/convert.hpp"
#include "utils/mask.hpp"
#include "utils/runtime.hpp"

namespace morvane::utils {
namespace {

// curl_global_init must be done before handles are used and is not thread-safe in older libcurl,
// so call_once lets one thread do it while others wait.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the body goes: the response's Body, or the sink while the answer's
// status is 2xx.
struct BodyTarget {
  CURL* curl = nullptr;
  std::string* body = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
};

// curl takes a return value other than the number of bytes offered as a failure and ends the
// transfer; that is how a false from the sink stops it.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<BodyTarget*>(user);
  if (target->sink != nullptr && *target->sink) {
    // The status line arrives before the body, so the code is already known when the first piece
    // comes.
    long status = 0;
    curl_easy_getinfo(target->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return (*target->sink)(std::string_view(data, size * count)) ? size * count : 0;
  }
  target->body->append(data, size * count);
  return size * count;
}

// curl hands over one header line per call. Repeated names stay separate entries in order of
// arrival, and the blank line that ends the headers has no colon and is dropped.
size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    response->Headers.clear();  // a new answer after a redirect or a 100
  } else if (size_t colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    // A value of blanks alone gives npos here, which erases it entirely.
    value.erase(0, value.find_first_not_of(" \t"));
    response->Headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

// An empty or unknown method falls through to GET, so later code compares only against upper-case
// names.
std::string MethodOf(std::string method) {
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const char* known : {"HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    if (method == known) return method;
  }
  return "GET";
}

// Fields come out in the key order of the map. The field "a b" with the value "1&2" becomes
// "a%20b=1%262".
std::string FormEncode(CURL* curl, const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    char* k = curl_easy_escape(curl, key.data(), static_cast<int>(key.size()));
    char* v = curl_easy_escape(curl, value.data(), static_cast<int>(value.size()));
    if (!out.empty()) out += '&';
    // curl_easy_escape returns null on failure; the piece is then left empty, and curl_free
    // accepts null.
    out += std::string(k ? k : "") + "=" + (v ? v : "");
    curl_free(k);
    curl_free(v);
  }
  return out;
}

// Opens a connection's socket only when the request's filter allows its address.
struct AddressFilter {
  // Points at the client's own function, which must outlive the transfer.
  const std::function<bool(const ::sockaddr*)>* allow;
  bool refused = false;
};

// Runs for each connection attempt with the address already resolved, so the check covers the
// address really connected to, not the host name.
curl_socket_t OpenFiltered(void* user, curlsocktype, struct curl_sockaddr* address) {
  auto* filter = static_cast<AddressFilter*>(user);
  if (!(*filter->allow)(&address->addr)) {
    // curl reports a refused socket as an ordinary connection failure; this flag lets Request name
    // the true cause.
    filter->refused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// Logs a request that failed without a usable answer and gives its error.
// The address is masked: a signed address carries its credential in the query.
Error Failed(const std::string& url, long status, const std::string& text, std::source_location l = std::source_location::current()) {
  const std::string shown = MaskUrl(url);
  // The status is 0 when no answer arrived or the request was never sent, so this line is logged
  // then too.
  if (status != 200) {
    Log(LogLevel::Error, "utils.HttpClient Request" + shown + " StatusCode not 200 :  " + std::to_string(status), {}, l);
  }
  Log(LogLevel::Error, "utils.HttpClient Request" + shown + " err :  " + MaskUrl(text), {}, l);
  return Error(text);
}

}  // namespace

std::pair<HttpResponse, Error> HttpClient::Request() const {
  GlobalInit();
  HttpResponse response;
  // The handle is released on each return path. The upload file and the form are declared later
  // and so are destroyed before it.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return {response, Error("curl_easy_init failed")};
  CURL* h = curl.get();
  // curl writes here during the transfer. It starts empty so that the end of the function can tell
  // whether curl left a detailed message.
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // Keeps curl from using signals for timeouts, which would be unsafe in a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Web addresses only, as a browser would fetch them, also after redirects.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (!ProxyURL.empty()) curl_easy_setopt(h, CURLOPT_PROXY, ProxyURL.c_str());
  AddressFilter filter{&AllowAddress};
  if (AllowAddress) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenFiltered);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &filter);
  }
  // A service that never answers holds the calling thread no longer than the
  // configured limits (or the request's own shorter one).
  long total_ms = OutsideTimeoutMs();
  // The shorter limit wins: with 30000 ms configured, a TimeOut of 5 gives 5000 ms and one of 60
  // stays at 30000 ms.
  if (TimeOut != 0) total_ms = static_cast<long>(std::min<uint64_t>(static_cast<uint64_t>(total_ms), TimeOut * 1000));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(OutsideConnectTimeoutMs(), total_ms));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
  if (!Username.empty() && !Password.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, Username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, Password.c_str());
  }

  const std::string method = MethodOf(Method);
  std::string url = URL;
  std::string body;
  bool has_body = false;
  bool form = false;
  // Body takes precedence over PostParams, then comes BodyFile, then Multipart. A JSON null counts
  // as no body, while an empty string is a body of zero length.
  if (!Body.is_null()) {
    body = Body.is_string() ? std::string(Body.get_string()) : orm::json::Serialize(Body);
    has_body = true;
  } else if (!PostParams.empty()) {
    std::string encoded = FormEncode(h, PostParams);
    if (method == "GET" || method == "HEAD") {
      // GET and HEAD carry the fields in the query: "/x" becomes "/x?a=1" and "/x?b=2" becomes
      // "/x?b=2&a=1".
      url += (url.find('?') == std::string::npos ? "?" : "&") + encoded;
    } else {
      body = std::move(encoded);
      has_body = true;
      form = true;
    }
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (method == "HEAD") {
    // Without this curl would wait for a body that an answer to HEAD does not have.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (has_body) {
    // The explicit length lets the body contain zero bytes, which would otherwise end it early.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // curl keeps this pointer without copying the text, so body must not change or go out of scope
    // before the transfer is over.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  }
  // Both holders are declared outside the branches so that the file and the form live until the
  // transfer has finished.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> upload(nullptr, &std::fclose);
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
  if (!has_body && !BodyFile.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(BodyFile, ec);
    upload.reset(std::fopen(BodyFile.c_str(), "rb"));
    // A missing size and a failed open are treated alike, before anything is sent.
    if (ec || !upload) return {response, Failed(URL, 0, "open " + BodyFile + ": cannot read the file")};
    // The file is read by curl's default reader while the request is sent.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READDATA, upload.get());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  } else if (!has_body && !Multipart.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& part : Multipart) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      if (part.file.empty()) {
        curl_mime_data(p, part.value.data(), part.value.size());
      } else if (curl_mime_filedata(p, part.file.c_str()) != CURLE_OK) {
        return {response, Failed(URL, 0, "open " + part.file + ": cannot read the file")};
      } else if (!part.filename.empty()) {
        // Replaces the name curl derives from the path, so the receiver sees the given file name
        // instead of the local one.
        curl_mime_filename(p, part.filename.c_str());
      }
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  }

  curl_slist* headers = nullptr;
  bool has_content_type = false;
  for (const auto& [name, value] : Headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Header names are case-insensitive, so "content-type" from the caller also suppresses the
    // default form type below.
    if (lower == "content-type") has_content_type = true;
    // A line break would start a header of its own: such a request is not sent.
    if (name.empty() || name.find_first_of("\r\n: \t") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      // The list is a plain pointer without an owner, so this early return has to free it.
      curl_slist_free_all(headers);
      return {response, Failed(URL, 0, "invalid header field: " + name)};
    }
    // curl_slist_append copies the text, so the temporary string may go away.
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  if (form && !has_content_type) headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  // The sink is passed even when unset; WriteBody tests it and falls back to the response's Body.
  BodyTarget body_target{h, &response.Body, &BodySink};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_target);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);

  CURLcode rc = curl_easy_perform(h);
  // curl reads the list during the transfer, so it can be freed only now.
  curl_slist_free_all(headers);
  // Read on failure too: a transfer broken off midway still returns its status, headers and the
  // body received so far.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.StatusCode);
  if (rc == CURLE_OK) return {response, {}};

  // Looked at only after a failure, because curl may have been refused one address of a host and
  // then succeeded with another.
  if (filter.refused) return {response, Failed(URL, response.StatusCode, "address refused")};
  // The buffer usually holds more detail than the general text for the code, which serves when it
  // is empty.
  return {response, Failed(URL, response.StatusCode, error_text[0] != '\0' ? error_text : curl_easy_strerror(rc))};
}

}  // namespace morvane::utils
