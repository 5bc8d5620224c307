// The answer envelope: writers, HTTP statuses, key order and number forms.
#include <gtest/gtest.h>

#include "model/response/envelope.hpp"

using namespace morvane::response;
namespace json = boost::json;

TEST(Envelope, WritersStatusesAndBodies) {
  Translate en = [](std::string_view key) -> std::string {
    if (key == "Ok") return "Ok!";
    if (key == "ServerError") return "Server error";
    return "";
  };
  Translate empty_file = [](std::string_view) { return std::string(); };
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
