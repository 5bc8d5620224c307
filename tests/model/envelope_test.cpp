// The answer envelope: writers, HTTP statuses, key order and number forms.
#include <gtest/gtest.h>

#include "model/response/envelope.hpp"
#include "orm/json_writer.hpp"
#include "support/texts.hpp"

using namespace morvane::response;
namespace json = boost::json;

// Pins the HTTP status and the exact JSON text of the answers, and the way an error becomes such
// an answer. Texts come from a MapTexts, whose For gives the Translator of one language; a writer
// or Failure takes it and returns an Envelope, which is compared through http_status and Json().
// Bodies are compared as whole strings, so key order and number form count too. The last test
// covers the step before that, where a data-layer error is converted to utils::Error.
TEST(Envelope, WritersStatusesAndBodies) {
  const morvane::test::MapTexts texts({{"en", {{"Ok", "Ok!"}, {"ServerError", "Server error"}}}, {"empty", {}}});
  Translator en = texts.For("en");
  Translator empty_file = texts.For("empty");
  // The HTTP status is separate from ret: 500 and 104 travel with HTTP 200, while 401 and 404 are
  // HTTP statuses as well. Empty data is {} for most writers but null for FailWithNotFound.
  struct Case {
    const char* name;
    Envelope envelope;
    int status;
    const char* body;
  } cases[] = {
      {"Ok", Ok(en), 200, R"({"ret":200,"data":{},"msg":"Ok!"})"},
      {"Ok without the key", Ok(empty_file), 200, R"({"ret":200,"data":{},"msg":""})"},
      {"OkWithData", OkWithData(json::array{1, "a", 3.0, 0.5}, en), 200,
       R"({"ret":200,"data":[1,"a",3,0.5],"msg":"Ok!"})"},
      {"OkWithWritten", OkWithWritten(
                            [](morvane::orm::json::Writer& w) {
                              // The callback writes the value of "data" straight into the answer,
                              // so it must write exactly one complete JSON value and close each
                              // array it opens.
                              w.BeginArray();
                              w.Int(1);
                              w.String("a");
                              // A whole double is written without a fraction, 3.0 as 3, so this
                              // way and OkWithData give the same text for the same values.
                              w.Double(3.0);
                              w.Double(0.5);
                              w.EndArray();
                            },
                            en),
       200, R"({"ret":200,"data":[1,"a",3,0.5],"msg":"Ok!"})"},
      {"OkWithWritten, a bare value", OkWithWritten([](morvane::orm::json::Writer& w) { w.Null(); }, empty_file), 200,
       R"({"ret":200,"data":null,"msg":""})"},
      {"Fail", Fail(en), 200, R"({"ret":500,"data":{},"msg":"Server error"})"},
      {"FailWithMessage", FailWithMessage("ParamError:x \"y\""), 200,
       R"({"ret":500,"data":{},"msg":"ParamError:x \"y\""})"},
      {"FailWithUnAuth", FailWithUnAuth(json::object{{"ip_not_allow", "10.0.0.1"}}, "BanIPAccess"), 401,
       R"({"ret":401,"data":{"ip_not_allow":"10.0.0.1"},"msg":"BanIPAccess"})"},
      {"FailWithNotFound", FailWithNotFound("no path"), 404, R"({"ret":404,"data":null,"msg":"no path"})"},
      {"Result", Result(kRetInvalid, json::object{{"name", "required"}}, "FormValidError"), 200,
       R"({"ret":104,"data":{"name":"required"},"msg":"FormValidError"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.envelope.http_status, c.status) << c.name;
    EXPECT_EQ(c.envelope.Json(), c.body) << c.name;
  }
  EXPECT_EQ(kContentType, "application/json; charset=utf-8");
}

