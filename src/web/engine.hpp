#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/context.hpp"
#include "web/router.hpp"
#include "web/static_files.hpp"

namespace web {

// Process-wide mode of the engine: in debug mode every registered route is
// printed on standard output.
enum class Mode { Debug, Release };
void SetMode(Mode mode);
Mode GetMode();

struct RouteInfo {
  std::string method;
  std::string path;
  std::string handler;  // the handler step's name
  std::size_t steps = 0;  // length of the whole chain, handler included
  std::vector<std::string> chain;  // the names of the chain's steps in order, handler last
};

// Joins a group prefix and a relative path with exactly one "/".
std::string JoinPaths(std::string_view prefix, std::string_view relative);

// A path prefix with a chain of steps. A route registered on a group takes a copy
// of the group's chain at that moment, followed by its handler; a step that is
// already in the chain (see Step::SameAs) is not added again, and a handler that
// is already a step of the chain is refused with std::logic_error.
class RouterGroup {
 public:
  // Appends a step to this group's chain in place.
  RouterGroup& Use(const Step& step);
  // A sub-group: this prefix joined with `path`, starting with a copy of this chain.
  RouterGroup Group(std::string_view path) const;

  void Handle(std::string_view method, std::string_view path, const Step& handler);
  void GET(std::string_view path, const Step& h) { Handle("GET", path, h); }
  void POST(std::string_view path, const Step& h) { Handle("POST", path, h); }
  void PUT(std::string_view path, const Step& h) { Handle("PUT", path, h); }
  void PATCH(std::string_view path, const Step& h) { Handle("PATCH", path, h); }
  void DELETE_(std::string_view path, const Step& h) { Handle("DELETE", path, h); }
  void HEAD(std::string_view path, const Step& h) { Handle("HEAD", path, h); }

  // Serves the files of `folder` under `prefix` (GET and HEAD): content types,
  // ranges, conditional requests, index.html of folders, never a listing; a path
  // with a ".." segment is refused with 400, a missing file goes to the
  // unknown-path handler. Uploaded files are served as FileTrust says.
  void Static(std::string_view prefix, std::string folder, FileTrust trust = FileTrust::kOwn);
  // Serves one file under `path` (GET and HEAD).
  void StaticFile(std::string_view path, std::string file);

  const std::string& Prefix() const { return prefix_; }
  const Chain& Steps() const { return chain_; }

 protected:
  RouterGroup(class Engine* engine, std::string prefix, Chain chain)
      : engine_(engine), prefix_(std::move(prefix)), chain_(std::move(chain)) {}

  class Engine* engine_;
  std::string prefix_;
  Chain chain_;
};

// The engine: the root group (its chain is the global chain), the route table and
// the unknown-path handler.
class Engine : public RouterGroup {
 public:
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The handler of requests that match no route; it runs after the global chain.
  // Without one, unknown paths get 404 "404 page not found".
  void NoRoute(const Step& handler);
  // A header that every answer carries (for example "X-Frame-Options" over TLS).
  void AddFixedHeader(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& FixedHeaders() const { return fixed_headers_; }
  // Forwarding headers are read for ClientIP only when the peer is one of these
  // addresses; an empty list (the default) trusts every peer.
  void SetTrustedProxies(std::vector<std::string> addresses) { trusted_proxies_ = std::move(addresses); }
  bool TrustsProxy(std::string_view peer) const;

  // Runs the request through its route's chain (or the redirect or unknown-path
  // answer). The route table must not change while requests are served.
  void Serve(Context& c) const;
  // Runs the unknown-path handler for a request that a route handed over (a
  // static folder that has no such file).
  void ServeNoRoute(Context& c) const;

  std::vector<RouteInfo> Routes() const;

 private:
  friend class RouterGroup;
  void AddRoute(std::string method, std::string path, Chain chain);

  struct Route {
    RouteInfo info;
    Chain chain;
  };
  Router router_;
  std::vector<Route> routes_;
  Step no_route_;
  std::vector<std::pair<std::string, std::string>> fixed_headers_;
  std::vector<std::string> trusted_proxies_;
};

}  // namespace web
