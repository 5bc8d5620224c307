// The retrieval endpoints over HTTP on a shared instance made over the fake
// model service and the fake vector store: ask (with and without documents),
// intent, search with its rank figures, status, health, statistics, keywords
// and the collection; reload and clear for holders of the system key only (a
// failed clear answered as a failure); the start-up creation from the
// settings and the answer while nothing is configured.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "global/database.hpp"
#include "orm/db.hpp"
#include "records/ai.hpp"
#include "service/ai/rag.hpp"
#include "support/api/api_test.hpp"
#include "support/fake_chroma.hpp"
#include "support/fake_model.hpp"
#include "support/fake_peer.hpp"

namespace morvane::test {
namespace {

namespace ai = service::ai;
namespace fs = std::filesystem;
namespace json = boost::json;

// Fixture for the retrieval routes. A test calls Shared() to install an instance loaded with the
// eight pages, or fills in the settings and calls InitRetrieval, then sends requests through the
// helpers of ApiTest. The instance is process-wide state in the service, so each test starts
// without one and TearDown removes it again. The expected counts of 8 depend on one chunk per page
// file, so adding a page or lengthening one past a chunk changes figures in several tests.
class RagApi : public ApiTest {
 protected:
  // The batch pause is cut to 1 ms here so that loading does not slow the tests, and TearDown sets
  // it to 100 again because it is static and would carry over to later tests. Word embeddings are
  // switched on so that a query sharing words with a page ranks that page first, which the search
  // and ask checks rely on.
  void SetUp() override {
    ApiTest::SetUp();
    ai::SetDefaultModelTimeouts(2000, 2);
    ai::ChromaRAGSystem::SetBatchPauseMs(1);
    fake_.UseWordEmbeddings();
    // The process id keeps test processes running side by side out of each other's folder. It can
    // be reused later, so whatever an earlier run left under the same name is removed before the
    // pages are written.
    dir_ = fs::temp_directory_path() / ("morvane-rag-api-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // Eight help pages of one chunk each.
    const char* pages[] = {"Kanban boards show issues in columns.", "Sprints plan the work of two weeks.",
                           "Mail settings hold the SMTP host.",     "Install the server with the installer.",
                           "Projects group issues and members.",    "Reports draw charts of issues.",
                           "Webhooks are sent on every change.",    "Roles give members their rights."};
    // The page number goes into the file name, and the tests refer to pages by it: page0.md is the
    // Kanban page and page2.md the mail page. Reordering the texts above breaks those checks.
    for (int i = 0; i < 8; ++i) {
      fs::create_directories(dir_);
      std::ofstream(dir_ / ("page" + std::to_string(i) + ".md")) << pages[i];
    }
    // This model points at the fake service. Shared() passes it in directly, while the start-up
    // tests insert it as a database row and name its ID in a setting.
    model_.Name = "m1";
    model_.Protocol = "openai";
    model_.BaseUrl = fake_.BaseUrl();
    model_.ApiKey = "sk-rag";
  }
  // The retries are stopped before the shared instance is dropped, since a retry still running
  // could install a new instance afterwards. Both must happen here, while the fake servers still
  // exist, because they are members and are destroyed only after TearDown.
  void TearDown() override {
    ai::StopRetrievalRetries();
    ai::SetSharedRetrieval(nullptr);
    ai::ChromaRAGSystem::SetBatchPauseMs(100);
    fs::remove_all(dir_);
    ApiTest::TearDown();
  }

  // Builds an instance straight from the fakes, without the settings, loads the pages and installs
  // it as the shared one. Loading is finished on return, so tests need no waiting. The checks are
  // EXPECT because gtest's fatal ASSERT works only in functions returning void. If creation fails,
  // a null pointer is installed and returned.
  std::shared_ptr<ai::SmartQASystem> Shared() {
    std::shared_ptr<ai::SmartQASystem> qa;
    utils::Error err = ai::NewSmartQASystem(chroma_.Url(), "", model_, qa);
    EXPECT_FALSE(err) << err.message();
    if (qa) {
      EXPECT_FALSE(qa->LoadDocuments(dir_.string()));
    }
    ai::SetSharedRetrieval(qa);
    return qa;
  }

  ApiResponse Delete(const std::string& target, const std::string& token) { return Call("DELETE", target, token); }

  FakeModel fake_;
  FakeChroma chroma_;
  model::AiModel model_;
  fs::path dir_;
};

TEST_F(RagApi, AskIntentAndSearchOverTheSharedInstance) {
  auto qa = Shared();
  const std::string token = SignIn(kAdminName);

  // With documents: the keyword "配置" asks for them.
  fake_.Script(FakeModelReply::Text({"在邮件设置中配置 SMTP。"}));
  // One scripted reply is enough here: the keyword match settles the intent, so the model is
  // needed only for the answer text.
  ApiResponse ask = Post("/api/v2/ai/rag/ask", token, R"({"question":"如何配置 mail settings SMTP host","top_k":0})");
  ASSERT_EQ(ask.ret(), 200) << ask.body;
  const json::object& a = ask.data().as_object();
  EXPECT_EQ(a.at("answer"), "在邮件设置中配置 SMTP。");
  EXPECT_EQ(a.at("used_documents"), true);
  EXPECT_EQ(a.at("question"), "如何配置 mail settings SMTP host");
  EXPECT_EQ(a.at("document_count"), 8);
  EXPECT_EQ(a.at("success"), false);
  // rfind with position 0 is a prefix test. Only the start of the list is compared, so further
  // keywords found in the question do not matter.
  EXPECT_EQ(std::string(a.at("reason").as_string()).rfind("包含关键词: [如何 配置", 0), 0u) << a.at("reason");
  const json::array& docs = a.at("documents").as_array();
  ASSERT_EQ(docs.size(), 3u) << "top_k 0 uses 3";
  // In ask the source is the bare file name, while search below gives the full path there and the
  // bare name as filename. The index counts from 1, so the third document has index 3.
  EXPECT_EQ(docs[0], json::parse(R"({"source":"page2.md","content":"Mail settings hold the SMTP host.",)"
                                 R"("similarity":0.8,"index":1})"));
  EXPECT_EQ(docs[2].at("index"), 3);

  // Without documents: the model's intent stage says no, no "documents" member.
  fake_.Script(FakeModelReply::Text({R"({"need_document_search": false, "reason": "闲聊"})"}));
  // Three replies are scripted for this one question, and they are handed out in order: the intent
  // verdict, the answer, then a verdict again. Swapping them would put the JSON verdict into the
  // answer.
  fake_.Script(FakeModelReply::Text({"你好！"}));
  fake_.Script(FakeModelReply::Text({R"({"need_document_search": false, "reason": "闲聊"})"}));
  ask = Post("/api/v2/ai/rag/ask", token, R"({"question":"nice weather today","top_k":50})");
  ASSERT_EQ(ask.ret(), 200) << ask.body;
  EXPECT_EQ(ask.data().at("answer"), "你好！");
  EXPECT_EQ(ask.data().at("used_documents"), false);
  EXPECT_EQ(ask.data().at("reason"), "闲聊");
  // The scripted verdict carries no confidence, so 0.85 comes from the service itself.
  EXPECT_DOUBLE_EQ(ask.data().at("confidence").to_number<double>(), 0.85);
  EXPECT_FALSE(ask.data().as_object().contains("documents"));

  // The question's length in characters, and a body without a question.
  EXPECT_EQ(Post("/api/v2/ai/rag/ask", token, R"({"question":"a"})").msg(), "Question must be at least 2 characters long");
  // The character is three bytes in UTF-8, so 1001 of them make 3003 bytes and are refused.
  // Cutting three bytes leaves 1000 whole characters, which pass. A limit counted in bytes would
  // refuse both, and cutting one or two bytes would leave broken UTF-8.
  std::string long_question;
  for (int i = 0; i < 1001; ++i) long_question += "问";
  EXPECT_EQ(Post("/api/v2/ai/rag/ask", token, R"({"question":")" + long_question + "\"}").msg(),
            "Question must be less than 1000 characters");
  long_question.resize(long_question.size() - 3);
  ApiResponse thousand = Post("/api/v2/ai/rag/ask", token, R"({"question":")" + long_question + "\"}");
  EXPECT_EQ(thousand.ret(), 200) << thousand.body;
  EXPECT_EQ(thousand.data().at("reason"), "查询过长");
  // A valid body without the question and a body that is cut off in the middle get the same code,
  // 104, unlike the intent and search routes, which are checked by their message.
  EXPECT_EQ(Post("/api/v2/ai/rag/ask", token, R"({"top_k":2})").ret(), 104);
  EXPECT_EQ(Post("/api/v2/ai/rag/ask", token, R"({"question":)").ret(), 104);
  // The model fails: the engine's text stays in the log.
  fake_.Script(FakeModelReply::Of(FakeModelReply::Kind::Status));
  EXPECT_EQ(Post("/api/v2/ai/rag/ask", token, R"({"question":"如何配置"})").msg(), "Failed to process question");

