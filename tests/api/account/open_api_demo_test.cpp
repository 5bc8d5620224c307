// The open-API token exchange, and the demonstration and echo routes.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "global/config.hpp"
#include "support/api/api_test.hpp"

namespace morvane::test {
namespace {

// Trades the app key and secret held in main_setting for a user token, and exercises demonstration
// routes that answer in fixed shapes, echo their input or keep an upload. The exchange tests
// change settings by SQL between calls and expect the next call to follow them, with a cache
// reload only after the address list is written. The demonstration tests hinge on
// GlobalConfig.System.Env, which one of them switches to production and the TearDown of their
// fixture sets back.
class OpenApi : public ApiTest {
 protected:
  void SetSetting(const std::string& key, const std::string& value) {
    Sql("UPDATE main_setting SET value = '" + value + "' WHERE `key` = '" + key + "'");
  }
  std::string SettingOf(const std::string& key) {
    return Query("SELECT value FROM main_setting WHERE `key` = '" + key + "'");
  }
  ApiResponse Exchange(const std::string& key, const std::string& secret) {
    // Key and secret are joined into the path as they are, so a value holding a slash would add a
    // segment.
    return Get("/api/v2/access/token/" + key + "/" + secret);
  }
};

TEST_F(OpenApi, TheKeyAndSecretGiveATokenOfTheApiUser) {
  const std::string key = SettingOf("app_key"), secret = SettingOf("app_secret");
  ASSERT_FALSE(key.empty());
  ASSERT_FALSE(secret.empty());
  ApiResponse r = Exchange(key, secret);
  ASSERT_EQ(r.ret(), 200) << r.body;
  // The token is the whole data value and not a field of an object; as_string would throw on
  // another kind.
  ASSERT_TRUE(r.data().is_string());
  const std::string token(r.data().as_string());
  ApiResponse me = Get("/api/v2/user", token);
  EXPECT_EQ(me.ret(), 200) << me.body;

  // Differs from the real key in letter case alone, so a comparison that ignores case, as many
  // MySQL collations do, would wrongly accept it. The case only tells something while the key
  // holds a lowercase letter.
  std::string upper = key;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string key, secret, msg;
  } cases[] = {
      {upper, secret, "The app key or app secret is wrong"},
      {key, secret + "x", "The app key or app secret is wrong"},
  };
  for (const Case& c : cases) EXPECT_EQ(Exchange(c.key, c.secret).msg(), c.msg) << c.key;

