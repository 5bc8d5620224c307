#include <boost/json/object.hpp>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "global/config.hpp"
#include "global/database.hpp"
#include "global/hub.hpp"
#include "api/ws/serve_ws.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "middleware/middleware.hpp"
#include "model/response/envelope.hpp"
#include "router/route_table.hpp"
#include "router/router.hpp"
#include "service/account/jwt.hpp"
#include "service/shared/setting.hpp"
#include "utils/files.hpp"
#include "utils/runtime.hpp"
#include "model/response/language_files.hpp"
#include "web/gzip.hpp"
#include "web/static_files.hpp"
#include "web/websocket.hpp"

namespace morvane::router {

RegisterFunc RouterFunction(std::string_view name);

namespace {

std::shared_ptr<web::TemplateSet>& TemplateHolder() {
  static std::shared_ptr<web::TemplateSet> set = std::make_shared<web::TemplateSet>("{%", "%}");
  return set;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool DirExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The folder of an upload setting: the program folder's default when the
// setting is empty or names the default, else the setting as it stands.
std::string UploadFolder(std::string_view key, const std::string& fallback) {
  std::string value;
  if (GlobalDB) service::FetchSettingValue(key, value);
  if (value.empty() || value == fallback) return utils::ProgramDir() + fallback;
  return value;
}

void Call(std::string_view name, web::RouterGroup& group) {
  if (RegisterFunc f = RouterFunction(name)) f(group);
}

}  // namespace

const std::vector<std::string>& RouterFunctionOrder() {
  static const std::vector<std::string> order = {
      "InitPassportRouter", "InitOpenAuthRouter", "InitTestRestfulRouter",
      "InitGlobalRouter", "InitUploadRouter", "InitMessageRouter", "InitAnnouncementRouter",
      "InitAiRouter", "InitInviteRouter", "InitPluginRouter", "InitMemberRouter", "InitUserRouter",
      "InitWidgetRouter", "InitDictRouter", "InitSettingRouter", "InitOrgRouter", "InitTemplateRouter",
      "InitProjectRouter", "InitScrumRouter", "InitCalendarRouter", "InitGanttRouter", "InitTimelineRouter",
      "InitIssueRouter", "InitBoardRouter", "InitReportRouter", "InitProjectDocumentRouter",
      "InitAdminRouter", "InitDictRouterByGlobalPermission", "InitOrgRouterByGlobalPermission"};
  return order;
}

const web::TemplateSet& Templates() { return *TemplateHolder(); }

web::Engine& SetGzip(web::Engine& engine) {
  web::GzipOptions options;
  options.excluded_extensions = {".jpg", ".jpeg", ".png", ".gif", ".ico", ".zip", ".gz", ".rar", ".pdf",
                                 ".mp4", ".mp3", ".ogg", ".webm", ".exe", ".zip", ".rar", ".gz", ".tar"};
  options.excluded_path_prefixes = {"/api/v2/ai/text/stream"};
  engine.Use(web::Gzip(std::move(options)));
  return engine;
}

web::Engine& SetStaticRoute(web::Engine& engine) {
  const std::string dir = utils::ProgramDir();
  std::printf("index.html: %spublic/index.html\n", dir.c_str());
  LogInfo("Static web map  ./public");
  engine.Static("/web", dir + "public");
  engine.Static("/assets", dir + "public/assets");
  std::string index = dir + "public/index.html";
  web::Step index_file("static file " + index, [index](web::Context& c) {
    if (!web::ServeFilePath(c, index, false) && c.engine()) c.engine()->ServeNoRoute(c);
  });
  engine.GET("/index.html", index_file);
  engine.HEAD("/index.html", index_file);
  // What users uploaded is never served as a page of the site.
  engine.Static("/attachment", UploadFolder("upload_attachment_path", "public/attachment"), web::FileTrust::kUploaded);
  engine.Static("/document", UploadFolder("document_save_path", "public/document"), web::FileTrust::kUploaded);
  engine.Static("/docs", dir + "docs");
  LogInfo("register swagger ui handle /docs");
  return engine;
}

web::Engine& SetTemplateRoute(web::Engine& engine) {
  auto set = std::make_shared<web::TemplateSet>("{%", "%}");
  const std::string folder = utils::ProgramDir() + "resource/templates";
  std::printf("tplDir: %s\n", folder.c_str());
  // A template that does not parse throws here and ends the start.
  std::size_t loaded = set->LoadFolder(folder, ".html");
  set->SetReload(web::GetMode() == web::Mode::Debug);
  if (loaded == 0 && GlobalLogger) GlobalLogger->Warn("router LoadHTMLFiles is empty");
  TemplateHolder() = std::move(set);
  return engine;
}

// The notice page. The template's keys are the notice's field names ("Title",
// "Content", "ColorClass", "LinkURL", "LinkTitle") and "top_title", so that an
// installation's own info.html finds them; "has_link" and "has_link_title"
// tell a template whether there is a link, and a text for it, to show.
void InfoPage(web::Context& c) {
  boost::json::object data;
  std::optional<std::string> title = c.Query("title");
  // No "title" gives the notice's own title; an empty one, the page's default title.
  data["Title"] = !title ? std::string("提示") : title->empty() ? std::string("信息提示页面") : *title;
  data["Content"] = c.Query("content").value_or("");
  data["ColorClass"] = "";
  data["LinkTitle"] = c.Query("link_title").value_or("");
  // A link leads to a page of this site or to a web address, never to a script.
  std::string link = c.Query("link_url").value_or("");
  bool safe = link.rfind("/", 0) == 0 || link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0;
  data["LinkURL"] = safe ? link : "";
  data["top_title"] = "提示";
  data["has_link"] = safe && !link.empty();
  data["has_link_title"] = !data["LinkTitle"].as_string().empty();
  // No template: a failure that the recovery step answers.
  std::string html = TemplateHolder()->Render("info.html", data);
  c.Data(200, "text/html; charset=utf-8", std::move(html));
}

web::Engine& RouterWs(web::Engine& engine) {
  GlobalHub = std::make_shared<Hub>();
  engine.GET("/ws", web::Step("ServeWs", [](web::Context& c) { api::ServeWs(GlobalHub, c); }));
  return engine;
}

web::Engine& SetPagePublicRoute(web::Engine& engine) {
  web::RouterGroup page = engine.Group("/");
  page.Use(middleware::I18n());
  web::RouterGroup info = page.Group("");
  info.GET("info", web::Step("commonPage.Info", InfoPage));
  return engine;
}

std::optional<web::ServerOptions::Refusal> ApiRefusal(int status, std::string_view text, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/api" && !path.starts_with("/api/")) return std::nullopt;
  // "413 Request Entity Too Large": the status is the envelope's "ret".
  const std::size_t blank = text.find(' ');
  const std::string msg(blank == std::string_view::npos ? text : text.substr(blank + 1));
  return web::ServerOptions::Refusal{std::string(response::kContentType), response::Result(status, nullptr, msg).Json()};
}

web::Step RouterNoRoute() {
  return web::Step("routerNoRoute", [](web::Context& c) {
    if (web::Contains(c.GetHeader("Content-Type"), "json") || c.Query("context_type") == std::optional<std::string>("json")) {
      // The language step has not run: the installation's language.
      response::Translator t = response::LanguageTranslator("");
      response::Write(c, response::FailWithNotFound(t("ApiPathNotFound")));
      return;
    }
    const std::string& path = c.Path();
    // No request path with a ".." segment reaches the file system.
    if (web::HasDotDotSegment(path) || web::HasDotDotSegment(c.RawPath())) {
      c.String(400, "invalid URL path");
      return;
    }
    const std::string pub = utils::ProgramDir() + "public";
    auto serve = [&c](const std::string& file) { c.File(file); };
    if ((path.empty() || path == "/") && FileExists(pub + "/index.html")) return serve(pub + "/index.html");
    std::string joined = (std::filesystem::path(pub) / std::filesystem::path(path).relative_path()).lexically_normal().string();
    if (joined.rfind(pub, 0) != 0) {
      c.String(400, "invalid URL path");
      return;
    }
    if (FileExists(joined)) return serve(joined);
    if (DirExists(joined) && FileExists(joined + "/index.html")) return serve(joined + "/index.html");
    if (utils::IsFilePath(path)) {
      if (FileExists(pub + "/404.html")) return serve(pub + "/404.html");
      c.String(404, "404 page not found");
      return;
    }
    if (FileExists(pub + "/index.html")) return serve(pub + "/index.html");
    c.String(404, "404 page not found");
  });
}

web::Engine& RouterCommon(web::Engine& engine) {
  const web::Step jwt = middleware::Jwt();
  const web::Step i18n = middleware::I18n();
  const web::Step record = middleware::Record();

  web::RouterGroup open = engine.Group("api/v2");
  open.Use(record).Use(i18n);
  Call("InitPassportRouter", open);
  Call("InitOpenAuthRouter", open);
  Call("InitTestRestfulRouter", open);
  open.GET("test/validator/i18n", HandlerById("validatorApi.TestI18n"));

  web::RouterGroup login = engine.Group("api/v2");
  login.Use(jwt).Use(i18n).Use(record);
  for (const char* name : {"InitGlobalRouter", "InitUploadRouter", "InitMessageRouter", "InitAnnouncementRouter"}) {
    Call(name, login);
  }
  login.GET("search/autocomplete", HandlerById("searchApi.AutoComplete"));
  // The activity stream shows the caller's visible projects: it needs the
  // caller, and no project check.
  login.GET("activities", HandlerById("activitiesApi.Gets"));
  for (const char* name : {"InitAiRouter", "InitInviteRouter", "InitPluginRouter", "InitMemberRouter", "InitUserRouter",
                           "InitWidgetRouter", "InitDictRouter", "InitSettingRouter", "InitOrgRouter",
                           "InitTemplateRouter", "InitProjectRouter"}) {
    Call(name, login);
  }
  // The project routes attach the project check after their two existence
  // checks; every later route of the group passes it, whatever a function did.
  login.Use(middleware::PermissionProject());
  for (const char* name : {"InitScrumRouter", "InitCalendarRouter", "InitGanttRouter", "InitTimelineRouter",
                           "InitIssueRouter", "InitBoardRouter", "InitReportRouter", "InitProjectDocumentRouter"}) {
    Call(name, login);
  }

  web::RouterGroup global = engine.Group("api/v2");
  global.Use(jwt).Use(i18n).Use(record).Use(middleware::PermissionGlobal());
  global.POST("projects", HandlerById("projectApi.Add"));
  for (const char* name : {"InitAdminRouter", "InitDictRouterByGlobalPermission", "InitOrgRouterByGlobalPermission"}) {
    Call(name, global);
  }
  return engine;
}

std::unique_ptr<web::Engine> GetWebEngine() {
  auto engine = std::make_unique<web::Engine>();
  web::Step cross_origin;
  if (std::string error = middleware::SetCors(cross_origin); !error.empty()) throw std::runtime_error(error);
  engine->Use(cross_origin);
  if (GlobalConfig.System.Env == "prod") web::SetMode(web::Mode::Release);
  engine->Use(middleware::RecoveryMiddleware());
  SetGzip(*engine);
  engine->NoRoute(RouterNoRoute());
  engine->Use(middleware::Cors());
  SetStaticRoute(*engine);
  SetTemplateRoute(*engine);
  RouterWs(*engine);
  SetPagePublicRoute(*engine);
  RouterCommon(*engine);
  LogInfo("router register success");
  if (std::size_t unbound = UnboundHandlerIds().size(); unbound > 0 && GlobalLogger) {
    GlobalLogger->Warn(std::to_string(unbound) + " of " + std::to_string(HandlerIdCount()) +
                       " handler ids are not bound yet; their routes answer 501");
  }
  return engine;
}

}  // namespace morvane::router
