// The kit's pieces for handlers that shape an answer themselves: a success
// with a message key of its own (whose record still leaves its secrets out),
// the validation of a record the handler made, the client's address, and who
// the caller is.
#include "api/kit.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "records/request/account.hpp"
#include "request_context/user_auth.hpp"
#include "service/shared/permission_keys.hpp"
#include "utils/runtime.hpp"
#include "utils/temp_dir.hpp"
#include "utils/translate.hpp"
#include "web/engine.hpp"

namespace morvane::api {
namespace {

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("resource/lang/en.toml",
               "Ok = \"Ok\"\nLoginOk = \"Signed in\"\nNameExist = \"The name already exists\"\n"
               "ServerError = \"Server error\"\nServerErrorWithMsg = \"Server error: {{.msg}}\"\n");
    utils::SetProgramDirProvider([root = dir_.path() + "/"] { return root; });
    utils::ResetTranslationCache();
    engine_.GET("/signed-in", Handler("t.SignedIn", [](web::Context&) -> Answer {
                  model::request::Login login;
                  login.Username = "ada";
                  login.Password = "typed-secret";
                  return SuccessWith("LoginOk", std::move(login));
                }));
    engine_.GET("/validated", Handler("t.Validated", [](web::Context& c) -> Answer {
                  if (utils::Error err = Validate(c, model::request::Login{})) return err;
                  return Ok();
                }));
    // "?api=1" stands for a request that the token check let in as the open-API user.
    engine_.GET("/who", Handler("t.Who", [](web::Context& c) -> Answer {
                  if (c.Query("api") == "1") c.Set(request::kCtxIsOpenApiLogin, std::string("1"));
                  return OkWithValue(boost::json::object{
                      {"api", IsOpenApiUser(c)}, {"system", HoldsGlobalKey(c, service::kPermGlobalManageSystem)}});
                }));
    engine_.GET("/address", Handler("t.Address", [](web::Context& c) -> Answer {
                  return OkWithValue(boost::json::value(ClientAddress(c)));
                }));
  }
  void TearDown() override {
    utils::SetProgramDirProvider(nullptr);
    utils::ResetTranslationCache();
  }

  boost::json::value Serve(const std::string& target) {
    web::Request request;
    request.target = target;
    request.peer_address = "127.0.0.7";
    web::Context c(&engine_, std::move(request));
    engine_.Serve(c);
    return boost::json::parse(c.Resp().body);
  }

  test::TempDir dir_;
  web::Engine engine_;
};

TEST_F(KitTest, AnswersAndChecksOfTheHandlersOwnMaking) {
  boost::json::value signed_in = Serve("/signed-in");
  EXPECT_EQ(signed_in.at("ret"), 200);
  EXPECT_EQ(signed_in.at("msg"), "Signed in");
  EXPECT_EQ(signed_in.at("data").at("username"), "ada");
  EXPECT_EQ(signed_in.at("data").at("password"), "") << "a posted password is a secret";

  EXPECT_EQ(Serve("/validated").at("ret"), 104);
  EXPECT_EQ(Serve("/address").at("data"), "127.0.0.7");

  // A public request is neither the open-API user nor a holder of any key.
  EXPECT_EQ(Serve("/who").at("data"), (boost::json::object{{"api", false}, {"system", false}}));
  EXPECT_EQ(Serve("/who?api=1").at("data").at("api"), true);
}

// The one failure policy: a keyed refusal is answered as it is, any other
// failure as the server error in the form the handler asks for; the cause of
// every server error reaches the log with the handler's own source line, also
// when the handler returns the failure as it is.
TEST_F(KitTest, FailedAnswersKeyedRefusalsAsTheyAreAndLogsEveryServerError) {
  struct Case {
    utils::Error err;
    Cause cause;
    std::string msg;
    std::string logged;     // the cause in the log line, "" for none
    bool returned = false;  // the handler returns the failure as it is instead of calling Failed
  };
  const std::vector<Case> cases = {
      {utils::Error::Key("NameExist"), Cause::kShown, "The name already exists", ""},
      {utils::Error::Key("NameExist"), Cause::kHidden, "The name already exists", ""},
      {utils::Error("disk full"), Cause::kShown, "Server error:disk full", "disk full"},
      {utils::Error("disk full"), Cause::kHidden, "Server error", "disk full"},
      {utils::Error("disk full"), Cause::kInMessage, "Server error: disk full", "disk full"},
      // A service's own "ServerError" keeps its answer and still has its cause logged.
      {utils::Error("connection lost").WithKey("ServerError"), Cause::kShown, "Server error", "connection lost"},
      // `return err;`: the failure is answered as it is, and logged as Failed logs it.
      {utils::Error("disk full"), Cause::kShown, "Server error", "disk full", true},
      {utils::Error("connection lost").WithKey("ServerError"), Cause::kShown, "Server error", "connection lost", true},
      {utils::Error::Key("NameExist"), Cause::kShown, "The name already exists", "", true},
  };
  std::source_location at;
  engine_.GET("/failed/:case", Handler("t.Failed", [&](web::Context& c) -> Answer {
                const Case& one = cases.at(ParseId(c.Param("case")) - 1);
                // The line of this call is the one the log must name.
                if (one.returned) {
                  at = std::source_location::current(); return one.err;
                }
                at = std::source_location::current(); return Failed(one.err, one.cause);
              }));

  const std::shared_ptr<AppLogger> saved = GlobalLogger;
  AppLog console;
  console.Level = "debug";
  console.Format = "console";
  console.ShowLine = true;
  GlobalLogger = std::make_shared<AppLogger>(console, std::string());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].msg);
    ::testing::internal::CaptureStdout();
    boost::json::value answer = Serve("/failed/" + std::to_string(i + 1));
    GlobalLogger->Sync();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer.at("ret"), 500);
    EXPECT_EQ(answer.at("msg"), boost::json::value(cases[i].msg));
    if (cases[i].logged.empty()) {
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_NE(log.find("error"), std::string::npos) << log;
    EXPECT_NE(log.find(cases[i].logged), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(at.file_name()) + ":" + std::to_string(at.line())), std::string::npos)
        << "the handler's line, not the kit's: " << log;
  }
  GlobalLogger = saved;
}

}  // namespace
}  // namespace morvane::api