  // The right key and secret are used from here on, so each refusal comes from the setting just
  // changed. The value 2 switches the API off, and 1 switches it on again before the address list
  // is tried.
  SetSetting("enable_api", "2");
  EXPECT_EQ(Exchange(key, secret).msg(), "The open API is not enabled");
  SetSetting("enable_api", "1");
  SetSetting("api_whitelist_ip", "10.1.1.1,10.1.1.2");
  ReloadCaches();
  EXPECT_EQ(Exchange(key, secret).msg(), "Access from your IP address is not allowed");
}

TEST_F(OpenApi, AChangedAppKeyCountsWithoutARestart) {
  const std::string key = SettingOf("app_key"), secret = SettingOf("app_secret");
  ASSERT_EQ(Exchange(key, secret).ret(), 200);
  // There is no ReloadCaches here: the exchange has to notice the new key by itself, although the
  // call above has already succeeded with the old one.
  SetSetting("app_key", "rotated-key");
  EXPECT_EQ(Exchange(key, secret).msg(), "The app key or app secret is wrong");
  EXPECT_EQ(Exchange("rotated-key", secret).ret(), 200);
}

class DemoRoutes : public ApiTest {
 protected:
  void TearDown() override {
    // Done here rather than at the end of the test that changes it, so that an assertion ending
    // that test early cannot leave the process in production mode.
    GlobalConfig.System.Env = "dev";
    ApiTest::TearDown();
  }
};

TEST_F(DemoRoutes, ExampleAnswersOfEachShape) {
  ApiResponse none = Get("/api/v2/protocol/response");
  EXPECT_EQ(none.ret(), 200);
  EXPECT_EQ(none.msg(), "Success");
  EXPECT_EQ(none.data(), boost::json::object());
  struct Case {
    std::string type;
    boost::json::value data;
  } cases[] = {
      {"成功带空数据", nullptr},
      {"成功带空数组", boost::json::array()},
      {"成功带整数", 122},
      {"成功带字符串", "成功带字符串"},
      {"成功带对象", boost::json::object{{"var", "test var"}, {"var222", "test var "}}},
  };
  for (const Case& c : cases) {
    ApiResponse r = Get("/api/v2/protocol/response?type=" + c.type);
    EXPECT_EQ(r.msg(), "操作成功") << c.type;
    EXPECT_EQ(r.data(), c.data) << c.type;
  }
  ApiResponse unknown = Get("/api/v2/protocol/response?type=x");
  // An unknown type gets HTTP 200 with no body at all, so the raw status and body are checked;
  // there is no JSON for ret() or msg() to read.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "");
}

TEST_F(DemoRoutes, EchoesOfQueryFormAndBody) {
  ApiResponse q = Get("/api/v2/test/restful?param2=b");
  EXPECT_EQ(q.data(), (boost::json::object{{"param1", ""}, {"param2", "b"}, {"param3", ""}, {"param4", ""}}));
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    // param3 is sent twice, as q in the query and c in the form. The expected c shows that the
    // form wins, while param1, present only in the query, still comes through as a.
    ApiResponse r = Call(method, "/api/v2/test/restful?param1=a&param3=q", "", "param3=c&param4=d",
                         "application/x-www-form-urlencoded");
    EXPECT_EQ(r.msg(), "ok") << method;
    EXPECT_EQ(r.data(), (boost::json::object{{"param1", "a"}, {"param2", ""}, {"param3", "c"}, {"param4", "d"}}))
        << method << " " << r.body;
  }
  ApiResponse raw = Post("/api/v2/test/restful/postByRaw", "", R"({"a":"1","b":"2"})");
  EXPECT_EQ(raw.data(), (boost::json::object{{"a", "1"}, {"b", "2"}}));
  // The number 2 is what makes this body fail: the one above, with string values alone, is echoed.
  ApiResponse bad = Post("/api/v2/test/restful/postByRaw", "", R"({"a":"1","n":2})");
  EXPECT_EQ(bad.ret(), 500);
  EXPECT_EQ(bad.msg(), "failed");
}

TEST_F(DemoRoutes, TheUploadStaysOutOfTheServedFoldersAndShowsNoPath) {
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"logo\"; filename=\"me.png\"\r\n"
      "Content-Type: image/png\r\n\r\nPNGDATA\r\n--XyZ--\r\n";
  ApiResponse r = Call("POST", "/api/v2/test/restful/upload", "", body, "multipart/form-data; boundary=XyZ");
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(r.data().at("name"), "me.png");
  // PNGDATA is 7 bytes; the line break before the closing boundary belongs to the multipart
  // framing and is not counted.
  EXPECT_EQ(r.data().at("size"), 7);
  EXPECT_EQ(r.body.find('/'), std::string::npos) << "no server path: " << r.body;
  // The process id in the folder name matches because the routes run inside the test process. The
  // kept name joins the form field, logo, with the extension of the uploaded me.png.
  const std::filesystem::path kept = std::filesystem::temp_directory_path() /
                                     ("morvane-echo-" + std::to_string(::getpid())) / "logo.png";
  std::ifstream in(kept, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNGDATA");
  std::filesystem::remove(kept);

  ApiResponse missing = Call("POST", "/api/v2/test/restful/upload", "", "a=b", "application/x-www-form-urlencoded");
  EXPECT_EQ(missing.ret(), 500);
  EXPECT_EQ(missing.msg(), "failed");
  // A missing file puts text into data, unlike the refusal outside development, whose data is an
  // empty object.
  EXPECT_TRUE(missing.data().is_string());
}

TEST_F(DemoRoutes, OutsideDevelopmentEveryDemoRouteRefuses) {
  GlobalConfig.System.Env = "production";
  for (const char* target : {"/api/v2/protocol/response", "/api/v2/test/restful?param1=a"}) {
    ApiResponse r = Get(target);
    EXPECT_EQ(r.ret(), 500) << target;
    EXPECT_EQ(r.msg(), "failed") << target;
    EXPECT_EQ(r.data(), boost::json::object()) << target;
  }
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"logo\"; filename=\"me.png\"\r\n\r\nX\r\n--XyZ--\r\n";
  EXPECT_EQ(Call("POST", "/api/v2/test/restful/upload", "", body, "multipart/form-data; boundary=XyZ").msg(),
            "failed");
}

}  // namespace
}  // namespace morvane::test
