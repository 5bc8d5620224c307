// Retrieval over a folder of Markdown files against the fake model service and
// the fake vector store: the intent detector's stages, the splitter, loading
// in batches with the chunks' metadata, search, the context budget, answers
// with and without documents, a restart and a reload that add nothing twice,
// clearing (also when the store refuses), statistics and health.

#include "service/ai/rag.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

#include "service/ai/chat.hpp"
#include "service/shared/clock.hpp"
#include "support/fake_chroma.hpp"
#include "support/fake_model.hpp"
#include "utils/convert.hpp"

namespace morvane::test {
namespace {

namespace ai = service::ai;
namespace fs = std::filesystem;
namespace json = boost::json;
using Kind = FakeModelReply::Kind;

model::AiModel ModelOf(const FakeModel& fake) {
  model::AiModel m;
  m.Name = "m1";
  m.Protocol = "openai";
  // The address comes from the fake, so requests of a client built from this model go to the fake
  // and need no outside service.
  m.BaseUrl = fake.BaseUrl();
  m.ApiKey = "sk-test";
  return m;
}

std::shared_ptr<const ai::ModelClient> Client(const FakeModel& fake) {
  std::unique_ptr<ai::ModelClient> c;
  // EXPECT and not ASSERT, since the ASSERT macros return without a value and can't stand in a
  // function that returns one. The unique_ptr turns into a shared_ptr on return.
  EXPECT_FALSE(ai::OpenAILlm(ModelOf(fake), c));
  return c;
}

// The texts of the human messages sent to the model, in order.
std::vector<std::string> Asked(const FakeModel& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.Requests()) {
    // The fake also records other requests, such as those for embeddings; only paths with "chat"
    // carry messages.
    if (r.path.find("chat") == std::string::npos) continue;
    // The last message is the one taken, which is the human one when others stand before it.
    out.emplace_back(r.json.at("messages").as_array().back().at("content").as_string());
  }
  return out;
}

// reason_member is a whole line with its comma and line break, or empty to leave the reason out.
// The confidence of 0.3 is there to be ignored: the model cases below expect 0.85.
std::string Reply(bool need, const std::string& reason_member) {
  return std::string("{\n  \"need_document_search\": ") + (need ? "true" : "false") + ",\n" + reason_member +
         "  \"confidence\": 0.3\n}";
}

TEST(QueryIntent, StagesDecideInOrder) {
  FakeModel fake;
  ai::IntentLists lists;
  lists.Keywords1 = {"配置", "install"};
  lists.Excluded = {"hello"};
  lists.Keywords2 = {"error"};
  // "(unclosed" is no valid regular expression. It stands in the list to show that the detector
  // can still be built and that the pattern beside it still matches.
  lists.QuestionPatterns = {"why .* fail", "(unclosed"};
  lists.Keywords3 = {"api"};
  lists.TechnicalPatterns = {"[a-z]+\\.yaml"};
  ai::QueryIntentDetector d(Client(fake), lists);
  // Exactly 500 characters is the longest query let through to the later stages; the table refuses
  // 501 and sends this one to the model.
  const std::string s500(500, 'z');
  // The order of the rows follows the stages. "配" is one character though three bytes, hence too
  // short. "INSTALL api error API" finds its words whatever their case, counts "api" once and
  // lists them in the order of the keyword lists. "hello" is excluded, so "install" beside it
  // doesn't decide, but the patterns are still tried.
  struct Case {
    std::string query;
    FakeModelReply reply;  // used only when the model stage runs
    bool need;
    std::string method, reason;
    double confidence;
    std::vector<std::string> keywords;
  } cases[] = {
      {"a", {}, false, "length_check", "查询过短", 0.9, {}},
      {"配", {}, false, "length_check", "查询过短", 0.9, {}},
      {std::string(501, 'z'), {}, false, "length_check", "查询过长", 0.8, {}},
      {"如何配置", {}, true, "keyword", "包含关键词: [配置]", 0.7 + 0.1, {"配置"}},
      {"INSTALL api error API", {}, true, "keyword", "包含关键词: [install error api]", 0.95, {"install", "error", "api"}},
      {"hello, install why does it fail", {}, true, "pattern", "匹配问题模式: why .* fail", 0.8, {}},
      {"hello edit config.yaml", {}, true, "pattern", "匹配技术模式: [a-z]+\\.yaml", 0.75, {}},
      {"zz", FakeModelReply::Text({Reply(true, "  \"reason\": \"  x  \",\n")}), true, "llm", "x", 0.85, {}},
      {s500, FakeModelReply::Text({Reply(false, "")}), false, "llm", "LLM 分析认为不需要文档搜索", 0.85, {}},
      {"tell me", FakeModelReply::Text({"need_document_search: TRUE"}), true, "llm", "LLM 分析认为需要文档搜索", 0.85, {}},
      {"nice day", FakeModelReply::Of(Kind::Status), false, "fallback", "LLM分析失败，默认不需要文档搜索", 0.6, {}},
  };
  for (const auto& c : cases) {
    const size_t before = fake.Requests().size();
    const bool model_stage = c.method == "llm" || c.method == "fallback";
    // Only the cases that reach the model get a reply, so none is left over to answer a later case
    // in place of its own.
    if (model_stage) fake.Script(c.reply);
    ai::IntentResult r = d.DetectIntent(ai::CallContext{}, c.query);
    SCOPED_TRACE(c.query.substr(0, 40));
    EXPECT_EQ(r.NeedDocumentSearch, c.need);
    EXPECT_EQ(r.Method, c.method);
    EXPECT_EQ(r.Reason, c.reason);
    // EXPECT_DOUBLE_EQ allows a distance of 4 units in the last place, so it can't tell 0.7 + 0.1
    // from 0.8; the strict comparison after the loop shows that the two differ as doubles.
    EXPECT_DOUBLE_EQ(r.Confidence, c.confidence);
    EXPECT_EQ(r.KeywordsFound, c.keywords);
    // The length is counted in characters: "配" gives 1, not its 3 bytes.
    EXPECT_EQ(r.QueryLength, static_cast<std::int64_t>(utils::Utf8Length(c.query)));
    // The failing model in the fallback case also gets just one request, so the detector doesn't
    // ask a second time.
    EXPECT_EQ(fake.Requests().size(), before + (model_stage ? 1 : 0)) << "only the model stage asks the model";
  }
  EXPECT_LT(0.7 + 0.1, 0.8) << "one keyword gives just under 0.8";
  // The model is asked with the query quoted in the prompt, as one human message.
  const std::string prompt = Asked(fake).front();
  // The first recorded prompt belongs to "zz", because the cases before it were decided without
  // the model.
  EXPECT_EQ(prompt.rfind("请分析以下用户查询的意图，判断是否需要查询技术文档或资料：\n\n查询：\"zz\"\n\n", 0), 0u) << prompt;
  EXPECT_NE(prompt.find("对于闲聊、通用知识、个人意见、情感表达等返回 false。"), std::string::npos);
  // Only the first keyword list is handed out, not the other two; GetStats is checked against the
  // same list further down.
  EXPECT_EQ(d.Keywords(), lists.Keywords1);

  // Without any list, every query of 2 to 500 characters is left to the model.
  ai::QueryIntentDetector bare(Client(fake), {});
  // The query holds words that are keywords in the lists above; with empty lists they mean nothing
  // and the model decides.
  fake.Script(FakeModelReply::Text({Reply(true, "")}));
  EXPECT_EQ(bare.DetectIntent({}, "如何配置 api").Method, "llm");
}

TEST(RagSplitter, ChunksKeepTheSizeAndOverlapInCharacters) {
  // Ten paragraphs of 150 characters: six fit in one chunk of 1000, and the
  // last of them (within the 200 of overlap) starts the next chunk.
  std::string text;
  for (int i = 0; i < 10; ++i) {
    // 149 letters and a full stop make 150, and the two line breaks bring each paragraph to 152
    // characters.
    text.append(149, static_cast<char>('a' + i));
    text += ".\n\n";
  }
  auto chunks = ai::SplitText(text);
  ASSERT_EQ(chunks.size(), 2u);
  // Six paragraphs take 6 * 152 - 2 = 910 characters, and a seventh would make 1062. The separator
  // at the end of a chunk is dropped, hence the - 2.
  EXPECT_EQ(chunks[0], text.substr(0, 6 * 152 - 2));
  // The second chunk starts at paragraph index 5, offset 760, which is also the last one of the
  // first chunk, and holds the five paragraphs from there to the end.
  EXPECT_EQ(chunks[1], text.substr(5 * 152, 5 * 152 - 2));

  // 2,500 Chinese characters without any separator are cut anywhere, by characters.
  std::string han;
  for (int i = 0; i < 2500; ++i) han += "文";
  auto pieces = ai::SplitText(han);
  // Each piece starts 1000 - 200 = 800 characters after the one before: 0 to 1000, 800 to 1800,
  // 1600 to 2500. The last one therefore has 900. Each character takes three bytes in UTF-8, so
  // counting bytes would give far more pieces.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(utils::Utf8Length(pieces[0]), 1000u);
  EXPECT_EQ(utils::Utf8Length(pieces[1]), 1000u);
  EXPECT_EQ(utils::Utf8Length(pieces[2]), 900u);
  std::int64_t total = 0;
  for (const auto& p : pieces) total += static_cast<std::int64_t>(utils::Utf8Length(p));
  EXPECT_EQ(total, 2500 + 2 * 200) << "each cut repeats 200 characters";
}

class RagEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ai::SetDefaultModelTimeouts(2000, 2);
    // Shortens the pause between batches, which would otherwise slow the tests. The setting is
    // static and outlives the fixture, so TearDown sets it to 100 again.
    ai::ChromaRAGSystem::SetBatchPauseMs(1);
    // Must come before the first load or search, since it decides which vectors the fake returns
    // for a text.
    model_.UseWordEmbeddings();
    // Process id and test name together keep tests that run at the same time apart. The folder is
    // still emptied first, as a run that broke off may have left one under the same name.
    dir_ = fs::temp_directory_path() /
           ("morvane-rag-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Some tests fix the clock to name their collections; an empty function takes that away again
    // for the tests that follow.
    service::SetClock({});
    ai::ChromaRAGSystem::SetBatchPauseMs(100);
    fs::remove_all(dir_);
  }

