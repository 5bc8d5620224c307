// The signed request client against a test vector worked out apart from the
// code (with the openssl command line), and the image services' calls that
// need no database: the signed request as the fake service receives it, the
// task polling (ended, exhausted, cut short by a 502), lenient reply decoding,
// the downloads and the fitting of stored JSON texts.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "global/config.hpp"
#include "orm/json.hpp"
#include "service/ai/signed_request.hpp"
#include "service/ai/text2image.hpp"
#include "service/shared/clock.hpp"
#include "support/fake_image_service.hpp"

namespace morvane::test {
namespace {

namespace ai = service::ai;
namespace json = boost::json;

// 2024-01-31T08:15:02Z
constexpr std::int64_t kVectorTime = 1706688902;
// The signature covers these exact bytes. Another key order, an added space or a changed value
// gives a different hash, and then the two constants below must be worked out anew.
constexpr const char* kVectorBody =
    R"({"req_key":"jimeng_high_aes_general_v21_L","prompt":"a red fox","seed":-1,"use_sr":true,"return_url":true,"request_id":""})";
constexpr const char* kVectorBodyHash = "52597a59e0885e2be8c70fc632971841ba34b99730c37cd15f90811d6bb299b2";
constexpr const char* kVectorSignature = "0ca64078850c887b2079ad25e44ab57aecca0b008fe52fe26f274ab66f1912c0";

ai::APIClient VectorClient(std::string addr) {
  model::AiModel m;
  m.ApiKey = "AKTEST";
  m.SecretKey = "test-secret-key";
  m.BaseUrl = std::move(addr);
  return ai::JimengClient(m);
}

// getline keeps an empty line between two breaks but adds none after a final break. The blank line
// that closes the canonical headers is therefore counted: with four headers the canonical request
// has ten lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(SignedRequest, MatchesTheTestVector) {
  // The machine's zone must not move the date.
  const char* old_tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv gave. In the zone set below the
  // vector time is 16:15:02, so local time in place of UTC would show in X-Date.
  const std::string saved_tz = old_tz ? old_tz : "";
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  const ai::SignedRequest r = VectorClient("https://visual.volcengineapi.com/").Sign("POST", {}, kVectorBody, kVectorTime);
  // The zone is put back before the checks, and a variable that was not set is removed rather than
  // left empty, since the two can mean different zones.
  if (old_tz) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  EXPECT_EQ(r.Url, "https://visual.volcengineapi.com/?Action=CVProcess&Version=2022-08-31");
  EXPECT_EQ(r.XDate, "20240131T081502Z");
  EXPECT_EQ(r.PayloadHash, kVectorBodyHash);
  EXPECT_EQ(Lines(r.CanonicalRequest),
            (std::vector<std::string>{"POST", "/", "Action=CVProcess&Version=2022-08-31",
                                      "host:visual.volcengineapi.com", "x-date:20240131T081502Z",
                                      std::string("x-content-sha256:") + kVectorBodyHash,
                                      "content-type:application/json", "",
                                      "host;x-date;x-content-sha256;content-type", kVectorBodyHash}));
  // The scope in the third line repeats the first eight characters of X-Date, so both must come
  // from the same moment. The last line is the hash of the canonical request, not of the body.
  EXPECT_EQ(r.StringToSign,
            "HMAC-SHA256\n20240131T081502Z\n20240131/cn-north-1/cv/request\n"
            "25f2aaaabe7ccd3fb4da62324d6f449af7addd5b7ba64605cb0d2464e7edbbeb");
  EXPECT_EQ(r.Signature, kVectorSignature);
  EXPECT_EQ(r.Authorization, std::string("HMAC-SHA256 Credential=AKTEST/20240131/cn-north-1/cv/request, "
                                         "SignedHeaders=host;x-date;x-content-sha256;content-type, Signature=") +
                                 kVectorSignature);
}

TEST(SignedRequest, AddressAndQueryForms) {
  // With or without a trailing "/" the address is the same.
  EXPECT_EQ(VectorClient("https://visual.volcengineapi.com").Sign("POST", {}, "", kVectorTime).Url,
            VectorClient("https://visual.volcengineapi.com/").Sign("POST", {}, "", kVectorTime).Url);
  // A port stays in the signed host; a space is "+" in the address and
  // "%20" in the signed query; the client's own Action and Version win.
  const ai::SignedRequest r = VectorClient("http://127.0.0.1:8123/")
                                  .Sign("GET", {{"q", {"a b"}}, {"Action", {"Other"}}, {"b", {"1", "2"}}}, "",
                                        kVectorTime);
  // The caller's Action of "Other" is dropped and the names stand in byte order, capitals before
  // small letters; the two values of b keep their order.
  EXPECT_EQ(r.Url, "http://127.0.0.1:8123/?Action=CVProcess&Version=2022-08-31&b=1&b=2&q=a+b");
  EXPECT_EQ(r.Host, "127.0.0.1:8123");
  const auto lines = Lines(r.CanonicalRequest);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], "Action=CVProcess&Version=2022-08-31&b=1&b=2&q=a%20b");
  EXPECT_EQ(lines[3], "host:127.0.0.1:8123");
  // An empty body is signed with the hash of empty input.
  EXPECT_EQ(r.PayloadHash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Keys and values are both encoded. A plus, an equals sign and an ampersand inside a value
  // become %2B, %3D and %26, so they cannot be read as separators, and a real plus stays distinct
  // from an encoded space.
  EXPECT_EQ(ai::EncodeQuery({{"x y", {"1+1=2&"}}}), "x+y=1%2B1%3D2%26");
}

