/*
 * Pins down what the masking helpers replace with six asterisks and what they leave readable, then
 * how an Accept-Language header becomes one of three language codes and which paths count as media
 * files. Fixed tables pair an input with the exact text or answer expected. One test instead
 * builds random JSON trees and compares MaskBody with a slower reference that masks the parsed
 * tree. Both that reference and the name table go through utils::IsSecretName, so a change to the
 * secret names shows up in several tests.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <utility>
#include <iterator>
#include <random>

#include "utils/mask.hpp"
#include "middleware/middleware.hpp"

namespace morvane::middleware {
namespace {

using utils::MaskBody;
using utils::MaskedHeaderText;
using utils::MaskPath;
using utils::MaskQuery;

// The expected text shows how much survives: a JSON body loses single values, while one that
// starts like JSON but does not parse is replaced whole. Nesting is bounded too: 32 open brackets
// come back unchanged, 33 give only the mask. Text that is neither JSON, form data nor multipart
// passes through as it came.
TEST(Mask, BodiesOfEveryShape) {
  struct Case {
    std::string in;
    // When true, an object holding "key" and "value" is read as a setting, and the value is masked
    // if the key names a secret: "smtp_password" hides it, "password_strength" does not.
    bool settings;
    std::string out;
  } cases[] = {
      {R"({"username":"ada","password":"p"})", false, R"({"username":"ada","password":"******"})"},
      {R"({"a":[{"b":{"Access_Key":"k","n":1}}]})", false, R"({"a":[{"b":{"Access_Key":"******","n":1}}]})"},
      {R"({"token":null,"secret":{"x":"y"}})", false, R"({"token":null,"secret":{"x":"y"}})"},
      {R"({"key":"smtp_password","value":"s"})", true, R"({"key":"smtp_password","value":"******"})"},
      {R"({"key":"password_strength","value":"2"})", true, R"({"key":"password_strength","value":"2"})"},
      {R"({"name":"language","value":"en"})", true, R"({"name":"language","value":"en"})"},
      {R"({"password":"p")", false, "******"},
      {"user=ada&new_password=p%21&x=", false, "user=ada&new_password=******&x="},
      {"verify_code=ABCDEF&captcha=1234&captcha_id=c1", false, "verify_code=******&captcha=******&captcha_id=c1"},
      // Names that merely hold a secret's word are kept.
      {R"({"type_key":"bug","status_key":"open","keyword":"k","max_tokens":9,"secret":"s","monkey":"m"})", false,
       R"({"type_key":"bug","status_key":"open","keyword":"k","max_tokens":9,"secret":"s","monkey":"m"})"},
      // JSON is copied as sent, without the blanks between its tokens.
      {" {\"n\": 1.50, \"s\": \"a\\u00e9\\/\", \"ok\": true}\n", false, R"({"n":1.50,"s":"a\u00e9\/","ok":true})"},
      {"{ \"password\" : \"p\" ,\r\n \"a\" : [ 1 , { } ] }", false, R"({"password":"******","a":[1,{}]})"},
      {R"([{"api_key":12,"secret":false,"pass\u0077ord":"p","tokens":["t"]},[],{}])", false,
       R"([{"api_key":"******","secret":false,"pass\u0077ord":"******","tokens":["t"]},[],{}])"},
      // What is no JSON text keeps nothing.
      {R"({"a":1,})", false, "******"},
      {R"({"a":1} {"b":2})", false, "******"},
      {R"({"a":"\ud800"})", false, "******"},
      {"{\"a\":\"\xC3\x28\"}", false, "******"},
      {"{\"a\":\"tab\there\"}", false, "******"},
      {R"({"a":01})", false, "******"},
      {std::string(33, '[') + std::string(33, ']'), false, "******"},
      {std::string(32, '[') + std::string(32, ']'), false, std::string(32, '[') + std::string(32, ']')},
      {"plain text", false, "plain text"},
      {"--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nhunter2\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"user\"\r\n\r\nada\r\n--b--\r\n",
       false,
       "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n******\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"user\"\r\n\r\nada\r\n--b--\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskBody(c.in, c.settings), c.out) << c.in;
}

// The server's own answers are compact JSON: masking copies them with the
// same bytes as parsing them, masking the tree and writing it again.
TEST(Mask, CompactJsonAsParsingAndRewritingWouldGiveIt) {
  // The seed is fixed and mt19937's sequence is set by the standard, so a failing round comes back
  // on the next run.
  std::mt19937 random(20261217);
  const char* const names[] = {"id", "name", "password", "Access_Key", "type_key", "jwt", "list", "x", "token_at"};
  std::function<boost::json::value(int)> make = [&](int depth) -> boost::json::value {
    // Past depth 4 only the five scalar cases can be drawn, which ends the recursion: containers
    // appear at depths 0 to 4, well inside the 32 levels MaskBody accepts.
    switch (random() % (depth > 4 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return random() % 2 == 0;
      case 2: return static_cast<std::int64_t>(random() % 2000) - 1000;
      // The cast comes before the subtraction because the generator's result is unsigned; the
      // range is -1000 to 999.
      case 3: return static_cast<double>(random() % 1000) / 8.0;
      // Eighths are exact in binary, so rounding plays no part in the comparison.
      case 4: return boost::json::string("t\"\u00e9\n" + std::to_string(random() % 100));
      // The quote and the newline must be escaped in JSON and the accented letter takes several
      // bytes, so copying strings is tested beyond plain ASCII.
      case 5: {
        boost::json::array a;
        for (std::size_t i = random() % 4; i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        boost::json::object o;
        // A name drawn twice overwrites its earlier value, so the object may end up smaller than
        // the count drawn but never has duplicate names.
        for (std::size_t i = random() % 5; i > 0; --i) o[names[random() % std::size(names)]] = make(depth + 1);
        return o;
      }
    }
  };
  // Takes the tree by value, since walk overwrites members in place and the caller's tree must
  // stay as it was.
  auto rewritten = [](boost::json::value v) {
    std::function<void(boost::json::value&)> walk = [&](boost::json::value& x) {
      if (auto* o = x.if_object()) {
        for (auto& [k, member] : *o) {
          // Only strings, numbers and booleans are replaced. A container under a secret name is
          // walked instead, so {"password":{"id":1}} stays as it is, and null is left as null.
          if (utils::IsSecretName(k) && !member.is_object() && !member.is_array() && !member.is_null())
            member = std::string(utils::kMask);
          else
            walk(member);
        }
      } else if (auto* a = x.if_array()) {
        for (auto& item : *a) walk(item);
      }
    };
    walk(v);
    return boost::json::serialize(v);
  };
  for (int round = 0; round < 300; ++round) {
    boost::json::object top;
    top["data"] = make(0);
    // Puts a secret name in every round, whatever the random part holds. Starting at depth 3 still
    // allows a container here, so both the masked and the walked case turn up.
    top["password"] = make(3);
    const std::string text = boost::json::serialize(top);
    ASSERT_EQ(MaskBody(text), rewritten(top)) << text;
  }
}

// Letter case, underscores and hyphens do not hide a secret name: "NewPassWord", "pass_word" and
// "Confirm-Password-" all count. A longer name may end in one after a separator, as
// "a_very_long_confirm_password" does, but "xaimcpauthtoken" has no separator and is not secret.
TEST(Mask, SecretNamesAreTheSystemsOwnInAnyLetterCase) {
  const std::pair<const char*, bool> cases[] = {
      {"password", true},      {"NewPassWord", true},  {"newPassword", true},   {"new_password", true},
      {"TOKEN", true},         {"jwt", true},          {"Access_Key", true},    {"secret_key", true},
      {"app_secret", true},    {"smtp_password", true}, {"ai_mcp_auth_token", true}, {"verify_code", true},
      {"invite_code", true},   {"captcha", true},      {"captcha_id", false},   {"type_key", false},
      {"status_key", false},   {"keyword", false},     {"max_tokens", false},   {"monkey", false},
      {"x_Secret_y", false},   {"passwor", false},     {"old_password", true}, {"", false},
      {"password_strength", false}, {"pass_word", true},  {"Confirm-Password-", true},
      {"a_very_long_confirm_password", true}, {"averyverylongnametoken", false}, {"xaimcpauthtoken", false},
  };
  for (const auto& [name, secret] : cases) EXPECT_EQ(utils::IsSecretName(name), secret) << name;
}

TEST(Mask, HeadersQueriesAndPaths) {
  web::Headers h;
  h.Add("x-jwt", "t1");
  h.Add("cookie", "auto_login=c");
  h.Add("accept", "a");
  h.Add("Accept", "b");
  // Names are written in canonical case, and the two spellings of accept join into one line with
  // their values in the order added.
  EXPECT_EQ(MaskedHeaderText(h), "X-Jwt: ******\r\nCookie: ******\r\nAccept: a,b\r\n");
  EXPECT_EQ(MaskQuery("jwt=abc&page=2&app_secret=s"), "jwt=******&page=2&app_secret=******");
  // Only the last segment is hidden; the key before it stays readable.
  EXPECT_EQ(MaskPath("/api/v2/access/token/key1/secret2"), "/api/v2/access/token/key1/******");
  EXPECT_EQ(MaskPath("/api/v2/issues/1"), "/api/v2/issues/1");
  EXPECT_EQ(MaskPath("/api/v2/invite/0f3a9c"), "/api/v2/invite/******");
  EXPECT_EQ(MaskPath("/api/v2/invite/12"), "/api/v2/invite/12") << "the deletion's id";
  EXPECT_EQ(MaskPath("/api/v2/invite/register"), "/api/v2/invite/register");
  // Outside addresses keep the wide rule: their services name credentials as they like.
  EXPECT_EQ(utils::MaskUrl("https://m.example/v1?key=k1&access_token=t2&page=3"),
            "https://m.example/v1?key=******&access_token=******&page=3");
}

// The highest q among the supported languages wins, not the first listed: "de;q=0.9,zh;q=0.95"
// gives zh_cn, and fr at q=1 yields to zh-TW at 0.5. A script tag outranks the region, so
// zh-Hans-HK is zh_cn. With nothing usable, including a q that is not a number, the answer is en.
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
  // The extension must end the path; one inside a directory name does not count.
  EXPECT_FALSE(IsMediaFile("/web.mp4/a"));
  EXPECT_TRUE(IsMediaFile("/x/y.m3u8"));
}

}  // namespace
}  // namespace morvane::middleware
