// Image generation over HTTP against the fake image services: the signed
// service (a stored record with its downloaded image, a large reply, a
// failing code), the task service (a task polled to its end, a poll that
// runs out), the task query, the user's own list and deletion, and the
// forwarding of imagine requests to the proxy.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "global/database.hpp"
#include "orm/json.hpp"
#include "records/ai.hpp"
#include "service/ai/text2image.hpp"
#include "support/api/api_test.hpp"
#include "support/fake_image_service.hpp"

namespace morvane::test {
namespace {

namespace json = boost::json;

// Drives the image routes over HTTP while FakeImageService plays the signed service, the task
// service and the proxy. Checks compare the answer with the stored ai_text2_image row, the
// downloaded file and the requests the fake received. UseModel picks the image model, and the two
// generation routes each accept just the model of their own provider, so a test has to pick the
// matching one first. TearDown puts back the polling values, which outlive the fixture.
class AiImageApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The fake runs on this machine, and the image download has to be allowed to reach it.
    GlobalConfig.Text2Image.AllowPrivateHosts = true;
    // Lets a task that never ends run out after a few milliseconds. The values restored in
    // TearDown would take about 10 s times 20, more than three minutes.
    service::ai::SetAliWxPolling(std::chrono::milliseconds(1), 3);
    // Named after the test's database, so runs on different databases do not share a folder.
    folder_ = std::filesystem::temp_directory_path() / ("morvane-images-" + tdb_.name());
    std::filesystem::remove_all(folder_);
    // Downloaded images go below this folder, which is where FileText looks for them.
    Sql("UPDATE main_setting SET value = '" + folder_.string() + "' WHERE `key` = 'upload_attachment_path'");
    // The jimeng route accepts provider 7 and the aliwx route provider 5. Each refuses the other's
    // model by name.
    jimeng_ = AddModel(7, "jimeng-v2");
    aliwx_ = AddModel(5, "wanx-v1");
    UseModel(jimeng_);
    AddUser("ada");
    AddUser("bob");
    ada_ = SignIn("ada");
    bob_ = SignIn("bob");
  }
  void TearDown() override {
    service::ai::SetAliWxPolling(std::chrono::seconds(10), 20);
    ::unsetenv("MJ_API_KEY");
    std::filesystem::remove_all(folder_);
    ApiTest::TearDown();
  }

