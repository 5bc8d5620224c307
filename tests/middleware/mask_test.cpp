#include <gtest/gtest.h>

#include "utils/mask.hpp"
#include "middleware/middleware.hpp"

namespace morvane::middleware {
namespace {

using utils::MaskBody;
using utils::MaskedHeaderText;
using utils::MaskPath;
using utils::MaskQuery;

TEST(Mask, BodiesOfEveryShape) {
  struct Case {
    std::string in;
    bool settings;
    std::string out;
  } cases[] = {
      {R"({"username":"ada","password":"p"})", false, R"({"username":"ada","password":"******"})"},
      {R"({"a":[{"b":{"Access_Key":"k","n":1}}]})", false, R"({"a":[{"b":{"Access_Key":"******","n":1}}]})"},
      {R"({"token":null,"secret":{"x":"y"}})", false, R"({"token":null,"secret":{"x":"y"}})"},
      {R"({"key":"smtp_password","value":"s"})", true, R"({"key":"******","value":"******"})"},
      {R"({"name":"language","value":"en"})", true, R"({"name":"language","value":"en"})"},
      {R"({"password":"p")", false, "******"},
      {"user=ada&new_password=p%21&x=", false, "user=ada&new_password=******&x="},
      {"plain text", false, "plain text"},
      {"--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nhunter2\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"user\"\r\n\r\nada\r\n--b--\r\n",
       false,
       "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n******\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"user\"\r\n\r\nada\r\n--b--\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskBody(c.in, c.settings), c.out) << c.in;
}

TEST(Mask, HeadersQueriesAndPaths) {
  web::Headers h;
  h.Add("x-jwt", "t1");
  h.Add("cookie", "auto_login=c");
  h.Add("accept", "a");
  h.Add("Accept", "b");
  EXPECT_EQ(MaskedHeaderText(h), "X-Jwt: ******\r\nCookie: ******\r\nAccept: a,b\r\n");
  EXPECT_EQ(MaskQuery("jwt=abc&page=2&app_secret=s"), "jwt=******&page=2&app_secret=******");
  EXPECT_EQ(MaskPath("/api/v2/access/token/key1/secret2"), "/api/v2/access/token/key1/******");
  EXPECT_EQ(MaskPath("/api/v2/issues/1"), "/api/v2/issues/1");
}

TEST(AcceptLanguage, MapsOntoTheThreeLanguages) {
  struct Case {
    std::string header, lang;
  } cases[] = {
      {"zh-CN,zh;q=0.9,en;q=0.8", "zh_cn"}, {"zh-TW,zh;q=0.9", "zh_tw"}, {"zh-Hant-HK", "zh_tw"},
      {"zh-Hans-HK", "zh_cn"},           {"fr-FR,fr;q=0.9", "en"},     {"en-GB", "en"},
      {"fr;q=1,zh-TW;q=0.5", "zh_tw"},   {"de;q=0.9,zh;q=0.95", "zh_cn"}, {";;;=", "en"},
      {"zh-TW;q=abc", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetAcceptLanguage(c.header), c.lang) << c.header;
}

TEST(Cors, MediaFilesByCaseSensitiveExtension) {
  EXPECT_TRUE(IsMediaFile("/web/a.mp4"));
  EXPECT_FALSE(IsMediaFile("/web/a.MP4"));
  EXPECT_FALSE(IsMediaFile("/web.mp4/a"));
  EXPECT_TRUE(IsMediaFile("/x/y.m3u8"));
}

}  // namespace
}  // namespace morvane::middleware