// A failure of any layer answers through one writer: its key (or ready text) in
// the answer's language, its ret code with the HTTP status that goes with it, and
// its data.
TEST(Envelope, FailuresAnswerInTheTranslatorsLanguage) {
  const morvane::test::MapTexts texts({
      {"en",
       {{"ServerError", "Server error"},
        {"DataNotFound", "No data"},
        {"ParamError", "Bad parameter"},
        {"AuthInvalid", "Sign in again"},
        {"ServerErrorWithMsg", "Server error: {{.msg}}"}}},
      {"zh_cn", {{"ParamError", "参数错误"}}},
  });
  Translator en = texts.For("en");
  auto ip = std::make_shared<const json::value>(json::object{{"ip_not_allow", "10.0.0.1"}});
  // The message is put together as lead, translated text, separator and detail. Detail separates
  // with ":" unless told otherwise, so "Bad parameter", " : " and "project_id is null" give "Bad
  // parameter : project_id is null". Shown keeps the separator even when the detail is empty, as
  // in "Key No data:". WithParam fills the {{.msg}} place of a template.
  struct Case {
    const char* name;
    morvane::utils::Error error;
    Translator translate;
    int status;
    const char* body;
  } cases[] = {
      {"a text failure shows no detail", morvane::utils::Error("dial tcp: refused"), en, 200,
       R"({"ret":500,"data":{},"msg":"Server error"})"},
      {"a data-layer failure with a key", morvane::utils::Error(morvane::orm::Error::NotFound()).WithKey("DataNotFound"),
       en, 200, R"({"ret":500,"data":{},"msg":"No data"})"},
      {"a key with its detail", morvane::utils::Error::Key("ParamError").Detail("project_id is null", " : "), en, 200,
       R"({"ret":500,"data":{},"msg":"Bad parameter : project_id is null"})"},
      {"another language", morvane::utils::Error::Key("ParamError").Detail("x"), texts.For("zh_cn"), 200,
       R"({"ret":500,"data":{},"msg":"参数错误:x"})"},
      {"a text before the key and an empty detail", morvane::utils::Error::Key("DataNotFound").Lead("Key ").Shown(),
       en, 200, R"({"ret":500,"data":{},"msg":"Key No data:"})"},
      {"a template key", morvane::utils::Error::Key("ServerErrorWithMsg").WithParam("msg", "user_id No data"), en, 200,
       R"({"ret":500,"data":{},"msg":"Server error: user_id No data"})"},
      {"a ready text", morvane::utils::Error::Text("already translated", 104), en, 200,
       R"({"ret":104,"data":{},"msg":"already translated"})"},
      {"a missing key gives an empty text", morvane::utils::Error::Key("NoSuchKey"), en, 200,
       R"({"ret":500,"data":{},"msg":""})"},
      {"401", morvane::utils::Error::Key("AuthInvalid", kRetUnAuth), en, 401,
       R"({"ret":401,"data":{},"msg":"Sign in again"})"},
      {"401 with data", morvane::utils::Error::Text("BanIPAccess", kRetUnAuth).WithData(ip), en, 401,
       R"({"ret":401,"data":{"ip_not_allow":"10.0.0.1"},"msg":"BanIPAccess"})"},
      {"404", morvane::utils::Error::Key("DataNotFound", kRetNotFound), en, 404,
       R"({"ret":404,"data":null,"msg":"No data"})"},
      {"success given as a failure", morvane::utils::Error(), en, 200,
       R"({"ret":500,"data":{},"msg":"Server error"})"},
  };
  for (const auto& c : cases) {
    // The error's ret picks the status: 401 and 404 become the HTTP status, and 104 stays at 200.
    // An error made from plain text answers with the text of "ServerError", so "dial tcp: refused"
    // does not reach the client.
    Envelope e = Failure(c.error, c.translate);
    EXPECT_EQ(e.http_status, c.status) << c.name;
    EXPECT_EQ(e.Json(), c.body) << c.name;
  }
}

// The data layer's failures keep what tells them apart after the conversion.
TEST(Envelope, DataLayerFailuresConvert) {
  // A default orm::Error means success, and it must still test as false after the conversion.
  morvane::utils::Error ok = morvane::orm::Error();
  EXPECT_FALSE(ok);
  morvane::utils::Error missing = morvane::orm::Error::NotFound();
  EXPECT_TRUE(missing);
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_EQ(missing.message(), "record not found");
  morvane::utils::Error refused = morvane::orm::Error::Refused("duplicate");
  EXPECT_FALSE(refused.IsNotFound());
  // The cause code survives the conversion, so callers can still tell a refusal from a missing
  // record, while ret becomes the general failure code.
  EXPECT_EQ(refused.cause(), morvane::orm::Error::Code::kRefused);
  EXPECT_EQ(refused.ret(), kRetFail);
  // Prefixed is called on a moved-from name, so refused must not be read after this line; the
  // checks on it come first.
  EXPECT_EQ(std::move(refused).Prefixed("Paginate failed: ").message(), "Paginate failed: duplicate");
}