  // Derives both keys from the name, so "jimeng-v2" gets "ak-jimeng-v2" and "sk-jimeng-v2", and a
  // test can search an answer for them. It uses EXPECT because a function that returns a value
  // cannot use ASSERT.
  std::uint64_t AddModel(std::uint64_t provider, const std::string& name) {
    model::AiModel m;
    m.ProviderID = provider;
    m.Name = name;
    m.BaseUrl = fake_.BaseUrl();
    m.ApiKey = "ak-" + name;
    m.SecretKey = "sk-" + name;
    m.GenerateType = "image";
    EXPECT_FALSE(GlobalDB->Insert(m));
    return m.ID;
  }
  // An id of 0 leaves no image model picked, which the routes report as an error.
  void UseModel(std::uint64_t id) {
    Sql("UPDATE main_setting SET value = '" + std::to_string(id) + "' WHERE `key` = 'ai_text2pic_model_id'");
    ReloadCaches();
  }
  // A call whose diagnostic lines are kept out of the test's output.
  ApiResponse Quiet(const std::string& method, const std::string& target, const std::string& token,
                    const std::string& body = "") {
    // GoogleTest allows one capture of each stream at a time, so calls of this helper must not be
    // nested, and both captures have to be ended before it returns.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ApiResponse r = Call(method, target, token, body);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return r;
  }
  // Reads the column from the database, not from the answer, to show what was really kept. The key
  // goes into the SQL as it stands and must be a column name.
  std::string Stored(const json::value& record, const char* key) {
    return Query("SELECT " + std::string(key) + " FROM ai_text2_image WHERE id = " +
                 std::to_string(record.at("id").to_number<std::uint64_t>()));
  }
  // A missing file reads as an empty text, so a failed download shows up as a mismatch with the
  // expected bytes.
  std::string FileText(const std::string& image_path) {
    std::ifstream in(folder_ / image_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  FakeImageService fake_;
  std::filesystem::path folder_;
  std::uint64_t jimeng_ = 0, aliwx_ = 0;
  std::string ada_, bob_;
};

TEST_F(AiImageApi, SignedServiceStoresEveryReplyAndDownloadsTheImage) {
  ApiResponse r = Quiet("POST", "/api/v2/ai/text2image/jimeng", ada_,
                        R"({"req_key":"high_aes","prompt":"a red fox","seed":7,"request_id":"rq-1"})");
  ASSERT_EQ(r.ret(), 200) << r.body;
  const json::value& rec = r.data();
  EXPECT_EQ(rec.at("model_engine"), "Jimeng");
  EXPECT_EQ(rec.at("status"), "10000");
  EXPECT_EQ(rec.at("prompt"), "a red fox");
  EXPECT_EQ(rec.at("request_id"), "rq-1");
  EXPECT_EQ(rec.at("image_url").as_string(), fake_.ImageUrl("pic.png"));
  const std::string path(rec.at("image_path").as_string());
  // 10 characters of date and a slash, 36 of the uuid and 4 of ".png" make 51.
  EXPECT_EQ(path.size(), 11u + 36u + 4u) << path;  // "<date>/<uuid>.png"
  EXPECT_EQ(FileText(path), FakeImageService::Png());
  EXPECT_EQ(Stored(rec, "image_path"), path);
  // The model shown with the record carries no key.
  EXPECT_EQ(r.body.find("ak-jimeng-v2"), std::string::npos);
  EXPECT_EQ(r.body.find("sk-jimeng-v2"), std::string::npos);

  // What the service got: the body as bound, signed with the model's keys.
  const auto sent = fake_.Requests("/");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].target, "/?Action=CVProcess&Version=2022-08-31");
  // The caller sent neither use_sr nor return_url; they appear because the body is written from
  // the bound request with its default values.
  EXPECT_EQ(sent[0].body,
            R"({"req_key":"high_aes","prompt":"a red fox","seed":7,"use_sr":false,"return_url":false,"request_id":"rq-1"})");
  // rfind at position 0 tests the beginning alone, since the rest of the header changes with each
  // signature.
  EXPECT_EQ(sent[0].Header("Authorization").rfind("HMAC-SHA256 Credential=ak-jimeng-v2/", 0), 0u);

  // A reply with the image inline is stored without it, and the record is kept.
  const std::string base64(300000, 'Q');
  fake_.SetSignedReply(200, R"({"code":10000,"status":10000,"data":{"binary_data_base64":[")" + base64 +
                                R"("],"image_urls":[],"llm_result":")" + std::string(4000, 'l') + R"("}})");
  r = Quiet("POST", "/api/v2/ai/text2image/jimeng", ada_, R"({"prompt":"inline"})");
  ASSERT_EQ(r.ret(), 200) << r.body.substr(0, 300);
  ASSERT_NE(r.data().at("id").to_number<std::uint64_t>(), 0u);
  EXPECT_EQ(r.data().at("image_path"), "");  // no address: nothing downloaded
  const std::string stored = Stored(r.data(), "response_json");
  EXPECT_LE(stored.size(), 2048u);
  EXPECT_EQ(stored.find("QQQQ"), std::string::npos);
  // The shortened reply still parses, so it was reduced field by field and not cut off in the
  // middle of the JSON.
  EXPECT_TRUE(orm::json::Parse(stored).at("data").at("binary_data_base64").is_null());

  // Another code is a failure, yet the reply is stored.
  fake_.SetSignedReply(200, R"({"code":50411,"message":"Pre Img Risk Not Pass","status":0})");
  r = Quiet("POST", "/api/v2/ai/text2image/jimeng", ada_, R"({"prompt":"risky"})");
  EXPECT_EQ(r.ret(), 500);
  EXPECT_EQ(r.msg(), "Server error:50411");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ai_text2_image WHERE prompt = 'risky'"), "1");

  // No prompt; the other provider's route; no image model.
  EXPECT_EQ(Quiet("POST", "/api/v2/ai/text2image/jimeng", ada_, R"({"seed":1})").msg(), "Invalid parameter");
  // The jimeng model is still picked, so the aliwx route refuses before it looks for a task.
  EXPECT_EQ(Quiet("POST", "/api/v2/ai/text2image/aliwx", ada_, R"({"input":{"prompt":"x"}})").msg(),
            "Provider not Aliyun");
  UseModel(0);
  EXPECT_EQ(Quiet("POST", "/api/v2/ai/text2image/jimeng", ada_, R"({"prompt":"x"})").msg(),
            "Server error:ai_text2pic_model_id is 0");
}