  // Intent.
  ApiResponse intent = Post("/api/v2/ai/rag/intent", token, R"({"query":"配置"})");
  ASSERT_EQ(intent.ret(), 200) << intent.body;
  // The whole object is compared, so a new member in the answer fails this check, while the order
  // of members does not matter. Numbers are compared exactly, hence the confidence written as the
  // double just under 0.8. The query length is 2 for two characters, though they take six bytes.
  EXPECT_EQ(intent.data(), json::parse(R"({"need_document_search":true,"reason":"包含关键词: [配置]",)"
                                       R"("confidence":0.7999999999999999,"method":"keyword","query_length":2,)"
                                       R"("keywords_found":["配置"],"timestamp":0})"));
  EXPECT_EQ(Post("/api/v2/ai/rag/intent", token, R"({"query":"a"})").msg(), "Query must be between 2 and 500 characters");
  // The body is well-formed JSON, but the member has the wrong name, and that counts as an invalid
  // body rather than as a query that is too short.
  EXPECT_EQ(Post("/api/v2/ai/rag/intent", token, R"({"q":"ab"})").msg(), "Invalid request body");

  // Search: similarity and score by rank.
  ApiResponse search = Post("/api/v2/ai/rag/search", token, R"({"query":"kanban boards columns","top_k":50})");
  ASSERT_EQ(search.ret(), 200) << search.body;
  const json::array& results = search.data().at("results").as_array();
  // 50 results are asked for and the store holds 8 chunks, so the answer is bounded by what is
  // there.
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(results[0].at("filename"), "page0.md");
  EXPECT_EQ(results[0].at("source").as_string(), (dir_ / "page0.md").string());
  EXPECT_EQ(results[0].at("content"), "Kanban boards show issues in columns.");
  // The expected figures fit 0.9 less 0.1 for each place, with a floor of 0.3, and a score of 100
  // times that. Position 1 gives 0.8 and 80, position 6 gives 0.3, and position 7 would give 0.2
  // but stays at 0.3, a score of 30. They tell the rank and not the distance measured by the
  // store.
  EXPECT_DOUBLE_EQ(results[1].at("similarity").to_number<double>(), 0.8);
  EXPECT_DOUBLE_EQ(results[1].at("score").to_number<double>(), 80);
  EXPECT_DOUBLE_EQ(results[6].at("similarity").to_number<double>(), 0.3);
  EXPECT_DOUBLE_EQ(results[7].at("score").to_number<double>(), 30);
  EXPECT_EQ(results[7].at("index"), 8);
  EXPECT_EQ(search.data().at("total"), 8);
  EXPECT_EQ(search.data().at("processed"), 8);
  search = Post("/api/v2/ai/rag/search", token, R"({"query":"看板"})");
  EXPECT_EQ(search.data().at("processed"), 5) << "top_k 0 uses 5";
  EXPECT_EQ(Post("/api/v2/ai/rag/search", token, R"({"query":"x"})").msg(), "Query must be between 2 and 200 characters");
  // An array is valid JSON but not an object, so it is refused before any query is looked at.
  EXPECT_EQ(Post("/api/v2/ai/rag/search", token, "[]").msg(), "Invalid request body");
  chroma_.SetDown(true);
  EXPECT_EQ(Post("/api/v2/ai/rag/search", token, R"({"query":"boards"})").msg(), "Failed to search documents");
  chroma_.SetDown(false);

