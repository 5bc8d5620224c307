#pragma once

// The web engine of the server: the global chain, the static client files, the
// templates, the websocket route, the page group and the three API groups with
// their registration functions.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"
#include "web/template.hpp"

namespace morvane::router {

// ---- registration functions and handlers ----
// A registration function registers its area's routes on the group it is given
// (the group itself, so that a step it attaches reaches every later route).
using RegisterFunc = std::function<void(web::RouterGroup& group)>;
// Every function is built from the route table (route_table.hpp) with the steps
// it attaches in place. SetRouterFunction replaces the function of one name
// ("InitIssueRouter"), for tests; ClearRouterFunctions restores the table's.
void SetRouterFunction(const std::string& name, RegisterFunc func);
void ClearRouterFunctions();
// The names of the registration functions in the order routerCommon calls them.
const std::vector<std::string>& RouterFunctionOrder();

// Handlers are bound by id ("projectApi.Add") before GetWebEngine builds the
// engine; a route whose id is not bound then answers HTTP 501 with
// {"ret":501,"data":{},"msg":"Not implemented"} behind its route's chain.
void BindHandler(const std::string& id, std::function<api::Answer(web::Context&)> handler);
void ClearHandlers();
// The ids that are bound, sorted.
std::vector<std::string> BoundHandlerIds();
web::Step HandlerById(const std::string& id);
// Binds the handlers of every area that has them; the start calls it before
// GetWebEngine.
void BindAllHandlers();

// ---- the engine ----
// Builds the engine (cross-origin filter, recovery, gzip, the unknown-path
// handler, Cors, static folders, templates, "/ws", "/info" and the API groups),
// and logs once how many handler ids of the route table are not bound.
// Throws std::runtime_error when the cross-origin configuration or a template
// is refused.
std::unique_ptr<web::Engine> GetWebEngine();

// The steps of GetWebEngine, in its order.
web::Engine& SetGzip(web::Engine& engine);
web::Engine& SetStaticRoute(web::Engine& engine);
web::Engine& SetTemplateRoute(web::Engine& engine);
web::Engine& RouterWs(web::Engine& engine);
web::Engine& SetPagePublicRoute(web::Engine& engine);
web::Engine& RouterCommon(web::Engine& engine);
// The unknown-path handler.
web::Step RouterNoRoute();
// The answer of the HTTP server's own refusals (a body over its limit, a
// header too large, a malformed request, no room): on the API paths the
// envelope {"ret": the status, "data": null, "msg": the refusal} in JSON, as
// every API answer; elsewhere nothing (the server's plain text).
std::optional<web::ServerOptions::Refusal> ApiRefusal(int status, std::string_view text, std::string_view target);

// The templates that SetTemplateRoute loaded (empty before).
const web::TemplateSet& Templates();
// Renders "info.html" with "Title" (the query's "title"; default "提示", an
// empty one "信息提示页面"), "Content", "LinkTitle" and "LinkURL" from the
// query, an empty "ColorClass" and "top_title" "提示"; the handler of GET "/info".
void InfoPage(web::Context& c);

}  // namespace morvane::router
