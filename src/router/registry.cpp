#include <map>
#include <mutex>

#include "model/response/envelope.hpp"
#include "router/router.hpp"

namespace morvane::router {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, RegisterFunc, std::less<>> functions;
  std::map<std::string, std::function<api::Answer(web::Context&)>, std::less<>> handlers;
};

Registry& Reg() {
  static Registry r;
  return r;
}

}  // namespace

void SetRouterFunction(const std::string& name, RegisterFunc func) {
  std::lock_guard lock(Reg().mu);
  Reg().functions[name] = std::move(func);
}

void ClearRouterFunctions() {
  std::lock_guard lock(Reg().mu);
  Reg().functions.clear();
}

RegisterFunc RouterFunction(std::string_view name) {
  std::lock_guard lock(Reg().mu);
  auto it = Reg().functions.find(name);
  return it == Reg().functions.end() ? RegisterFunc() : it->second;
}

void BindHandler(const std::string& id, std::function<api::Answer(web::Context&)> handler) {
  std::lock_guard lock(Reg().mu);
  Reg().handlers[id] = std::move(handler);
}

void ClearHandlers() {
  std::lock_guard lock(Reg().mu);
  Reg().handlers.clear();
}

web::Step HandlerById(const std::string& id) {
  std::function<api::Answer(web::Context&)> bound;
  {
    std::lock_guard lock(Reg().mu);
    auto it = Reg().handlers.find(id);
    if (it != Reg().handlers.end()) bound = it->second;
  }
  if (bound) return api::Handler(id, std::move(bound));
  return web::Step(id, [](web::Context& c) {
    response::Envelope e = response::Result(501, boost::json::object(), "Not Implemented");
    e.http_status = 501;
    response::Write(c, e);
  });
}

}  // namespace morvane::router