  // Embeddings are asked of the service's default embedding model, never of the chat model.
  int embeddings = 0;
  for (const FakeModelRequest& r : fake_.Requests()) {
    if (r.path.find("embed") == std::string::npos) continue;
    ++embeddings;
    EXPECT_EQ(r.json.at("model"), ai::kOpenAIEmbeddingModel) << r.body;
  }
  EXPECT_GT(embeddings, 0);
}

TEST_F(RagApi, StatusHealthStatisticsKeywordsAndCollection) {
  auto qa = Shared();
  const std::string token = SignIn(kAdminName);
  ApiResponse status = Get("/api/v2/ai/rag/status", token);
  ASSERT_EQ(status.ret(), 200) << status.body;
  const json::object& s = status.data().as_object();
  EXPECT_EQ(s.at("status"), "running");
  EXPECT_EQ(s.at("document_count"), 8);
  // Memory use is a text with its unit here, while the statistics below have separate members in
  // megabytes. The value changes from run to run, so only the unit is checked.
  EXPECT_NE(std::string(s.at("memory_usage").as_string()).find(" MB"), std::string::npos);
  EXPECT_EQ(s.at("chroma_url").as_string(), chroma_.Url());
  EXPECT_EQ(s.at("docs_directory").as_string(), dir_.string());
  EXPECT_EQ(s.at("collection_name"), "markdown_documents");
  EXPECT_GE(s.at("goroutines").as_int64(), 1);
  EXPECT_GE(s.at("cpu_cores").as_int64(), 1);

  ApiResponse health = Get("/api/v2/ai/rag/health", token);
  ASSERT_EQ(health.ret(), 200) << health.body;
  EXPECT_EQ(health.data().at("status"), "healthy");
  EXPECT_GE(health.data().at("active_goroutines").as_int64(), 1);
  // The store is down only while this one request is served. The health route still answers and
  // reports each side separately, so a lost store gives "degraded" with the model still connected,
  // not an error.
  chroma_.SetDown(true);
  health = Get("/api/v2/ai/rag/health", token);
  chroma_.SetDown(false);
  EXPECT_EQ(health.data().at("status"), "degraded");
  EXPECT_EQ(health.data().at("chroma_connected"), false);
  EXPECT_EQ(health.data().at("llm_connected"), true);

  ApiResponse stats = Get("/api/v2/ai/rag/stats", token);
  ASSERT_EQ(stats.ret(), 200) << stats.body;
  // Most of these values depend on the machine and the moment, so only the presence of the names
  // is checked.
  for (const char* key : {"document_count", "keywords_count", "memory_usage_mb", "chroma_url", "collection_name",
                          "docs_directory", "goroutines", "cpu_cores", "memory_alloc_mb", "memory_total_alloc_mb",
                          "memory_sys_mb", "num_gc"}) {
    EXPECT_TRUE(stats.data().as_object().contains(key)) << key;
  }

  ApiResponse keywords = Get("/api/v2/ai/rag/keywords", token);
  ASSERT_EQ(keywords.ret(), 200) << keywords.body;
  // The expected total is taken from the default list itself, so adding a keyword does not break
  // the test. Moving the first one does.
  EXPECT_EQ(keywords.data().at("total_count").as_int64(),
            static_cast<std::int64_t>(ai::DefaultIntentLists().Keywords1.size()));
  EXPECT_EQ(keywords.data().at("keywords").as_array().at(0), "如何");

  ApiResponse collection = Get("/api/v2/ai/rag/collection", token);
  ASSERT_EQ(collection.ret(), 200) << collection.body;
  // The URL is joined in because the fake store's address is known only at run time. The
  // comparison is of parsed values, so the order of members is free.
  EXPECT_EQ(collection.data().at("collection_info"),
            json::parse(R"({"chroma_url":")" + chroma_.Url() +
                        R"(","collection_name":"markdown_documents","document_count":8,"has_embedder":true,)"
                        R"("has_vectorstore":true})"));
}

