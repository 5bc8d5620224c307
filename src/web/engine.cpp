/*
 * Registers routes and runs requests through their steps. A group joins its prefix to a path, puts
 * the handler behind a copy of its chain and hands both to the engine, which gives the router the
 * position of the new route table entry. Serving turns that position back into a chain, or else
 * answers with a redirect or the unknown-path chain. Registration must be over before serving
 * starts, because a running request holds pointers into the route table.
 */
#include "web/engine.hpp"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "web/static_files.hpp"

namespace web {

namespace {
std::atomic<Mode> g_mode{Mode::Debug};

bool Contains(const Chain& chain, const Step& step) {
  for (const auto& s : chain) {
    if (s.SameAs(step)) return true;
  }
  return false;
}

void AppendUnique(Chain& chain, const Step& step) {
  if (!Contains(chain, step)) chain.push_back(step);
}

// The group's chain followed by a route's handler.
Chain WithHandler(const Chain& group_chain, const Step& handler, std::string_view path) {
  if (Contains(group_chain, handler)) {
    throw std::logic_error("the handler " + handler.name() + " of " + std::string(path) +
                           " is already a step of its chain");
  }
  Chain chain = group_chain;
  chain.push_back(handler);
  return chain;
}
}  // namespace

void SetMode(Mode mode) { g_mode.store(mode); }
Mode GetMode() { return g_mode.load(); }

// An empty relative path returns the prefix without an added trailing slash: "/api" and "" give
// "/api", while "api" and "users" give "/api/users".
std::string JoinPaths(std::string_view prefix, std::string_view relative) {
  std::string out(prefix);
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  if (relative.empty()) return out;
  bool prefix_slash = out.back() == '/';
  bool rel_slash = relative.front() == '/';
  if (prefix_slash && rel_slash) {
    relative.remove_prefix(1);
  } else if (!prefix_slash && !rel_slash) {
    out.push_back('/');
  }
  out.append(relative);
  return out;
}

RouterGroup& RouterGroup::Use(const Step& step) {
  AppendUnique(chain_, step);
  return *this;
}

// The sub-group owns its copy of the chain, so a later Use on the parent reaches neither it nor
// routes that are already registered.
RouterGroup RouterGroup::Group(std::string_view path) const {
  return RouterGroup(engine_, JoinPaths(prefix_, path), chain_);
}

void RouterGroup::Handle(std::string_view method, std::string_view path, const Step& handler) {
  std::string full = JoinPaths(prefix_, path);
  Chain chain = WithHandler(chain_, handler, full);
  engine_->AddRoute(std::string(method), std::move(full), std::move(chain));
}

void RouterGroup::Static(std::string_view prefix, std::string folder, FileTrust trust) {
  std::string base = JoinPaths(prefix_, prefix);
  // The folder and trust are captured by value, because the step outlives this call inside the
  // route table.
  Step handler("static " + folder, [folder, trust](Context& c) {
    ServeFolderFile(c, folder, std::string(c.Param("filepath")), trust);
  });
  std::string pattern = JoinPaths(base, "*filepath");
  for (const char* m : {"GET", "HEAD"}) engine_->AddRoute(m, pattern, WithHandler(chain_, handler, pattern));
}

void RouterGroup::StaticFile(std::string_view path, std::string file) {
  Step handler("static file " + file, [file](Context& c) { c.File(file); });
  Handle("GET", path, handler);
  Handle("HEAD", path, handler);
}

// The base class is built before the engine's own members, so its constructor may only store this
// pointer and not call through it.
Engine::Engine() : RouterGroup(this, "/", {}) {}

void Engine::NoRoute(const Step& handler) { no_route_ = handler; }

void Engine::AddFixedHeader(std::string name, std::string value) {
  fixed_headers_.emplace_back(std::move(name), std::move(value));
}

bool Engine::TrustsProxy(std::string_view peer) const {
  if (trusted_proxies_.empty()) return true;
  for (const auto& p : trusted_proxies_) {
    if (p == peer) return true;
  }
  return false;
}

void Engine::AddRoute(std::string method, std::string path, Chain chain) {
  // The index given to the router must equal the position that push_back fills at the end; Serve
  // uses it to look up the route.
  int index = static_cast<int>(routes_.size());
  router_.Add(method, path, index);
  Route r;
  r.info.method = std::move(method);
  r.info.path = std::move(path);
  r.info.handler = chain.empty() ? std::string() : chain.back().name();
  r.info.steps = chain.size();
  for (const auto& step : chain) r.info.chain.push_back(step.name());
  r.chain = std::move(chain);
  // The mode is read at each registration, so SetMode silences only the routes that are added
  // after it.
  if (GetMode() == Mode::Debug) {
    std::printf("[WEB-debug] %-7s %-40s --> %s (%zu handlers)\n", r.info.method.c_str(), r.info.path.c_str(),
                r.info.handler.c_str(), r.info.steps);
  }
  routes_.push_back(std::move(r));
}

std::vector<RouteInfo> Engine::Routes() const {
  std::vector<RouteInfo> out;
  out.reserve(routes_.size());
  for (const auto& r : routes_) out.push_back(r.info);
  return out;
}

void Engine::Serve(Context& c) const {
  Router::Match m = router_.Find(c.Method(), c.Path(), c.params_);
  if (m.route >= 0) {
    const Route& r = routes_[static_cast<size_t>(m.route)];
    c.full_path_ = &r.info.path;
    c.chain_ = &r.chain;
    c.index_ = -1;
    c.Next();
    return;
  }
  if (m.redirect_trailing_slash) {
    // The escaped path as sent, with its trailing slash added or removed.
    std::string location(c.RawPath());
    if (location.size() > 1 && location.back() == '/') {
      location.pop_back();
    } else {
      location.push_back('/');
    }
    if (!c.RawQuery().empty()) {
      location += "?";
      location += c.RawQuery();
    }
    // Status 307 makes the client repeat the same method and body, which 301 does not guarantee. A
    // GET of "/a/?x=1" is sent to "/a?x=1" with 301.
    c.Redirect(c.Method() == "GET" ? 301 : 307, location);
    return;
  }
  // Unknown path: the global chain, then the unknown-path handler.
  static const Step kDefault("404", [](Context&) {});
  // The chain is built per request from the global chain as it stands now, unlike a route's chain,
  // which was fixed at registration.
  Chain own = chain_;
  own.push_back(no_route_ ? no_route_ : kDefault);
  c.resp_.status = 404;
  c.chain_ = &own;
  c.index_ = -1;
  c.Next();
  // The default text is added only when the steps left the 404 untouched: nothing written, no body
  // and still a buffered response.
  if (!c.resp_.written && c.resp_.status == 404 && c.resp_.body.empty() &&
      c.resp_.kind == Response::Kind::Buffer) {
    c.String(404, "404 page not found");
  }
  // The local chain ends with this call, so the context must not keep pointing at it.
  c.chain_ = nullptr;
}

void Engine::ServeNoRoute(Context& c) const {
  // Starts a fresh 404 but keeps the headers and the compress flag that earlier steps of the route
  // set, so their effect carries over to this answer.
  c.resp_ = Response{.status = 404, .headers = c.resp_.headers, .compress = c.resp_.compress};
  if (no_route_) no_route_(c);
  if (!c.resp_.written && c.resp_.status == 404 && c.resp_.body.empty() &&
      c.resp_.kind == Response::Kind::Buffer) {
    c.String(404, "404 page not found");
  }
}

}  // namespace web