TEST_F(AiImageApi, TaskServicePollsToTheEndOrTimesOutAndUsersSeeOnlyTheirImages) {
  UseModel(aliwx_);
  EXPECT_EQ(Quiet("POST", "/api/v2/ai/text2image/jimeng", ada_, R"({"prompt":"x"})").msg(), "Provider not Jimeng Ai");

  // The submission answers PENDING, the first poll RUNNING and the second SUCCEEDED, which fits
  // within the three polls set in SetUp.
  fake_.ScriptTask({"RUNNING", "SUCCEEDED"});
  ApiResponse r = Quiet("POST", "/api/v2/ai/text2image/aliwx", ada_,
                        R"({"input":{"prompt":"a lighthouse"},"parameters":{"size":"1024*1024","n":1}})");
  ASSERT_EQ(r.ret(), 200) << r.body;
  // A copy, because r is assigned again several times before this record is used for the deletion
  // at the end.
  const json::value done = r.data();
  EXPECT_EQ(done.at("model_engine"), "AliWx");
  EXPECT_EQ(done.at("status"), "SUCCEEDED");
  EXPECT_EQ(done.at("image_url").as_string(), fake_.ImageUrl("result.png"));
  EXPECT_EQ(FileText(std::string(done.at("image_path").as_string())), FakeImageService::Png());
  // The two columns keep different moments: request_json holds the reply to the submission,
  // response_json that of the last poll.
  EXPECT_EQ(orm::json::Parse(Stored(done, "request_json")).at("output").at("task_status"), "PENDING");
  EXPECT_EQ(orm::json::Parse(Stored(done, "response_json")).at("output").at("task_status"), "SUCCEEDED");

  // The task never ends: a time-out, and the record keeps its submission.
  fake_.ScriptTask({"RUNNING"});
  r = Quiet("POST", "/api/v2/ai/text2image/aliwx", ada_, R"({"input":{"prompt":"forever"}})");
  EXPECT_EQ(r.ret(), 500);
  EXPECT_NE(r.msg().find("timed out"), std::string::npos) << r.msg();
  // Still the status of the submission: the RUNNING seen while polling is not written to the
  // record.
  EXPECT_EQ(Query("SELECT status FROM ai_text2_image WHERE prompt = 'forever'"), "PENDING");

  // A submission that is already final is answered at once.
  fake_.SetSubmitStatus("FAILED");
  // The fake still holds the polls of the earlier tasks, so the number is taken before the call
  // and must be the same after it.
  const std::size_t queries = fake_.Requests("/api/v1/tasks/").size();
  r = Quiet("POST", "/api/v2/ai/text2image/aliwx", ada_, R"({"input":{"prompt":"at once"}})");
  EXPECT_EQ(r.data().at("status"), "FAILED");
  EXPECT_EQ(fake_.Requests("/api/v1/tasks/").size(), queries);

  // The task query route answers the service's reply about a task the caller started.
  fake_.ScriptTask({"SUCCEEDED"});
  r = Quiet("GET", "/api/v2/ai/text2image/query/aliwx/task-1", ada_);
  ASSERT_EQ(r.ret(), 200) << r.body;
  EXPECT_EQ(r.data().at("output").at("task_status"), "SUCCEEDED");
  // A number in the script stands for an HTTP status and not for a task state, and the route
  // passes it on in its message.
  fake_.ScriptTask({"502"});
  EXPECT_EQ(Quiet("GET", "/api/v2/ai/text2image/query/aliwx/task-1", ada_).msg(), "Server error:status code is 502");

  // Each user lists their own images, newest first, and deletes only those.
  ApiResponse list = Get("/api/v2/ai/text2image/images", ada_);
  ASSERT_EQ(list.ret(), 200) << list.body;
  // The finished, the timed-out and the failed image: records stay listed whatever became of their
  // task.
  ASSERT_EQ(list.data().as_array().size(), 3u);
  EXPECT_EQ(list.data().as_array()[0].at("prompt"), "at once");
  EXPECT_EQ(Get("/api/v2/ai/text2image/images", bob_).data(), json::array{});

  const std::string id = std::to_string(done.at("id").to_number<std::uint64_t>());
  ApiResponse refused = Call("DELETE", "/api/v2/ai/text2image/image/" + id, bob_);
  EXPECT_EQ(refused.ret(), 500);
  EXPECT_EQ(refused.msg(), "Invalid parameter") << "another user's image is answered as a missing one";
  // An id that is no number and an id that does not exist get the same message as another user's
  // image, so the answer does not tell whether an image exists.
  EXPECT_EQ(Call("DELETE", "/api/v2/ai/text2image/image/abc", ada_).msg(), "Invalid parameter");
  EXPECT_EQ(Call("DELETE", "/api/v2/ai/text2image/image/999999", ada_).msg(), "Invalid parameter");
  ApiResponse deleted = Call("DELETE", "/api/v2/ai/text2image/image/" + id, ada_);
  ASSERT_EQ(deleted.ret(), 200) << deleted.body;
  EXPECT_EQ(deleted.data().at("id"), done.at("id"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ai_text2_image WHERE id = " + id), "0");
  // Three images less the deleted one. Bob's refused attempt removed nothing.
  EXPECT_EQ(Get("/api/v2/ai/text2image/images", ada_).data().as_array().size(), 2u);
}

TEST_F(AiImageApi, ProxyPassesTheServiceAnswerThrough) {
  GlobalConfig.Text2Image.MjBaseUrl = fake_.BaseUrl();
  // Used as long as MJ_API_KEY is not set. Once the variable is set below, it wins over this
  // value.
  GlobalConfig.Text2Image.MjApiKey = "fallback-key";
  const std::string body = R"({"prompt":"a castle","modes":["fast"],"state":"s1"})";

  ApiResponse r = Quiet("POST", "/api/v2/ai/midjouney/image", ada_, body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json.at("result"), "task-9");
  auto sent = fake_.Requests("/fast/mj/submit/imagine");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer fallback-key");
  // Fields the caller left out are sent with default values, and the keys go out in alphabetical
  // order.
  EXPECT_EQ(sent[0].body,
            R"({"base64Array":null,"instanceId":"","modes":["fast"],"notifyHook":"","prompt":"a castle","remix":false,"state":"s1"})");

  ::setenv("MJ_API_KEY", "env-key", 1);
  fake_.SetProxyReply(503, "text/html", "<html>busy</html>");
  r = Quiet("POST", "/api/v2/ai/midjouney/image", ada_, body);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "<html>busy</html>");
  // Status and body pass through unchanged, but the content type does not: the service said
  // text/html.
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(fake_.Requests("/fast/mj/submit/imagine").back().Header("Authorization"), "Bearer env-key");

  r = Quiet("POST", "/api/v2/ai/midjouney/image", ada_, R"({"state":"no prompt"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json.at("error"), "无效的请求参数");
  // Still the two requests from before, so the one without a prompt was refused here and not
  // forwarded.
  EXPECT_EQ(fake_.Requests("/fast/mj/submit/imagine").size(), 2u);

  // Nothing is expected to listen on this port, so the connection itself fails. The error text is
  // fixed, while the cause in details can vary and is checked just for being there.
  GlobalConfig.Text2Image.MjBaseUrl = "http://127.0.0.1:1";
  r = Quiet("POST", "/api/v2/ai/midjouney/image", ada_, body);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json.at("error"), "请求API失败");
  EXPECT_FALSE(std::string(r.json.at("details").as_string()).empty());
}

}  // namespace
}  // namespace morvane::test