TEST_F(RagApi, ReloadAndClearNeedTheSystemKeyAndAFailedClearFails) {
  auto qa = Shared();
  const std::string admin = SignIn(kAdminName);
  AddUser("ada");
  const std::string ada = SignIn("ada");

  ApiResponse refused = Post("/api/v2/ai/rag/reload", ada, "{}");
  // The refusal shows both in the HTTP status and in the envelope's ret, unlike the failures
  // further down, which are checked by ret.
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_EQ(refused.ret(), 401);
  EXPECT_EQ(Delete("/api/v2/ai/rag/clear", ada).status, 401);
  EXPECT_EQ(Get("/api/v2/ai/rag/status", ada).ret(), 200) << "the other routes are open to every signed-in user";
  // A successful reload changes the collection's name, as shown below, so the unchanged name
  // proves that the refused calls did not reach the instance.
  EXPECT_EQ(qa->Rag().CollectionName(), "markdown_documents");

  ApiResponse reload = Post("/api/v2/ai/rag/reload", admin, "{}");
  ASSERT_EQ(reload.ret(), 200) << reload.body;
  EXPECT_EQ(reload.data().at("message"), "Documents reloaded successfully");
  EXPECT_EQ(reload.data().at("document_count"), 8);
  EXPECT_EQ(reload.data().at("docs_directory").as_string(), dir_.string());
  // A reload fills a new collection whose name is the base name with a suffix. The store then
  // lists that one alone, so the former collection is gone, and 8 records in it mean the pages
  // were loaded once.
  const std::string fresh = qa->Rag().CollectionName();
  EXPECT_EQ(fresh.rfind("markdown_documents_", 0), 0u) << fresh;
  EXPECT_EQ(chroma_.Collections(), std::vector<std::string>{fresh});
  EXPECT_EQ(chroma_.Records(fresh).size(), 8u) << "no chunk twice";

  // With creation failing, both clear and reload fail, so clear needs a new collection too. The
  // count of 8 afterwards shows that the current collection is kept until its replacement exists:
  // a failed call loses no documents.
  chroma_.FailCreates(true);
  ApiResponse failed = Delete("/api/v2/ai/rag/clear", admin);
  EXPECT_EQ(failed.ret(), 500);
  EXPECT_EQ(failed.msg(), "Failed to clear vector store");
  EXPECT_EQ(Post("/api/v2/ai/rag/reload", admin, "{}").msg(), "Failed to reload documents");
  chroma_.FailCreates(false);
  EXPECT_EQ(qa->Rag().DocumentCount(), 8);

  ApiResponse cleared = Delete("/api/v2/ai/rag/clear", admin);
  ASSERT_EQ(cleared.ret(), 200) << cleared.body;
  EXPECT_EQ(cleared.msg(), "Vector store cleared successfully");
  EXPECT_EQ(cleared.data(), json::object{});
  EXPECT_EQ(qa->Rag().DocumentCount(), 0);
  // After a clear, a search is answered as a failure, not as an empty list of results.
  EXPECT_EQ(Post("/api/v2/ai/rag/search", admin, R"({"query":"boards"})").msg(), "Failed to search documents");
}