TEST(SignedRequest, SentAsSignedAndNeverLogsTheSignature) {
  FakeImageService fake;
  // DoRequest signs with the time of this clock; holding it at the vector time lets the sent
  // header be compared with a separate Sign call. The empty function passed after the call ends
  // the override before the first check that could leave the test.
  service::SetClock([] { return kVectorTime; });
  ai::APIClient client = VectorClient(fake.BaseUrl());
  std::string reply;
  long status = 0;
  testing::internal::CaptureStderr();
  utils::Error err = client.DoRequest("POST", {}, kVectorBody, reply, status);
  const std::string log = testing::internal::GetCapturedStderr();
  service::SetClock({});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(status, 200);
  EXPECT_NE(reply.find("\"code\":10000"), std::string::npos);

  const auto seen = fake.Requests("/");
  ASSERT_EQ(seen.size(), 1u);
  const FakeHttpRequest& r = seen[0];
  const ai::SignedRequest expected = client.Sign("POST", {}, kVectorBody, kVectorTime);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/?Action=CVProcess&Version=2022-08-31");
  EXPECT_EQ(r.Header("Host"), fake.Host());
  EXPECT_EQ(r.Header("X-Date"), "20240131T081502Z");
  EXPECT_EQ(r.Header("X-Content-Sha256"), kVectorBodyHash);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Authorization"), expected.Authorization);
  EXPECT_EQ(r.body, kVectorBody);

  // The diagnostics name the address and the canonical request, but neither
  // the signature nor the Authorization header (nor the secret).
  EXPECT_NE(log.find("request addr: " + expected.Url), std::string::npos) << log;
  EXPECT_NE(log.find("canonical string:\nPOST\n/\n"), std::string::npos) << log;
  EXPECT_NE(log.find("sign string:\nHMAC-SHA256"), std::string::npos) << log;
  for (const std::string& hidden : {expected.Signature, std::string("Authorization"), std::string("test-secret-key")}) {
    EXPECT_EQ(log.find(hidden), std::string::npos) << hidden << " in\n" << log;
  }

  // A failed call: empty reply, status 0, the cause after the step's prefix.
  ai::APIClient nowhere = VectorClient("http://127.0.0.1:1/");
  testing::internal::CaptureStderr();
  // `status` and `reply` still hold 200 and the first answer here, so the checks below show that a
  // failed call clears them. rfind with position 0 matches only at the start of the message.
  err = nowhere.DoRequest("POST", {}, "{}", reply, status);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("do request err: ", 0), 0u) << err.message();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reply.empty());
}

