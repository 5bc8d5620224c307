/*
 * Starts the process in test mode with an engine that has no routes, and supplies that engine's
 * answer. TestInit loads the server data, then installs the engine whose fallback handler is
 * AnswerNoRoute.
 */
#include "mock/test_init.hpp"

#include <cstdlib>
#include <memory>

#include "core/init_data.hpp"
#include "core/server.hpp"
#include "global/logger.hpp"
#include "global/paths.hpp"
#include "model/response/envelope.hpp"
#include "model/response/language_files.hpp"
#include "web/engine.hpp"

namespace morvane::mock {

void AnswerNoRoute(web::Context& c) {
  std::string_view type = c.GetHeader("Content-Type");
  if (type.empty()) type = "application/json";
  if (type.find("json") != std::string_view::npos || c.Query("context_type") == std::optional<std::string>("json")) {
    response::Translator t = response::LanguageTranslator("");
    response::Write(c, response::FailWithNotFound(t("ApiPathNotFound")));
    return;
  }
  c.AbortWithStatus(404);
}

void TestInit(std::ostream& err) {
  ::setenv("Morvane-Debug", "true", 1);
  web::SetMode(web::Mode::Release);
  core::InitServerData();
  static std::unique_ptr<web::Engine> engine;
  auto bare = std::make_unique<web::Engine>();
  bare->NoRoute(web::Step("mockNoRoute", AnswerNoRoute));
  // The global pointer moves to the new engine first; the assignment after it destroys the engine
  // of an earlier call, to which GlobalEngine no longer points by then.
  core::GlobalEngine = bare.get();
  engine = std::move(bare);
  if (GlobalLogger) GlobalLogger->Info("router test success");
  err << LocalDateTime() << " 开启单元测试\n" << std::flush;
}

}  // namespace morvane::mock