TEST_F(RagApi, MadeAtStartFromTheSettingsOrAnsweredAsNotConfigured) {
  const std::string token = SignIn(kAdminName);
  // The settings are changed by plain SQL, so the caches must be reloaded before InitRetrieval can
  // be expected to see the change.
  Sql("UPDATE main_setting SET value = '' WHERE `key` = 'ai_chroma_url'");
  ReloadCaches();
  // Having no address is not an error at start: InitRetrieval succeeds and leaves no instance, and
  // the routes then explain this themselves.
  ASSERT_FALSE(ai::InitRetrieval(dir_.string()));
  EXPECT_EQ(ai::SharedRetrieval(), nullptr);
  for (const char* path : {"/api/v2/ai/rag/status", "/api/v2/ai/rag/keywords", "/api/v2/ai/rag/collection"}) {
    ApiResponse r = Get(path, token);
    EXPECT_EQ(r.ret(), 500) << path;
    EXPECT_EQ(r.msg().rfind("Retrieval is not configured", 0), 0u) << r.body;
  }
  EXPECT_EQ(Post("/api/v2/ai/rag/ask", token, R"({"question":"如何配置"})").msg().rfind("Retrieval is not configured", 0),
            0u);

  // With the address and a default text model, the instance is made and loads the folder.
  ASSERT_FALSE(GlobalDB->Insert(model_));
  Sql("UPDATE main_setting SET value = '" + std::to_string(model_.ID) + "' WHERE `key` = 'ai_text_model_id'");
  Sql("UPDATE main_setting SET value = '" + chroma_.Url() + "' WHERE `key` = 'ai_chroma_url'");
  ReloadCaches();
  utils::Error err = ai::InitRetrieval(dir_.string());
  ASSERT_FALSE(err) << err.message();
  auto qa = ai::SharedRetrieval();
  ASSERT_NE(qa, nullptr);
  // InitRetrieval may return before the folder is loaded, so the count is polled for up to 200
  // times 20 ms, 4 seconds. The check after the loop decides, not the loop.
  for (int i = 0; i < 200 && qa->Rag().DocumentCount() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(qa->Rag().DocumentCount(), 8);
  EXPECT_EQ(qa->Rag().AiModel().BaseUrl, fake_.BaseUrl()) << "the model row's address";
  ApiResponse status = Get("/api/v2/ai/rag/status", token);
  ASSERT_EQ(status.ret(), 200) << status.body;
  EXPECT_EQ(status.data().at("docs_directory").as_string(), dir_.string());

  // A new start over the same store finds the chunks and adds none; its
  // embeddings are asked of the model that the installation's setting names.
  Sql("INSERT INTO main_setting (`key`, title, module, order_weight, value, format) "
      "VALUES ('ai_embedding_model', 'Embedding model', 'ai', 0, 'embed-small', 'string')");
  ReloadCaches();
  ASSERT_FALSE(ai::InitRetrieval(dir_.string()));
  auto again = ai::SharedRetrieval();
  // A second InitRetrieval replaces the shared instance instead of keeping it. The new one reports
  // 8 at once because it counts what the store already holds.
  EXPECT_NE(again, qa);
  EXPECT_EQ(again->Rag().DocumentCount(), 8);
  // The count cannot tell when this load is over, since it is 8 from the beginning. The test waits
  // up to a second for the folder to be set, then 100 ms more, so that chunks added twice would
  // have time to appear.
  for (int i = 0; i < 50 && again->DocsDirectory().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(chroma_.Records("markdown_documents").size(), 8u);
  ASSERT_EQ(Post("/api/v2/ai/rag/search", token, R"({"query":"kanban boards"})").ret(), 200);
  // The newest request at the fake model is the embedding of the search query, so this check must
  // directly follow the search.
  EXPECT_EQ(fake_.Requests().back().json.at("model"), "embed-small") << fake_.Requests().back().body;
}

// A vector store that stays down at start is tried again and again; the
// failed attempts are logged ever more rarely (the 1st, 2nd, 4th, 8th, ...),
// not one line each.
TEST_F(RagApi, RetriesOfAVectorStoreThatStaysDownAreLoggedAtAFallingRate) {
  RefusingPort refusing;
  ASSERT_FALSE(GlobalDB->Insert(model_));
  Sql("UPDATE main_setting SET value = '" + std::to_string(model_.ID) + "' WHERE `key` = 'ai_text_model_id'");
  Sql("UPDATE main_setting SET value = 'http://127.0.0.1:" + std::to_string(refusing.port()) +
      "' WHERE `key` = 'ai_chroma_url'");
  ReloadCaches();
  // Pauses of 1 to 2 ms squeeze many attempts into the wait below. They are process-wide, so they
  // are set back before the first ASSERT on the log, which could otherwise leave the test early
  // with them still in force.
  ai::SetRetrievalRetryPauses(std::chrono::milliseconds(1), std::chrono::milliseconds(2));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ai::InitRetrieval(dir_.string()));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // The retries end before the captured text is taken, so no attempt is still writing to the log
  // while it is read.
  ai::StopRetrievalRetries();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ai::SetRetrievalRetryPauses(std::chrono::seconds(1), std::chrono::minutes(1));
  std::vector<std::uint64_t> logged;
  const std::string mark = "; attempt ";
  // Collects the number behind each mark. stoull stops at the first character that is not a digit,
  // so the rest of the log can follow it.
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    logged.push_back(std::stoull(log.substr(at + mark.size())));
  }
  // Four lines need at least 8 attempts. With pauses of 1 ms or more, 800 ms hold about 800
  // attempts at most, so the last number logged would be 512, the tenth line, and 12 leaves some
  // room. One line per attempt would go far beyond that.
  ASSERT_GE(logged.size(), 4u) << log;
  EXPECT_LE(logged.size(), 12u) << "one line per attempt: " << log.substr(0, 2000);
  // Line i must carry attempt 2 to the power of i: 1, 2, 4, 8 and so on, with none left out or
  // repeated.
  for (std::size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(logged[i], std::uint64_t{1} << i) << log.substr(0, 2000);
}

// A vector store that is down at start is tried again with growing pauses;
// once it answers, retrieval is there and the documents load.
TEST_F(RagApi, AVectorStoreDownAtStartIsReachedOnceItAnswers) {
  const std::string token = SignIn(kAdminName);
  // The store's port refuses connections until the store starts there.
  RefusingPort refusing;
  const unsigned port = refusing.port();
  ASSERT_FALSE(GlobalDB->Insert(model_));
  Sql("UPDATE main_setting SET value = '" + std::to_string(model_.ID) + "' WHERE `key` = 'ai_text_model_id'");
  Sql("UPDATE main_setting SET value = 'http://127.0.0.1:" + std::to_string(port) + "' WHERE `key` = 'ai_chroma_url'");
  ReloadCaches();
  ai::SetRetrievalRetryPauses(std::chrono::milliseconds(50), std::chrono::milliseconds(200));

  utils::Error err = ai::InitRetrieval(dir_.string());
  // Unlike a missing address, an unreachable store is reported as an error, yet one that announces
  // further attempts. Until one succeeds the routes say "not available yet" rather than "not
  // configured".
  EXPECT_NE(err.message().find("trying again"), std::string::npos) << err.message();
  EXPECT_EQ(ai::SharedRetrieval(), nullptr);
  ApiResponse waiting = Get("/api/v2/ai/rag/status", token);
  EXPECT_EQ(waiting.ret(), 500);
  EXPECT_EQ(waiting.msg().rfind("Retrieval is not available yet", 0), 0u) << waiting.body;
  // 400 ms are enough for several attempts at pauses of 50 to 200 ms, and none of them may install
  // an instance.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ai::SharedRetrieval(), nullptr) << "still down";

  // The port must be given up first, because the fake store listens on that same number, the one
  // the setting names.
  refusing.Release();
  FakeChroma later(port);
  std::shared_ptr<ai::SmartQASystem> qa;
  // The condition also assigns qa, so the loop ends as soon as a retry has installed an instance,
  // or after 5 seconds. The documents are awaited separately, since the instance can be there
  // before they are loaded.
  for (int i = 0; i < 250 && !(qa = ai::SharedRetrieval()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(qa, nullptr) << "the store was reached once it answered";
  for (int i = 0; i < 250 && qa->Rag().DocumentCount() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(qa->Rag().DocumentCount(), 8);
  EXPECT_EQ(Get("/api/v2/ai/rag/status", token).ret(), 200);
  ai::SetRetrievalRetryPauses(std::chrono::seconds(1), std::chrono::minutes(1));
  // The store is a local variable here and is gone before TearDown runs, so the shared instance
  // that talks to it is dropped while the store still exists.
  ai::SetSharedRetrieval(nullptr);
}

}  // namespace
}  // namespace morvane::test