class ImagePolling : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four rounds one millisecond apart keep the tests short and make an exhausted poll easy to
    // count. The setting is process-wide, hence the longer values set again in TearDown.
    ai::SetAliWxPolling(std::chrono::milliseconds(1), 4);
    caller_.Model.Name = "wanx-v1";
    caller_.Model.ApiKey = "sk-task";
    caller_.Model.BaseUrl = fake_.BaseUrl();
  }
  void TearDown() override { ai::SetAliWxPolling(std::chrono::seconds(10), 20); }

  response::AliWxSubmitImage Submitted() {
    model::AiText2ImageSubmit body;
    body.Input.Prompt = "a red fox";
    response::AliWxSubmitImage out;
    // gtest allows one capture of standard output at a time, so this one is closed before
    // returning. Poll relies on that: it submits first and only then starts its own.
    testing::internal::CaptureStdout();
    utils::Error err = caller_.Submit(body, out);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(err) << err.message();
    return out;
  }
  utils::Error Poll(response::AliWxQuery& out) {
    const response::AliWxSubmitImage submitted = Submitted();
    testing::internal::CaptureStdout();
    utils::Error err = caller_.QuerySubmit(submitted, out);
    testing::internal::GetCapturedStdout();
    return err;
  }

  FakeImageService fake_;
  ai::AliWxText2ImageCaller caller_;
};

TEST_F(ImagePolling, SubmissionIsSentWithTheModelAndItsKey) {
  response::AliWxSubmitImage out = Submitted();
  EXPECT_EQ(out.Output.TaskStatus, "PENDING");
  EXPECT_EQ(out.Output.TaskId, "task-1");
  const auto seen = fake_.Requests("/api/v1/services/aigc/text2image/image-synthesis");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer sk-task");
  EXPECT_EQ(seen[0].Header("X-DashScope-Async"), "enable");
  // Compared as text, so key order and unset fields count as well: the model name comes from the
  // caller object, an empty size and an n of 0 are still sent, and the style has a default.
  EXPECT_EQ(seen[0].body,
            R"({"model":"wanx-v1","input":{"prompt":"a red fox"},"parameters":{"size":"","n":0,"style":"<auto>"},"request_id":""})");
}

TEST_F(ImagePolling, EndsAtTheFirstFinalStatusAndPassesOverBrokenRounds) {
  // The closed connection uses up a round without ending the poll, RUNNING leads to another, and
  // SUCCEEDED stops it: three requests of the four allowed.
  fake_.ScriptTask({"close", "RUNNING", "SUCCEEDED"});
  response::AliWxQuery out;
  utils::Error err = Poll(out);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(out.Output.TaskStatus, "SUCCEEDED");
  ASSERT_TRUE(out.Output.Results && out.Output.Results->size() == 1u);
  EXPECT_EQ(out.Output.Results->front().Url, fake_.ImageUrl("result.png"));
  EXPECT_EQ(fake_.Requests("/api/v1/tasks/task-1").size(), 3u);
}

TEST_F(ImagePolling, AnExhaustedPollIsATimeOutAndA502EndsAtOnce) {
  response::AliWxQuery out;
  utils::Error err = Poll(out);  // the task keeps running
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("timed out"), std::string::npos) << err.message();
  // Answers that only say the task is running are not handed out when the time is up.
  EXPECT_TRUE(out.Output.TaskStatus.empty());
  EXPECT_EQ(fake_.Requests("/api/v1/tasks/").size(), 4u);

  fake_.ScriptTask({"RUNNING", "502", "SUCCEEDED"});
  err = Poll(out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "status code is 502");
  // The fake counts across polls: four from the exhausted one plus RUNNING and the 502 make six.
  // The SUCCEEDED behind them is not asked for, since a 502, unlike a closed connection, ends the
  // poll.
  EXPECT_EQ(fake_.Requests("/api/v1/tasks/").size(), 6u);

  // One query of its own names the failure by its code.
  fake_.ScriptTask({"502"});
  testing::internal::CaptureStdout();
  err = caller_.AliWxQuery("task-1", out);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(err);
  EXPECT_EQ(out.Code, "502");
}

