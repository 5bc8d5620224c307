// Handlers that return their answer: checks compose through Result, failures of
// any layer are answered in the request's language, and a check before the
// handler stops the chain.
#include "api/answer.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <charconv>
#include <memory>

#include "utils/request.hpp"
#include "utils/temp_dir.hpp"
#include "utils/translate.hpp"
#include "web/engine.hpp"

namespace morvane::api {
namespace {

namespace json = boost::json;

// A check in the shape of the handler base's id checks.
Result<std::int64_t> CheckID(web::Context& c) {
  std::string_view text = c.Param("id");
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be a number. "x7" fails at its first character, "7x" leaves end short of
  // the text's end, and a number too large for 64 bits sets ec. Negative numbers pass.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return utils::Error::Key("ParamError");
  return id;
}

// The special ids choose the kind of failure: 404 a data-layer error, 401 a finished envelope with
// its own status. Both convert to the same Result, so the caller handles them alike.
Result<std::string> CheckName(web::Context& c, std::int64_t id) {
  if (id == 404) return orm::Error::NotFound();
  if (id == 401) return response::FailWithUnAuth(json::object(), "refused");
  return "item " + std::to_string(id) + " of " + std::string(c.Method());
}

// Shows the pattern for handlers: run a check, return its answer if it failed, and use the value
// only after that. Id 500 passes both checks and fails in the handler itself. Shown() lets the
// error's own text follow the translated key, which the plain data-layer failure does not get.
Answer Get(web::Context& c) {
  auto id = CheckID(c);
  if (!id) return id.answer();
  auto name = CheckName(c, *id);
  if (!name) return std::move(name).answer();
  if (*id == 500) return utils::Error("connection lost").WithKey("ServerError").Shown();
  return response::OkWithData(json::object{{"id", *id}, {"name", *name}}, Lang(c));
}

// Set by the /own/me handler alone, so its absence proves that the handler never ran.
constexpr web::ContextKey<std::string> kTrace{"trace"};

class AnswerTest : public ::testing::Test {
 protected:
  // The engine reads its texts from a temporary folder. The translation cache is reset after the
  // folder is switched, or texts loaded earlier from another folder could be used. The Chinese
  // file has only two keys, so the cases in that language are limited to "Ok" and "ParamError".
  void SetUp() override {
    dir_.Write("resource/lang/en.toml",
               "Ok = \"Ok\"\nParamError = \"Bad parameter\"\nServerError = \"Server error\"\nAuthInvalid = \"Sign in\"\n");
    dir_.Write("resource/lang/zh_cn.toml", "Ok = \"成功\"\nParamError = \"参数错误\"\n");
    utils::SetProgramDirProvider([root = dir_.path() + "/"] { return root; });
    utils::ResetTranslationCache();
    web::SetMode(web::Mode::Release);
    // The language check's part: the "lang" query parameter.
    engine_.Use(web::Step("lang", [](web::Context& c) {
      if (auto lang = c.Query("lang")) c.Set(utils::kLanguage, *lang);
    }));
    engine_.GET("/items/:id", Handler("itemApi.Get", Get));
    web::RouterGroup signed_in = engine_.Group("/own");
    // The check belongs to the group, so /items and /file are served without a token. It accepts
    // any non-empty header and sets the user id that the handler answers with.
    signed_in.Use(web::Step("token", [](web::Context& c) {
      if (c.GetHeader("Authorization").empty()) return Refuse(c, utils::Error::Key("AuthInvalid", 401));
      c.Set(utils::kUserId, 9);
    }));
    signed_in.GET("/me", Handler("userApi.Me", [](web::Context& c) -> Answer {
                    c.Set(kTrace, "handler ran");
                    return response::OkWithData(json::value(c.GetOr(utils::kUserId, 0)), Lang(c));
                  }));
    engine_.GET("/file", Handler("fileApi.Download", [](web::Context& c) -> Answer {
                  c.Data(200, "text/plain", "raw bytes");
                  // Answered() tells the step that the response is already written, so no envelope
                  // is put over the raw bytes.
                  return Answer::Answered();
                }));
  }
  // The provider captured the path of this test's folder, which is removed with the fixture, so
  // both it and the cached texts must go.
  void TearDown() override {
    utils::SetProgramDirProvider(nullptr);
    utils::ResetTranslationCache();
  }

  // Runs a request through the engine without a socket and hands back the context, so that tests
  // can look at its errors, keys and abort flag besides the response. The context points to
  // engine_ and must not outlive the fixture.
  std::unique_ptr<web::Context> Serve(const std::string& target, const std::string& token = "") {
    web::Request request;
    request.target = target;
    if (!token.empty()) request.headers.Set("Authorization", token);
    auto c = std::make_unique<web::Context>(&engine_, std::move(request));
    engine_.Serve(*c);
    return c;
  }