  void Write(const std::string& rel, const std::string& text) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so a loader called next finds the
    // whole file.
    std::ofstream(p, std::ios::binary) << text;
  }
  // The help folder of the tests: three Markdown files (one upper-case, one
  // in a sub-folder) and two that are not loaded.
  void WriteHelp() {
    Write("guide.md", "# Boards\n\nKanban boards show issues in columns by status.");
    Write("README.MD", "Install the server with the installer and start the service.");
    Write("sub/mail.markdown", "Mail settings: the SMTP host and port are set in the mail settings.");
    Write("notes.mdx", "Kanban boards are not read from here.");
    Write("plain.txt", "Kanban boards are not read from here either.");
  }
  // An empty name selects the default collection, "markdown_documents". Engines made this way
  // within one test therefore share the same stored chunks, on which the restart test relies.
  std::unique_ptr<ai::ChromaRAGSystem> Engine(const std::string& collection = "") {
    std::unique_ptr<ai::ChromaRAGSystem> rag;
    utils::Error err = ai::ChromaRAGSystem::New(chroma_.Url(), collection, ModelOf(model_), rag);
    EXPECT_FALSE(err) << err.message();
    return rag;
  }
  std::shared_ptr<ai::SmartQASystem> Smart() {
    std::shared_ptr<ai::SmartQASystem> qa;
    utils::Error err = ai::NewSmartQASystem(chroma_.Url(), "", ModelOf(model_), qa);
    EXPECT_FALSE(err) << err.message();
    return qa;
  }
  size_t Upserts() const {
    size_t n = 0;
    // The comparison counts as 0 or 1. One batch makes one such request, so the sum is the number
    // of batches sent, not of chunks.
    for (const auto& r : chroma_.Requests()) n += r.find("/upsert") != std::string::npos;
    return n;
  }

  // The test framework builds a new fixture for each test, so each starts with an empty store and
  // no recorded requests.
  FakeModel model_;
  FakeChroma chroma_;
  fs::path dir_;
};