TEST(ImageReplies, SignedReplyIsDecodedLenientlyAndStoredWithinTheColumn) {
  FakeImageService fake;
  // "status" of the wrong kind and a nested list item of the wrong kind are
  // skipped; the rest is read. The inline image is large.
  const std::string base64(200000, 'A');
  fake.SetSignedReply(200, R"({"code":10000,"message":"ok","status":"done","data":{"binary_data_base64":[")" + base64 +
                               R"("],"image_urls":[")" + fake.ImageUrl("pic.png") + R"(",7],"llm_result":"x"}})");
  model::AiModel m;
  m.BaseUrl = fake.BaseUrl();
  ai::JmText2ImageCaller caller;
  caller.Client = ai::JimengClient(m);
  caller.Body.Prompt = "a fox";
  response::JimengSubmitImage reply;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  utils::Error err = caller.Submit(reply);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(reply.Code, 10000);
  EXPECT_EQ(reply.Message, "ok");
  EXPECT_EQ(reply.Status, 0);
  EXPECT_EQ(reply.Data.LlmResult, "x");
  ASSERT_TRUE(reply.Data.ImageUrls);
  EXPECT_EQ(*reply.Data.ImageUrls, std::vector<std::string>{fake.ImageUrl("pic.png")});
  EXPECT_TRUE(reply.Data.BinaryDataBase64.is_array());

  // Long texts are cut until the JSON text fits, and it stays JSON.
  json::value v = json::object{{"a", std::string(3000, 'x')}, {"b", "short"}, {"c", "\xE5\x9B\xBE" + std::string(50, 'y')}};
  // Written in full the object takes 3078 characters, so 1030 have to go. The short "b" must
  // survive whole and "a" must keep its beginning.
  const std::string fitted = ai::JsonWithin(v, 2048);
  // The limit is in characters, not bytes. Bytes of the form 10xxxxxx continue a UTF-8 character
  // and are skipped, so the three bytes at the start of "c" count as one.
  const auto characters = std::count_if(fitted.begin(), fitted.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
  EXPECT_EQ(characters, 2048);
  json::value back = orm::json::Parse(fitted);
  EXPECT_EQ(back.at("b"), "short");
  EXPECT_EQ(std::string(back.at("a").as_string()).substr(0, 10), std::string(10, 'x'));
  // A text that already fits comes back unchanged.
  EXPECT_EQ(ai::JsonWithin(json::object{{"k", "v"}}, 2048), R"({"k":"v"})");
}

TEST(ImageDownload, UniqueNamesFromTheServiceAndPrivateHostsRefusedByDefault) {
  FakeImageService fake;
  // The process id keeps parallel runs apart, and a folder left by an earlier run is removed
  // because the files in it are counted below.
  const auto folder = std::filesystem::temp_directory_path() / ("morvane-img-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  // The fake service's address counts as private, so the downloads need this permission; the end
  // of the test takes it away again.
  GlobalConfig.Text2Image.AllowPrivateHosts = true;
  std::set<std::string> names;
  testing::internal::CaptureStdout();
  // The same address twice must give two files, the third address hides slashes in percent codes,
  // and the fourth has an overlong extension. In each case the stored name must hold no separator
  // and no "..", and the file must hold the fake's image byte for byte.
  for (const std::string& url : {fake.ImageUrl("pic.png"), fake.ImageUrl("pic.png"),
                                 fake.BaseUrl() + "img/..%2F..%2Fetc%2Fpasswd", fake.BaseUrl() + "img/a.b.TooLongExt"}) {
    std::string name;
    utils::Error err = ai::DownloadImage(url, folder.string(), name);
    ASSERT_FALSE(err) << url << ": " << err.message();
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    names.insert(name);
    std::ifstream in(folder / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), FakeImageService::Png());
  }
  std::string name;
  utils::Error missing = ai::DownloadImage(fake.ImageUrl("missing.png"), folder.string(), name);
  testing::internal::GetCapturedStdout();
  // The set drops duplicates, so four names prove them distinct. Four files after five downloads
  // show that the 404 left nothing in the folder.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 4);
  for (const auto& n : names) EXPECT_TRUE(n.ends_with(".png")) << n;
  ASSERT_TRUE(missing);
  EXPECT_NE(missing.message().find("404"), std::string::npos);
  EXPECT_TRUE(name.empty());

  GlobalConfig.Text2Image.AllowPrivateHosts = false;
  // This address was loaded above, so the setting alone causes the refusal. The file address fails
  // as well, and the count of four afterwards shows that neither attempt wrote anything.
  utils::Error refused = ai::DownloadImage(fake.ImageUrl("pic.png"), folder.string(), name);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.message(), "address refused");
  EXPECT_TRUE(ai::DownloadImage("file:///etc/passwd", folder.string(), name));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 4);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace morvane::test