  test::TempDir dir_;
  web::Engine engine_;
};

TEST_F(AnswerTest, ChecksComposeAndFailuresAnswerInTheRequestLanguage) {
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/items/7", 200, R"({"ret":200,"data":{"id":7,"name":"item 7 of GET"},"msg":"Ok"})"},
      {"/items/7?lang=zh_cn", 200, R"({"ret":200,"data":{"id":7,"name":"item 7 of GET"},"msg":"成功"})"},
      {"/items/x7", 200, R"({"ret":500,"data":{},"msg":"Bad parameter"})"},
      {"/items/x7?lang=zh_cn", 200, R"({"ret":500,"data":{},"msg":"参数错误"})"},
      // A data-layer failure without a key answers "ServerError", never its own text.
      {"/items/404", 200, R"({"ret":500,"data":{},"msg":"Server error"})"},
      {"/items/401", 401, R"({"ret":401,"data":{},"msg":"refused"})"},
      {"/items/500", 200, R"({"ret":500,"data":{},"msg":"Server error:connection lost"})"},
  };
  // Most failures keep HTTP status 200 and carry their code in ret, while the 401 envelope sets
  // both. Bodies are compared as text, so the order of their members counts here.
  for (const auto& c : cases) {
    auto served = Serve(c.target);
    EXPECT_EQ(served->Status(), c.status) << c.target;
    EXPECT_EQ(served->Resp().body, c.body) << c.target;
    EXPECT_EQ(served->Resp().headers.Get("Content-Type"), response::kContentType) << c.target;
  }
  // Failures are noted in the context for the operation records.
  auto missing = Serve("/items/404");
  // The record keeps the error's own text, "record not found", although the client sees only
  // "Server error". An error made from a key is noted under that key, untranslated.
  ASSERT_EQ(missing->Errors().size(), 1u);
  EXPECT_EQ(missing->Errors()[0].text, "record not found");
  auto bad = Serve("/items/x7");
  ASSERT_EQ(bad->Errors().size(), 1u);
  EXPECT_EQ(bad->Errors()[0].text, "ParamError");
  EXPECT_TRUE(Serve("/items/7")->Errors().empty());
}

TEST_F(AnswerTest, ARefusingCheckStopsTheChain) {
  auto refused = Serve("/own/me");
  EXPECT_EQ(refused->Status(), 401);
  EXPECT_EQ(refused->Resp().body, R"({"ret":401,"data":{},"msg":"Sign in"})");
  EXPECT_TRUE(refused->IsAborted());
  // The refusal alone would not show that the chain stopped: a handler running afterwards would
  // have left its trace.
  EXPECT_EQ(refused->Get(kTrace), nullptr);

  auto passed = Serve("/own/me", "Bearer t");
  EXPECT_EQ(passed->Resp().body, R"({"ret":200,"data":9,"msg":"Ok"})");
  ASSERT_NE(passed->Get(kTrace), nullptr);
}

TEST_F(AnswerTest, AHandlerThatWroteItsAnswerKeepsIt) {
  auto file = Serve("/file");
  EXPECT_EQ(file->Status(), 200);
  EXPECT_EQ(file->Resp().body, "raw bytes");
  EXPECT_EQ(file->Resp().headers.Get("Content-Type"), "text/plain");
  // The step keeps its name for the route table.
  EXPECT_EQ(Handler("itemApi.Get", Get).name(), "itemApi.Get");
}

TEST(Result, HoldsAValueOrTheAnswer) {
  Result<std::string> value = std::string("v");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "v");
  EXPECT_EQ(value->size(), 1u);
  EXPECT_EQ(std::move(*value), "v");
  // A passed check has no answer to give: asking for one is a server error.
  ASSERT_NE(value.answer().failure(), nullptr);
  EXPECT_EQ(value.answer().ToEnvelope(response::Translator()).body.Ret, 500);

  Result<std::string> failed = utils::Error::Key("DataNotFound");
  EXPECT_FALSE(failed);
  // The failure is kept as it was, key included, and is translated only when the answer becomes an
  // envelope.
  ASSERT_NE(failed.answer().failure(), nullptr);
  EXPECT_EQ(failed.answer().failure()->key(), "DataNotFound");

  Result<int> from_data_layer = orm::Error::NotFound();
  EXPECT_FALSE(from_data_layer);
  // A data-layer error keeps its kind through the conversion, so a caller can still tell a missing
  // record from other failures.
  EXPECT_TRUE(from_data_layer.answer().failure()->IsNotFound());

  Result<int> enveloped = response::FailWithMessage("as given");
  EXPECT_FALSE(enveloped);
  // A finished envelope makes the Result false but holds no failure, so failure() is null here and
  // has to be checked before use.
  EXPECT_EQ(enveloped.answer().failure(), nullptr);
  EXPECT_EQ(enveloped.answer().ToEnvelope(response::Translator()).body.Msg, "as given");
}

}  // namespace
}  // namespace morvane::api