TEST_F(RagEngine, LoadsMarkdownFilesWithTheirMetadataAndSearchesNearestFirst) {
  WriteHelp();
  auto rag = Engine();
  EXPECT_EQ(rag->CollectionName(), "markdown_documents");
  std::vector<ai::Chunk> found;
  // Searching an empty collection is an error with its own message, not an empty result.
  EXPECT_EQ(rag->SimilaritySearch({}, "boards", 3, found).message(), "Chroma 数据库中暂无文档");

  ::testing::internal::CaptureStderr();
  utils::Error err = rag->LoadMarkdownDocuments(dir_.string());
  // Progress goes to stderr. The capture is ended before the ASSERT, so a failure there can't
  // leave it running.
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(rag->DocumentCount(), 3);
  // Entries in the order of their names: upper-case letters sort first.
  const std::string root = dir_.string();
  auto at = [&log](const std::string& s) { return log.find(s); };
  EXPECT_LT(at("正在加载文档: " + root + "/README.MD"), at("正在加载文档: " + root + "/guide.md"));
  EXPECT_LT(at("正在加载文档: " + root + "/guide.md"), at("正在加载文档: " + root + "/sub/mail.markdown"));
  // The extension must fit as a whole: ".mdx" begins like ".md" but isn't taken.
  EXPECT_EQ(at("notes.mdx"), std::string::npos);
  EXPECT_NE(at("开始处理 3 个文档，分 1 批"), std::string::npos) << log;
  EXPECT_NE(at("成功从所有 Markdown 文件加载了 3 个文档块到 Chroma"), std::string::npos);

  auto records = chroma_.Records("markdown_documents");
  ASSERT_EQ(records.size(), 3u);
  // Index 2 is the file from the sub-folder, since the chunks are stored in the order of loading:
  // README.MD, guide.md, mail.markdown.
  const json::object& m = records[2].metadata.as_object();
  EXPECT_EQ(m.at("source").as_string(), root + "/sub/mail.markdown");
  EXPECT_EQ(m.at("filename").as_string(), "mail.markdown");
  // Chunks are numbered from 1 within their file, and this short file has just one.
  EXPECT_EQ(m.at("chunk_index").as_int64(), 1);
  EXPECT_EQ(m.at("file_size").as_int64(), static_cast<std::int64_t>(fs::file_size(dir_ / "sub/mail.markdown")));
  // Only the shape of the time is checked: it depends on when the test runs, and its ending, Z or
  // an offset, on the machine's time zone.
  EXPECT_TRUE(std::regex_match(std::string(m.at("modified_time").as_string()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << m.at("modified_time");
  EXPECT_EQ(m.at("collection").as_string(), "markdown_documents");
  EXPECT_EQ(m.at("nameSpace").as_string(), "markdown_documents");

  ASSERT_FALSE(rag->SimilaritySearch({}, "kanban boards columns", 2, found));
  ASSERT_EQ(found.size(), 2u);
  // guide.md holds all three words of the query, so it lies nearest under the word embeddings and
  // comes first.
  EXPECT_EQ(found[0].Metadata.at("filename").as_string(), "guide.md");
  ASSERT_FALSE(rag->SimilaritySearch({}, "kanban", 0, found));
  // Five are asked for but only three chunks are stored, so all three come back.
  EXPECT_EQ(found.size(), 3u) << "k 0 asks for 5";

  // A folder that does not exist, and one without Markdown files.
  EXPECT_EQ(rag->LoadMarkdownDocuments(root + "/missing").message(), "文档目录不存在: " + root + "/missing");
  fs::create_directories(dir_ / "empty");
  // The folder isn't empty, it just holds no file that counts as Markdown; the error is the same
  // for this as for having nothing to load.
  Write("empty/a.mdx", "x");
  EXPECT_EQ(rag->LoadMarkdownDocuments(root + "/empty").message(), "在目录 " + root + "/empty 中未找到 Markdown 文档");
}

TEST_F(RagEngine, AddsInBatchesOfTwentyAndKeepsTheBatchesBeforeAFailure) {
  // 41 is two full batches of 20 and one more, so the last batch is as small as it can be.
  for (int i = 0; i < 41; ++i) {
    std::string name = "f";
    // Numbers from 100 to 140 keep the names equally long, so the lexical order is also the
    // numeric one.
    name += std::to_string(100 + i);
    name += ".md";
    Write(name, std::string("page ").append(std::to_string(i)));
  }
  auto rag = Engine();
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(rag->LoadMarkdownDocuments(dir_.string()));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("开始处理 41 个文档，分 3 批"), std::string::npos) << log;
  EXPECT_NE(log.find("正在处理第 1/3 批 (20 个文档)"), std::string::npos);
  EXPECT_NE(log.find("正在处理第 2/3 批 (20 个文档)"), std::string::npos);
  EXPECT_NE(log.find("正在处理第 3/3 批 (1 个文档)"), std::string::npos);
  EXPECT_EQ(Upserts(), 3u);
  EXPECT_EQ(rag->DocumentCount(), 41);

  // The store goes away: the first batch of a new collection fails.
  auto other = Engine("other");
  // The engine is made while the store still answers, so the failure falls in the load and not in
  // New.
  chroma_.SetDown(true);
  utils::Error err = other->LoadMarkdownDocuments(dir_.string());
  chroma_.SetDown(false);
  // The batch error comes back as it is, without the prefix of a failed folder walk.
  EXPECT_EQ(err.message().rfind("遍历目录失败: ", 0), std::string::npos);
  EXPECT_EQ(err.message().rfind("添加文档到 Chroma 失败 (批次 1): ", 0), 0u) << err.message();
  // The count stays at 0, so chunks of a batch that failed aren't counted as stored.
  EXPECT_EQ(other->DocumentCount(), 0);
}

TEST_F(RagEngine, ContextKeepsToItsBudget) {
  std::vector<ai::Chunk> chunks(3);
  // 3990 characters leave 10 of a budget of 4000, so the second chunk is cut to ten and marked
  // with "...". The headings and the dots don't count, and the third chunk gets no heading at all.
  chunks[0].PageContent = std::string(3990, 'a');
  chunks[0].Metadata = json::object{{"source", "/help/x/first.md"}};
  chunks[1].PageContent = std::string(100, 'b');
  // A source that isn't a text must not break the heading; it is shown as an unknown source, while
  // the first chunk shows the last part of its path.
  chunks[1].Metadata = json::object{{"source", 7}};
  chunks[2].PageContent = "never";
  std::string context = ai::ChromaRAGSystem::BuildContextFromDocs(chunks, 1);
  EXPECT_EQ(context, "--- 文档片段 1 (来自: first.md) ---\n" + std::string(3990, 'a') + "\n\n" +
                         "--- 文档片段 2 (来自: 未知来源) ---\n" + std::string(10, 'b') + "...\n\n");
}

TEST_F(RagEngine, AnswersWithDocumentsOrDirectlyAsTheIntentDecides) {
  WriteHelp();
  auto qa = Smart();
  ASSERT_FALSE(qa->LoadDocuments(dir_.string()));
  EXPECT_EQ(qa->DocsDirectory(), dir_.string());
  const size_t asked_before = Asked(model_).size();  // the load's connection probe

  // "配置" is a keyword: the documents are searched and given to the model.
  model_.Script(FakeModelReply::Text({"邮件", "设置"}));
  // The same result object serves all calls below, so the later checks also show that fields from
  // an earlier answer don't linger.
  ai::SmartQASystem::Answered a;
  ASSERT_FALSE(qa->AnswerQuestionWithTopK({}, "如何配置 mail settings smtp", 2, a));
  EXPECT_TRUE(a.used_documents);
  // The reply arrives in two pieces, and the answer is their text joined without anything between.
  EXPECT_EQ(a.answer, "邮件设置");
  ASSERT_EQ(a.chunks.size(), 2u);
  EXPECT_EQ(a.chunks[0].Metadata.at("filename").as_string(), "mail.markdown");
  auto asked = Asked(model_);
  // One chat request in all: the keyword settles the intent, so the model is asked only for the
  // answer.
  ASSERT_EQ(asked.size(), asked_before + 1);
  const std::string& prompt = asked.back();
  EXPECT_EQ(prompt.rfind("请你作为一个专业的文档助手，基于以下提供的文档内容来回答问题。\n\n相关文档内容：\n--- 文档片段 1 (来自: "
                         "mail.markdown) ---\nMail settings",
                         0),
            0u)
      << prompt;
  EXPECT_NE(prompt.find("\n\n问题：如何配置 mail settings smtp\n\n请根据上述文档内容提供准确、简洁的回答。"), std::string::npos);
  EXPECT_NE(prompt.find("请用中文回答，保持回答的专业性和准确性。\n\n回答："), std::string::npos);

  // The model's intent stage says no: the question goes alone, without chunks.
  model_.Script(FakeModelReply::Text({Reply(false, "")}));
  // The replies are used in the order they are scripted: the one before answers the intent
  // question, this one the user's.
  model_.Script(FakeModelReply::Text({"你好！"}));
  ASSERT_FALSE(qa->AnswerQuestionWithTopK({}, "kanban boards columns", 3, a));
  EXPECT_FALSE(a.used_documents);
  EXPECT_TRUE(a.chunks.empty());
  EXPECT_EQ(a.answer, "你好！");
  // The question is sent as typed, without the prompt text that frames answers from documents.
  EXPECT_EQ(Asked(model_).back(), "kanban boards columns");

  // A model that fails while answering with documents.
  model_.Script(FakeModelReply::Of(Kind::Status));
  utils::Error err = qa->AnswerQuestionWithTopK({}, "如何配置", 2, a);
  EXPECT_EQ(err.message().rfind("RAG 回答失败: 生成回答失败: ", 0), 0u) << err.message();
  // The failure comes after the search, so the chunks already found are still handed to the caller
  // along with the error.
  EXPECT_TRUE(a.used_documents);
  EXPECT_FALSE(a.chunks.empty());

  // A deadline that has passed stops the work.
  auto gone = ai::CallContext::WithTimeout(std::chrono::milliseconds(0));
  EXPECT_TRUE(qa->AnswerQuestionWithTopK(gone, "如何配置", 2, a));
}

TEST_F(RagEngine, RestartAndReloadStoreEveryChunkOnce) {
  WriteHelp();
  auto first = Smart();
  ASSERT_FALSE(first->LoadDocuments(dir_.string()));
  ASSERT_EQ(chroma_.Records("markdown_documents").size(), 3u);
  ASSERT_FALSE(first->LoadDocuments(dir_.string()));
  // Three small files fit into one batch, so a single upsert stands for the whole first load.
  EXPECT_EQ(Upserts(), 1u) << "a second load of the same engine does nothing";

  // A new engine over the filled collection knows its chunks and loads nothing.
  auto second = Smart();
  // The count is right before any load, so the engine must take it from the store when it is made.
  EXPECT_EQ(second->Rag().DocumentCount(), 3);
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(second->LoadDocuments(dir_.string()));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Chroma 数据库中已有 3 个文档"), std::string::npos);
  EXPECT_EQ(Upserts(), 1u);
  // Loading the same folder straight into the collection replaces the chunks.
  ASSERT_FALSE(second->Rag().LoadMarkdownDocuments(dir_.string()));
  // Still three and not six: storing the same chunks again overwrites the former records.
  EXPECT_EQ(chroma_.Records("markdown_documents").size(), 3u);
  EXPECT_EQ(second->Rag().DocumentCount(), 3);

  // A reload moves to a fresh collection, drops the old one and loads once.
  service::SetClock([] { return std::int64_t{1718000000}; });
  ASSERT_FALSE(second->ReloadDocuments());
  // The new name is the base name followed by the clock's seconds, which is why the clock is fixed
  // before the reload.
  EXPECT_EQ(second->Rag().CollectionName(), "markdown_documents_1718000000");
  // Comparing the whole list shows both that the new collection exists and that the old one is
  // gone.
  EXPECT_EQ(chroma_.Collections(), std::vector<std::string>{"markdown_documents_1718000000"});
  EXPECT_EQ(chroma_.Records("markdown_documents_1718000000").size(), 3u);
  EXPECT_EQ(second->Rag().DocumentCount(), 3);
  // In the same second again: the name stays short and is still new.
  ASSERT_FALSE(second->ReloadDocuments());
  // 1718000000 is taken by the current collection, so the number goes up by one. It replaces the
  // old suffix; appending it would make the name longer with each reload.
  EXPECT_EQ(second->Rag().CollectionName(), "markdown_documents_1718000001");
  EXPECT_EQ(chroma_.Records("markdown_documents_1718000001").front().metadata.at("collection").as_string(),
            "markdown_documents_1718000001");

  // An engine without a folder cannot reload.
  EXPECT_EQ(Smart()->ReloadDocuments().message(), "文档目录未设置");
}

TEST_F(RagEngine, ClearSwitchesCollectionsAndAFailedClearKeepsTheChunks) {
  WriteHelp();
  auto qa = Smart();
  ASSERT_FALSE(qa->LoadDocuments(dir_.string()));

  // Refusing new collections tests the order within a clear: the new one must exist before the old
  // one is given up.
  chroma_.FailCreates(true);
  ::testing::internal::CaptureStderr();
  utils::Error err = qa->ClearVectorStore();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.message().rfind("创建 Chroma 向量存储失败: ", 0), 0u) << err.message();
  EXPECT_NE(log.find("清空向量数据库失败: "), std::string::npos);
  // Name and count are unchanged, so the engine goes on working with the chunks it had.
  EXPECT_EQ(qa->Rag().CollectionName(), "markdown_documents");
  EXPECT_EQ(qa->Rag().DocumentCount(), 3);
  EXPECT_TRUE(qa->ReloadDocuments()) << "a reload whose clear failed is no success";
  chroma_.FailCreates(false);

  // A fixed time makes the name of the collection after the clear predictable.
  service::SetClock([] { return std::int64_t{1718000500}; });
  ASSERT_FALSE(qa->ClearVectorStore());
  EXPECT_EQ(qa->Rag().CollectionName(), "markdown_documents_1718000500");
  // The engine's own count has to fall with the switch; the search and the question below end at
  // once because of it.
  EXPECT_EQ(qa->Rag().DocumentCount(), 0);
  EXPECT_EQ(chroma_.Collections(), std::vector<std::string>{"markdown_documents_1718000500"});
  std::vector<ai::Chunk> found;
  EXPECT_EQ(qa->Rag().SimilaritySearch({}, "boards", 3, found).message(), "Chroma 数据库中暂无文档");
  ai::SmartQASystem::Answered a;
  // The keyword sends the question to the documents, and with none stored the search error is
  // returned; the engine doesn't fall back to an answer from the model alone.
  err = qa->AnswerQuestionWithTopK({}, "如何配置", 2, a);
  EXPECT_EQ(err.message(), "文档检索失败: Chroma 数据库中暂无文档");
}

TEST_F(RagEngine, StatisticsAndHealth) {
  WriteHelp();
  auto qa = Smart();
  ASSERT_FALSE(qa->LoadDocuments(dir_.string()));
  json::object stats = qa->GetStats();
  EXPECT_EQ(stats.at("document_count").as_int64(), 3);
  // Compared with the size of the default list, so the test stays right when keywords are added to
  // it.
  EXPECT_EQ(stats.at("keywords_count").as_int64(),
            static_cast<std::int64_t>(ai::DefaultIntentLists().Keywords1.size()));
  EXPECT_GT(stats.at("memory_usage_mb").as_double(), 0);
  EXPECT_EQ(stats.at("chroma_url").as_string(), chroma_.Url());
  EXPECT_EQ(stats.at("collection_name").as_string(), "markdown_documents");
  EXPECT_EQ(stats.at("docs_directory").as_string(), dir_.string());
  EXPECT_GE(stats.at("goroutines").as_int64(), 2) << "the fakes' threads count";
  EXPECT_GE(stats.at("cpu_cores").as_int64(), 1);

  json::object h = qa->HealthCheck({});
  EXPECT_EQ(h.at("status").as_string(), "healthy");
  EXPECT_TRUE(h.at("chroma_connected").as_bool());
  EXPECT_TRUE(h.at("llm_connected").as_bool());
  chroma_.SetDown(true);
  h = qa->HealthCheck({});
  // Only the store's flag changes; the model's probe doesn't need the store.
  EXPECT_FALSE(h.at("chroma_connected").as_bool());
  EXPECT_TRUE(h.at("llm_connected").as_bool());
  chroma_.SetDown(false);
  // The probe asks the model first: a failing model fails both.
  model_.Script(FakeModelReply::Of(Kind::Status));
  // Two failing replies, because one health check asks the model twice: once on the way to the
  // store and once for the model itself. With only one scripted, the second probe would not meet
  // this failure.
  model_.Script(FakeModelReply::Of(Kind::Status));
  h = qa->HealthCheck({});
  EXPECT_FALSE(h.at("chroma_connected").as_bool());
  EXPECT_FALSE(h.at("llm_connected").as_bool());
}

}  // namespace
}  // namespace morvane::test
