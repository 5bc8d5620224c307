/*
 * Answers questions from a folder of Markdown files: it cuts them into overlapping chunks, stores
 * their embeddings in a Chroma collection and gives the chunks found for a question to a language
 * model as context. SmartQASystem lets its intent detector decide whether a question needs that
 * search or goes straight to the model. ChromaRAGSystem keeps client, store and collection name
 * together in one State; readers take a snapshot through Current(), and ClearCollection swaps in a
 * new one. One shared instance serves the process: InitRetrieval builds it, and while the store
 * cannot be reached a detached thread tries again until a newer round replaces it.
 */
#include "service/ai/rag.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "service/ai/chat.hpp"
#include "service/ai/models.hpp"
#include "service/shared/clock.hpp"
#include "service/shared/setting.hpp"
#include "utils/convert.hpp"
#include "utils/digest.hpp"

namespace morvane::service::ai {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Atomic because a load on another thread may read it while SetBatchPauseMs changes it.
std::atomic<int> g_batch_pause_ms{100};
constexpr std::size_t kBatchSize = 20;
// Counted in bytes of chunk text, not in characters; the heading lines that BuildContextFromDocs
// adds are not counted.
constexpr std::size_t kContextBudget = 4000;

void Log(const std::string& line) { std::cerr << line << std::endl; }

// ---- the splitter

// The text cut before the separator; "" cuts between characters.
std::vector<std::string> SplitOn(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (std::size_t i = 0; i < text.size();) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so j runs past them: "aé" gives "a"
      // and "é", not three pieces with broken halves.
      std::size_t j = i + 1;
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
      out.push_back(text.substr(i, j - i));
      i = j;
    }
    return out;
  }
  // N separators give N + 1 pieces, empty ones included, so joining them with the same separator
  // restores the text: "a\n" cut at "\n" gives "a" and "".
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    if (at == std::string::npos) break;
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(text.substr(start));
  return out;
}

std::string TrimSpace(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  // Text of blanks only has to stop here, since substr throws when its start is npos.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string Join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Cuts at the coarsest separator the text contains, goes on to finer ones only for pieces that are
// still too long, and packs small neighbours together again. Size and overlap are measured with
// utils::Utf8Length, not in bytes.
class Splitter {
 public:
  Splitter(std::size_t size, std::size_t overlap) : size_(size), overlap_(overlap) {}

  // The separators run from coarse to fine and must not be empty, as back() is read at once. With
  // size 10, overlap 0 and the list of SplitText, "aaaa", a blank line and twelve "b" give three
  // chunks: "aaaa" is kept whole, and the long run, which has no line break or space, is cut by
  // character into ten "b" and two "b".
  std::vector<std::string> Split(const std::string& text, const std::vector<std::string>& separators) const {
    std::vector<std::string> final_chunks;
    std::string sep = separators.back();
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < separators.size(); ++i) {
      // The empty separator matches whatever the text, so anything listed after it would be tried
      // only on pieces it left too long. `rest` holds just the separators after the chosen one,
      // which makes the recursion end.
      if (separators[i].empty() || text.find(separators[i]) != std::string::npos) {
        sep = separators[i];
        rest.assign(separators.begin() + static_cast<std::ptrdiff_t>(i) + 1, separators.end());
        break;
      }
    }
    std::vector<std::string> good;
    for (const auto& s : SplitOn(text, sep)) {
      // Strictly below the size: a piece of exactly size_ characters is still passed on to the
      // finer separators.
      if (Len(s) < size_) {
        good.push_back(s);
        continue;
      }
      // The small pieces gathered so far come before this long one in the text, so they are merged
      // and emitted first to keep the chunks in document order.
      if (!good.empty()) {
        for (auto& m : Merge(good, sep)) final_chunks.push_back(std::move(m));
        good.clear();
      }
      // With no finer separator left the piece is emitted whole, even when it is above the size.
      if (rest.empty()) {
        final_chunks.push_back(s);
      } else {
        for (auto& m : Split(s, rest)) final_chunks.push_back(std::move(m));
      }
    }
    if (!good.empty()) {
      for (auto& m : Merge(good, sep)) final_chunks.push_back(std::move(m));
    }
    return final_chunks;
  }

 private:
  static std::size_t Len(const std::string& s) { return utils::Utf8Length(s); }

  // Joins small pieces into chunks up to the size, each new chunk starting
  // with at most `overlap` characters of the end of the one before.
  std::vector<std::string> Merge(const std::vector<std::string>& splits, const std::string& sep) const {
    // With size 10, overlap 4 and a space as separator, "aaa", "bbb", "ccc" run like this: the
    // first two make 7, and the third would make 7 + 3 + 1 = 11, so "aaa bbb" is emitted. Dropping
    // "aaa" and its space leaves 3, which is within the overlap, and "ccc" joins "bbb" to give
    // "bbb ccc".
    const std::size_t sep_len = Len(sep);
    std::vector<std::string> docs;
    std::vector<std::string> current;
    // Kept equal to the length of `current` joined with the separator; the additions and
    // subtractions below count a separator only where two pieces meet.
    std::size_t total = 0;
    // Does not empty `current`, because its end is the overlap of the next chunk. A chunk of
    // blanks only is dropped.
    auto emit = [&] {
      std::string doc = TrimSpace(Join(current, sep));
      if (!doc.empty()) docs.push_back(std::move(doc));
    };
    for (const auto& s : splits) {
      const std::size_t len = Len(s);
      if (total + len + (current.empty() ? 0 : sep_len) > size_ && !current.empty()) {
        emit();
        // Pieces leave from the front until the rest fits the overlap and also leaves room for the
        // next piece. The test on total > 0 ends the loop when nothing that has a length is left.
        while (total > overlap_ || (total + len + (current.empty() ? 0 : sep_len) > size_ && total > 0)) {
          total -= Len(current.front()) + (current.size() > 1 ? sep_len : 0);
          current.erase(current.begin());
        }
      }
      current.push_back(s);
      total += len + (current.size() > 1 ? sep_len : 0);
    }
    emit();
    return docs;
  }

  std::size_t size_, overlap_;
};

// ---- loading

bool IsMarkdown(const std::string& name) {
  std::string l = utils::LowerAscii(name);
  auto ends = [&l](std::string_view suffix) {
    // The size test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix. As `l` is in lower case, "README.MD" counts too.
    return l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends(".md") || ends(".markdown");
}

// RFC 3339 to the second with the machine's offset, "Z" when it is 0.
std::string Rfc3339(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  // The sign is written separately, so the minutes are taken from the absolute value: 19800
  // seconds give 330 and "+05:30", -12600 give 210 and "-03:30". The remainder keeps the hours to
  // two digits.
  const int minutes = static_cast<int>(std::labs(off) / 60 % (100 * 60));
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", off < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return std::string(buf) + zone;
}

// A duration as "150ms", "1.5s" or "2m3.25s".
std::string DurationText(std::chrono::steady_clock::duration d) {
  double ms = std::chrono::duration<double, std::milli>(d).count();
  // The three decimals guarantee a point in the text, so stripping zeros cannot eat into the whole
  // number: "100.000" becomes "100." and then "100", and "1.500" becomes "1.5".
  auto trimmed = [](double v) {
    std::ostringstream o;
    o.setf(std::ios::fixed);
    o.precision(3);
    o << v;
    std::string s = o.str();
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  if (ms < 1000) return trimmed(ms) + "ms";
  double secs = ms / 1000;
  if (secs < 60) return trimmed(secs) + "s";
  // 123250 ms are 123.25 seconds: 2 whole minutes, and 123.25 - 120 leaves "3.25", so the text is
  // "2m3.25s".
  auto minutes = static_cast<long>(secs / 60);
  return std::to_string(minutes) + "m" + trimmed(secs - 60.0 * static_cast<double>(minutes)) + "s";
}

// Handed by reference through the whole walk. It collects the chunks of all files in memory before
// the first one is embedded.
struct WalkState {
  std::string collection;
  std::vector<Chunk> chunks;
};

utils::Error LoadFile(const std::string& path, const std::string& name, WalkState& st) {
  Log("正在加载文档: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::Error("打开文件失败 " + path + ": cannot open the file");
  std::stringstream text;
  text << in.rdbuf();
  // bad() tells a real read error from an empty file, which only sets the fail state of `text` and
  // is no error here.
  if (in.bad()) return utils::Error("加载分割文档失败 " + path + ": cannot read the file");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return utils::Error("打开文件失败 " + path + ": cannot stat the file");
  // An empty file gives no pieces and so adds nothing to the walk.
  std::vector<std::string> pieces = SplitText(text.str());
  std::int64_t index = 0;
  for (auto& p : pieces) {
    Chunk c;
    c.PageContent = std::move(p);
    // The index counts from 1 within each file and stays a signed 64-bit number, the type ChunkId
    // tests for. "source" and "chunk_index" are part of a chunk's id, so changing their form
    // changes the ids of the same documents.
    c.Metadata = json::object{{"source", path},
                              {"filename", name},
                              {"chunk_index", ++index},
                              {"file_size", static_cast<std::int64_t>(info.st_size)},
                              {"modified_time", Rfc3339(info.st_mtime)},
                              {"collection", st.collection}};
    st.chunks.push_back(std::move(c));
  }
  Log("从 " + path + " 处理了 " + std::to_string(pieces.size()) + " 个文本块");
  return {};
}

// The folder's entries in the order of their names, folders walked as met
// (a link to a folder is not followed, so a link loop cannot recurse).
utils::Error Walk(const std::string& dir, WalkState& st) {
  // The entries are gathered first because a directory iterator gives them in no fixed order;
  // sorting makes the chunks and batches come out alike on each run.
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // An error code of its own: an entry whose type cannot be read is handled as a file and does
    // not end the listing through `ec`.
    std::error_code type_ec;
    entries.emplace_back(it->path().filename().string(),
                         it->symlink_status(type_ec).type() == fs::file_type::directory);
  }
  if (ec) return utils::Error(ec.message());
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, is_dir] : entries) {
    const std::string path = dir + "/" + name;
    if (is_dir) {
      // The first failure ends the whole walk. The caller stores chunks only after a complete
      // walk, so nothing has been written by then.
      if (utils::Error err = Walk(path, st)) return err;
    } else if (IsMarkdown(name)) {
      if (utils::Error err = LoadFile(path, name, st)) return err;
    }
  }
  return {};
}

// The id of a chunk: the same file, place and text give the same id, so
// storing a folder again replaces its chunks instead of adding copies.
std::string ChunkId(const Chunk& c) {
  const json::value* source = c.Metadata.if_contains("source");
  const json::value* index = c.Metadata.if_contains("chunk_index");
  // The line breaks keep the three parts apart, as in "/docs/a.md", "3" and the text. A missing
  // part counts as empty. Text that changes or moves to another index gets a new id and does not
  // replace its earlier chunk.
  std::string key = (source && source->is_string() ? std::string(source->get_string()) : "") + "\n" +
                    (index && index->is_int64() ? std::to_string(index->get_int64()) : "") + "\n" + c.PageContent;
  return utils::MD5V(key);
}

utils::Error NewClient(const model::AiModel& m, std::shared_ptr<const ModelClient>& out) {
  std::unique_ptr<ModelClient> client;
  // Any protocol other than "openai", the empty one included, gets the Ollama client.
  if (m.Protocol == "openai") {
    if (utils::Error err = OpenAILlm(m, client)) return utils::Error("Create LLM failed: " + err.message());
  } else if (utils::Error err = OllamaLlm(m, client)) {
    return utils::Error("Create ollama LLM failed: " + err.message());
  }
  out = std::move(client);
  return {};
}

}  // namespace

std::string SourceName(const json::object& m, const char* fallback) {
  const json::value* v = m.if_contains("source");
  if (!v || !v->is_string()) return fallback;
  std::string name = fs::path(std::string(v->get_string())).filename().string();
  // A path that ends in a slash has no file name, so it takes the fallback as well.
  return name.empty() ? fallback : name;
}

std::string CutUtf8(const std::string& text, std::size_t n) {
  // Also ensures that text[n] exists for the step back below. In "aé" (3 bytes) with n = 2,
  // text[2] continues the "é", so n drops to 1 and the result is "a" instead of half a character.
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::vector<std::string> SplitText(const std::string& text, std::size_t chunk_size, std::size_t overlap) {
  // Paragraphs first, then lines, words and single characters. The empty separator at the end lets
  // a long run without spaces be cut too.
  return Splitter(chunk_size, overlap).Split(text, {"\n\n", "\n", " ", ""});
}

// ---- the engine

void ChromaRAGSystem::SetBatchPauseMs(int ms) { g_batch_pause_ms = ms; }

utils::Error ChromaRAGSystem::New(const std::string& chroma_url, const std::string& collection,
                                  const model::AiModel& model, std::unique_ptr<ChromaRAGSystem>& out) {
  // Filled in here and afterwards shared as const, so that readers can use a State without holding
  // a lock. `out` is set only at the very end, when everything has succeeded.
  auto state = std::make_shared<State>();
  if (utils::Error err = NewClient(model, state->llm)) return err;
  state->collection = collection.empty() ? kDefaultCollection : collection;
  std::unique_ptr<ChromaStore> store;
  if (utils::Error err = ChromaStore::Open(chroma_url, state->collection, "l2", store)) {
    // The inner message has to stay in the text: InitRetrieval and the retry thread search it for
    // kStoreUnreachable to decide whether to try again.
    return utils::Error("创建 Chroma 向量存储失败: " + err.message());
  }
  std::int64_t count = 0;
  // A failed count is logged and does not stop the engine from being made.
  if (utils::Error err = store->Count(count)) Log("读取集合文档数量失败: " + err.message());
  state->store = std::move(store);
  std::unique_ptr<ChromaRAGSystem> rag(new ChromaRAGSystem());
  rag->ai_model_ = model;
  rag->chroma_url_ = chroma_url;
  rag->base_collection_ = state->collection;
  rag->state_ = std::move(state);
  rag->document_count_ = count;
  out = std::move(rag);
  return {};
}

// The lock covers only the copy of the pointer. The caller's copy keeps client and store alive and
// matched to each other, even if ClearCollection swaps the state in the middle of a search.
std::shared_ptr<const ChromaRAGSystem::State> ChromaRAGSystem::Current() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

std::string ChromaRAGSystem::CollectionName() const { return Current()->collection; }
bool ChromaRAGSystem::HasEmbedder() const { return Current()->llm != nullptr; }
bool ChromaRAGSystem::HasVectorStore() const { return Current()->store != nullptr; }

utils::Error ChromaRAGSystem::Embed(const ModelClient& llm, const std::vector<std::string>& texts,
                                    std::vector<std::vector<double>>& out) const {
  if (utils::Error err = llm.Embed(texts, out)) return utils::Error("embedding failed: " + err.message());
  // Callers index the vectors by the position of their texts (vectors[0], vectors[i - from]), so a
  // different number would read out of range or pair a text with the wrong vector.
  if (out.size() != texts.size()) return utils::Error("embedding failed: the model gave another number of vectors");
  return {};
}

utils::Error ChromaRAGSystem::LoadMarkdownDocuments(const std::string& folder) {
  // Held for the whole load, so ClearCollection cannot switch the collection between two batches.
  std::lock_guard ops(ops_mu_);
  auto state = Current();
  std::error_code ec;
  if (!fs::exists(folder, ec)) return utils::Error("文档目录不存在: " + folder);
  Log("开始扫描目录: " + folder);
  WalkState walk;
  walk.collection = state->collection;
  // The path goes into each chunk's id, so "docs" and "docs/" must give the same source; "/" alone
  // is kept.
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (utils::Error err = Walk(root, walk)) return utils::Error("遍历目录失败: " + err.message());
  if (walk.chunks.empty()) return utils::Error("在目录 " + folder + " 中未找到 Markdown 文档");
  const std::size_t total = walk.chunks.size();
  // Rounds up: 45 chunks give (45 + 19) / 20 = 3 batches, the last one from 40 to 45.
  const std::size_t batches = (total + kBatchSize - 1) / kBatchSize;
  Log("开始处理 " + std::to_string(total) + " 个文档，分 " + std::to_string(batches) + " 批");
  for (std::size_t b = 0; b < batches; ++b) {
    const std::size_t from = b * kBatchSize, to = std::min(total, from + kBatchSize);
    Log("正在处理第 " + std::to_string(b + 1) + "/" + std::to_string(batches) + " 批 (" + std::to_string(to - from) +
        " 个文档)");
    std::vector<std::string> texts;
    for (std::size_t i = from; i < to; ++i) texts.push_back(walk.chunks[i].PageContent);
    std::vector<std::vector<double>> vectors;
    utils::Error err = Embed(*state->llm, texts, vectors);
    if (!err) {
      std::vector<StoreChunk> batch;
      for (std::size_t i = from; i < to; ++i) {
        batch.push_back({ChunkId(walk.chunks[i]), walk.chunks[i].PageContent, walk.chunks[i].Metadata,
                         std::move(vectors[i - from])});
      }
      err = state->store->Upsert(batch);
    }
    // Batches before the failed one stay stored and counted; nothing is rolled back.
    if (err) return utils::Error("添加文档到 Chroma 失败 (批次 " + std::to_string(b + 1) + "): " + err.message());
    // Counted batch by batch, because SimilaritySearch refuses to work at 0: questions can be
    // answered from the first batch on while the rest is loading.
    document_count_ += static_cast<std::int64_t>(to - from);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_batch_pause_ms.load()));
  }
  Log("成功从所有 Markdown 文件加载了 " + std::to_string(total) + " 个文档块到 Chroma");
  // Chunks stored before under the same ids were replaced: the store's count is the truth.
  std::int64_t stored = 0;
  // An error counts as true here, so the number of chunks loaded stands in when the store cannot
  // be asked.
  document_count_ = state->store->Count(stored) ? static_cast<std::int64_t>(total) : stored;
  return {};
}

utils::Error ChromaRAGSystem::SimilaritySearch(const CallContext& ctx, const std::string& query, int k,
                                               std::vector<Chunk>& out) const {
  out.clear();
  // Checked first, so that an empty store costs no embedding request.
  if (document_count_.load() == 0) return utils::Error("Chroma 数据库中暂无文档");
  if (k <= 0) k = 5;
  auto state = Current();
  if (ctx.Done()) return utils::Error("context deadline exceeded");
  std::vector<std::vector<double>> vectors;
  if (utils::Error err = Embed(*state->llm, {query}, vectors)) return err;
  // Embed is not given the context, so the deadline is tested on both sides of it; the query then
  // gets only the time that remains.
  if (ctx.Done()) return utils::Error("context deadline exceeded");
  std::vector<FoundChunk> found;
  if (utils::Error err = state->store->Query(vectors[0], k, ctx.RemainingMs(), found)) return err;
  for (auto& f : found) out.push_back({std::move(f.Text), std::move(f.Metadata)});
  return {};
}

std::string ChromaRAGSystem::BuildContextFromDocs(const std::vector<Chunk>& chunks, int /*k*/) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (used >= kContextBudget) break;
    std::string text = chunks[i].PageContent;
    // At least 1, because the loop ends once the budget is reached. With 3900 bytes used, a text
    // of 500 is cut to at most 100 and gets "...". CutUtf8 steps back no more than 3 bytes in
    // valid UTF-8 and the dots add 3, so a cut text always fills the budget and is the last one.
    const std::size_t left = kContextBudget - used;
    if (text.size() > left) text = CutUtf8(text, left) + "...";
    out += "--- 文档片段 " + std::to_string(i + 1) + " (来自: " + SourceName(chunks[i].Metadata, "未知来源") +
           ") ---\n" + text + "\n\n";
    used += text.size();
  }
  return out;
}

utils::Error ChromaRAGSystem::Generate(const CallContext& ctx, const std::string& text, std::string& answer) const {
  // The temporary pointer from Current() lives until the end of this statement, which keeps the
  // client alive for the whole call even if the state is swapped meanwhile.
  return AskModel(*Current()->llm, ctx, text, answer);
}

utils::Error ChromaRAGSystem::AskQuestionWithRAG(const CallContext& ctx, const std::string& question, int k,
                                                 std::string& answer) const {
  answer.clear();
  // Set before the search, whose own default of 5 therefore does not apply here.
  if (k <= 0) k = 3;
  std::vector<Chunk> chunks;
  if (utils::Error err = SimilaritySearch(ctx, question, k, chunks)) {
    return utils::Error("相似度搜索失败: " + err.message());
  }
  // Without chunks the model is not asked at all: the fixed answer counts as success.
  if (chunks.empty()) {
    answer = "没有找到相关的文档内容。";
    return {};
  }
  const std::string prompt =
      "请你作为一个专业的文档助手，基于以下提供的文档内容来回答问题。\n\n相关文档内容：\n" +
      BuildContextFromDocs(chunks, k) + "\n\n问题：" + question +
      "\n\n请根据上述文档内容提供准确、简洁的回答。如果文档中没有相关信息，请如实说明\"根据现有文档，无法找到相关信息\"。"
      "\n\n请用中文回答，保持回答的专业性和准确性。\n\n回答：";
  if (utils::Error err = Generate(ctx, prompt, answer)) return utils::Error("生成回答失败: " + err.message());
  return {};
}

utils::Error ChromaRAGSystem::ClearCollection() {
  std::lock_guard ops(ops_mu_);
  // This snapshot keeps the old store usable after the swap, when its collection is deleted.
  auto old = Current();
  // A name of its own for every clear, made from the name the engine began with.
  std::int64_t secs = Now();
  // Built from base_collection_ and not from the current name, so suffixes do not pile up: "docs"
  // gives "docs_1700000000" and later "docs_1700000500". The loop moves the number on when the
  // previous clear took the same second.
  std::string name = base_collection_ + "_" + std::to_string(secs);
  while (name == old->collection) name = base_collection_ + "_" + std::to_string(++secs);
  std::unique_ptr<ChromaRAGSystem> fresh;
  // The new collection is opened before anything changes, so a failure leaves the engine on the
  // old one with its documents.
  if (utils::Error err = New(chroma_url_, name, ai_model_, fresh)) return err;
  {
    // Searches under way finish on the old snapshot and later ones see the new state. The lock
    // ends before the old collection is deleted, so no reader waits for that request.
    std::lock_guard lock(state_mu_);
    state_ = fresh->state_;
  }
  document_count_ = fresh->document_count_.load();
  Log("已切换到新集合: " + name);
  // The collection left behind is deleted: otherwise every clear and reload
  // would leave a full copy of the documents on the server.
  if (utils::Error err = old->store->DeleteCollection()) Log("删除旧集合失败 " + old->collection + ": " + err.message());
  return {};
}

// Tries chat, embedding and a query in that order and stops at the first failure. The contents of
// the answers do not matter.
utils::Error ChromaRAGSystem::TestConnection(const CallContext& ctx) const {
  auto state = Current();
  std::string answer;
  if (utils::Error err = AskModel(*state->llm, ctx, "test", answer)) {
    return utils::Error("LLM 连接测试失败: " + err.message());
  }
  std::vector<std::vector<double>> vectors;
  std::vector<FoundChunk> found;
  utils::Error err = Embed(*state->llm, {"test"}, vectors);
  // Skipped after a failed embedding, as there may be no vectors[0] then.
  if (!err) err = state->store->Query(vectors[0], 1, ctx.RemainingMs(), found);
  if (err) return utils::Error("Chroma 连接测试失败: " + err.message());
  return {};
}

// ---- the shared question answering

SmartQASystem::SmartQASystem(std::unique_ptr<ChromaRAGSystem> rag, std::unique_ptr<QueryIntentDetector> detector)
    : rag_(std::move(rag)), detector_(std::move(detector)) {}

// The folder has a mutex of its own, so GetStats can read it while a long load holds load_mu_.
std::string SmartQASystem::DocsDirectory() const {
  std::lock_guard lock(dir_mu_);
  return docs_dir_;
}

utils::Error SmartQASystem::AnswerQuestionWithTopK(const CallContext& ctx, const std::string& question, int k,
                                                   Answered& out) const {
  out = {};
  IntentResult intent = detector_->DetectIntent(ctx, question);
  if (intent.NeedDocumentSearch) {
    // Set before the search, so the caller sees that documents were asked for even when the search
    // fails.
    out.used_documents = true;
    // This search supplies the chunks given back to the caller; AskQuestionWithRAG runs its own
    // for the prompt. With k above 0 both use the same number.
    if (utils::Error err = rag_->SimilaritySearch(ctx, question, k, out.chunks)) {
      return utils::Error("文档检索失败: " + err.message());
    }
    if (utils::Error err = rag_->AskQuestionWithRAG(ctx, question, k, out.answer)) {
      return utils::Error("RAG 回答失败: " + err.message());
    }
    return {};
  }
  return rag_->Generate(ctx, question, out.answer);
}

utils::Error SmartQASystem::LoadDocuments(const std::string& folder) {
  std::lock_guard lock(load_mu_);
  {
    // Stored before anything can fail, so ReloadDocuments knows the folder even after a load that
    // went wrong.
    std::lock_guard dir(dir_mu_);
    docs_dir_ = folder;
  }
  Log("测试 Chroma 连接...");
  // A failed test is only logged, and the steps below still run.
  if (utils::Error err = rag_->TestConnection(CallContext{})) {
    Log("Chroma 连接测试失败: " + err.message() + "，请确保 Chroma 服务运行在 localhost:8000");
  } else {
    Log("Chroma 连接成功");
  }
  // Documents already in the collection count as loaded, and new or changed files are not looked
  // for. Reading the folder again takes ReloadDocuments, which clears first.
  if (std::int64_t count = rag_->DocumentCount(); count != 0) {
    Log("Chroma 数据库中已有 " + std::to_string(count) + " 个文档");
    return {};
  }
  Log("开始加载文档从: " + folder);
  auto start = std::chrono::steady_clock::now();
  if (utils::Error err = rag_->LoadMarkdownDocuments(folder)) return utils::Error("加载文档失败: " + err.message());
  Log("文档加载完成, 耗时=" + DurationText(std::chrono::steady_clock::now() - start) +
      ", 文档数量=" + std::to_string(rag_->DocumentCount()));
  return {};
}

utils::Error SmartQASystem::ReloadDocuments() {
  const std::string folder = DocsDirectory();
  if (folder.empty()) return utils::Error("文档目录未设置");
  Log("重新加载文档从: " + folder);
  {
    // The block gives load_mu_ back before LoadDocuments takes it itself; holding it across that
    // call would block this thread on its own lock.
    std::lock_guard lock(load_mu_);
    if (utils::Error err = rag_->ClearCollection()) {
      Log("清空集合失败: " + err.message());
      // The old collection still holds its chunks: a load would do nothing
      // and the reload would look successful.
      if (rag_->DocumentCount() != 0) return utils::Error("清空集合失败: " + err.message());
    }
  }
  return LoadDocuments(folder);
}

// Loads nothing afterwards: while the new collection is empty, SimilaritySearch answers with its
// error about missing documents.
utils::Error SmartQASystem::ClearVectorStore() {
  std::lock_guard lock(load_mu_);
  if (utils::Error err = rag_->ClearCollection()) {
    Log("清空向量数据库失败: " + err.message());
    return err;
  }
  Log("向量数据库已清空");
  return {};
}

json::object SmartQASystem::GetStats() const {
  // Read once for all the fields below. The field "goroutines" carries the number of threads of
  // the process.
  ProcessStats p = ReadProcessStats();
  return json::object{{"document_count", rag_->DocumentCount()},
                      {"keywords_count", static_cast<std::int64_t>(detector_->Keywords().size())},
                      {"memory_usage_mb", p.heap_in_use_mb},
                      {"chroma_url", rag_->ChromaURL()},
                      {"collection_name", rag_->CollectionName()},
                      {"docs_directory", DocsDirectory()},
                      {"goroutines", p.threads},
                      {"cpu_cores", p.cpu_cores}};
}

json::object SmartQASystem::HealthCheck(const CallContext& ctx) const {
  // An error converts to true, hence the negation. TestConnection also asks the chat model and
  // embeds a text, so chroma_connected is true only when all of that worked.
  const bool chroma = !rag_->TestConnection(ctx);
  std::string answer;
  const bool llm = !rag_->Generate(ctx, "test", answer);
  return json::object{{"status", "healthy"},
                      {"timestamp", Now()},
                      {"document_count", rag_->DocumentCount()},
                      {"chroma_connected", chroma},
                      {"llm_connected", llm}};
}

utils::Error NewSmartQASystem(const std::string& chroma_url, const std::string& collection,
                              const model::AiModel& model, std::shared_ptr<SmartQASystem>& out) {
  std::unique_ptr<ChromaRAGSystem> rag;
  // Passed on unchanged, so that the marker kStoreUnreachable still reaches the callers that
  // search for it.
  if (utils::Error err = ChromaRAGSystem::New(chroma_url, collection, model, rag)) return err;
  std::shared_ptr<const ModelClient> detector_llm;
  // The detector gets a client of its own, which stays the same when ClearCollection replaces the
  // engine's state.
  if (utils::Error err = NewClient(model, detector_llm)) return err;
  out = std::make_shared<SmartQASystem>(
      std::move(rag), std::make_unique<QueryIntentDetector>(std::move(detector_llm), DefaultIntentLists()));
  return {};
}

ProcessStats ReadProcessStats() {
  ProcessStats p;
  struct mallinfo2 mi = mallinfo2();
  // Blocks that malloc maps directly are counted in hblkhd and not in uordblks or arena, so they
  // are added to both sums. The division turns bytes into units of 1024 * 1024.
  p.heap_in_use_mb = static_cast<double>(mi.uordblks + mi.hblkhd) / 1048576.0;
  p.heap_system_mb = static_cast<double>(mi.arena + mi.hblkhd) / 1048576.0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) {
      // "Threads:" is 8 characters long, so the number starts after it, and atoll skips the tab in
      // between. Unreadable text gives 0, which is raised to 1.
      p.threads = std::max<std::int64_t>(1, std::atoll(line.c_str() + 8));
      break;
    }
  }
  // hardware_concurrency may return 0 when the number is unknown.
  p.cpu_cores = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::thread::hardware_concurrency()));
  return p;
}

// ---- the shared instance

namespace {

// Guards all the variables below. Building an instance takes network calls, so it is done without
// holding this lock.
std::mutex g_shared_mu;
std::condition_variable g_retry_cv;
std::shared_ptr<SmartQASystem> g_shared;
bool g_start_failed = false;
bool g_retrying = false;  // the vector store is tried again on a task of its own
// Each InitRetrieval (and StopRetrievalRetries) starts a new round: the
// attempts of an earlier one end.
unsigned g_round = 0;
std::chrono::milliseconds g_first_pause{1000};
std::chrono::milliseconds g_longest_pause{60000};

}  // namespace

// Null while there is no instance. The returned copy keeps the instance alive for the caller even
// if another one is set meanwhile.
std::shared_ptr<SmartQASystem> SharedRetrieval() {
  std::lock_guard lock(g_shared_mu);
  return g_shared;
}

void SetSharedRetrieval(std::shared_ptr<SmartQASystem> instance) {
  std::lock_guard lock(g_shared_mu);
  g_shared = std::move(instance);
}

std::string RetrievalUnavailableMessage() {
  std::lock_guard lock(g_shared_mu);
  if (g_retrying) return "Retrieval is not available yet: the vector store cannot be reached; the server tries again";
  return g_start_failed ? "Retrieval is not available: the vector store or the model could not be set up at start"
                        : "Retrieval is not configured: set the vector-store address (ai_chroma_url) and a default "
                          "text model";
}

namespace {

// Records the failure for RetrievalUnavailableMessage and gives the error back, so a caller can do
// both in one return.
utils::Error StartFailed(utils::Error err) {
  std::lock_guard lock(g_shared_mu);
  g_start_failed = true;
  return err;
}

void LoadInBackground(const std::shared_ptr<SmartQASystem>& qa, const std::string& docs_folder) {
  std::error_code ec;
  // A missing folder is no error: retrieval then works with what the collection already holds.
  if (!fs::is_directory(docs_folder, ec)) return;
  // The thread is detached and outlives this call, so it takes its own copies of the pointer and
  // the folder.
  std::thread([qa, docs_folder] {
    if (utils::Error err = qa->LoadDocuments(docs_folder)) Log("retrieval: " + err.message());
  }).detach();
}

// Whether the failed attempt is one to log: the 1st, 2nd, 4th, 8th and so on,
// so that a store that stays down fills the log ever more slowly.
bool LoggedAttempt(std::uint64_t attempt) { return attempt != 0 && (attempt & (attempt - 1)) == 0; }

// Makes the instance again with growing pauses until the store answers, an
// attempt fails for another reason, or a new round begins.
void RetryUntilReached(unsigned round, std::string url, model::AiModel m, std::string docs_folder) {
  std::thread([round, url = std::move(url), m = std::move(m), docs_folder = std::move(docs_folder)] {
    std::unique_lock lock(g_shared_mu);
    std::chrono::milliseconds pause = g_first_pause;
    std::uint64_t failed = 0;
    for (;;) {
      // Waiting gives the lock up. A time-out means the next attempt is due; a true result means
      // the round has changed. The condition is tested before the first wait too, so a stop that
      // came before the thread got here is not missed.
      if (g_retry_cv.wait_for(lock, pause, [round] { return g_round != round; })) return;
      const std::chrono::milliseconds longest = g_longest_pause;
      lock.unlock();
      std::shared_ptr<SmartQASystem> qa;
      utils::Error err = NewSmartQASystem(url, kDefaultCollection, m, qa);
      lock.lock();
      // Tested again because a stop or a new InitRetrieval may have come while the lock was open.
      // The instance just built is then dropped, so it cannot replace a newer one.
      if (g_round != round) return;
      if (!err) {
        // The flags and the instance change under one lock, so RetrievalUnavailableMessage does
        // not see a half-made switch.
        g_retrying = false;
        g_start_failed = false;
        g_shared = qa;
        lock.unlock();
        Log("retrieval: the vector store answers again, retrieval is available");
        LoadInBackground(qa, docs_folder);
        return;
      }
      // Only an unreachable store is worth waiting for. Any other error ends the attempts and is
      // remembered as a failed start.
      if (err.message().find(kStoreUnreachable) == std::string::npos) {
        g_retrying = false;
        g_start_failed = true;
        lock.unlock();
        Log("retrieval: " + err.message());
        return;
      }
      // With the default pauses the waits are 1, 2, 4, 8, 16 and 32 seconds and then 60 each time,
      // as 64 is above the limit. It is doubled before the log line, so the line names the wait
      // that really follows.
      pause = std::min(pause * 2, longest);
      // Powers of two have a single bit set, so attempt 4 is logged (4 & 3 = 0), 5 to 7 are not,
      // and the next line comes at 4 * 2 = 8.
      if (LoggedAttempt(++failed)) {
        Log("retrieval: " + err.message() + "; attempt " + std::to_string(failed) + " failed, trying again in " +
            std::to_string(pause.count()) + " ms (the next line at attempt " + std::to_string(failed * 2) + ")");
      }
    }
  }).detach();
}

}  // namespace

void SetRetrievalRetryPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
  // The first pause is read when a retry thread starts, the longest again at each attempt, so a
  // running thread takes up only the new limit.
  std::lock_guard lock(g_shared_mu);
  g_first_pause = first;
  g_longest_pause = longest;
}

void StopRetrievalRetries() {
  {
    std::lock_guard lock(g_shared_mu);
    // The thread of the earlier round compares this number and ends. An attempt already under way
    // is not interrupted or waited for: its result is dropped when it returns.
    ++g_round;
    g_retrying = false;
  }
  // Notified after the lock is released, so the woken thread can take it at once.
  g_retry_cv.notify_all();
}

utils::Error InitRetrieval(const std::string& docs_folder) {
  // Comes first, so that a thread of an earlier start can no longer publish its instance over the
  // result of this one.
  StopRetrievalRetries();
  {
    std::lock_guard lock(g_shared_mu);
    g_start_failed = false;
  }
  const std::string url = TrimSpace(Setting("ai_chroma_url"));
  if (url.empty()) {
    Log("retrieval is not configured: the setting ai_chroma_url is empty");
    return {};
  }
  model::AiModel m;
  if (utils::Error err = GetDefaultTextModel(m)) {
    return StartFailed(utils::Error("retrieval: no default text model: " + err.message()));
  }
  // A default id whose row is missing gives an empty model without an error, so the name is tested
  // as well.
  if (m.Name.empty()) return StartFailed(utils::Error("retrieval: no default text model"));
  std::shared_ptr<SmartQASystem> qa;
  if (utils::Error err = NewSmartQASystem(url, kDefaultCollection, m, qa)) {
    if (err.message().find(kStoreUnreachable) == std::string::npos) {
      return StartFailed(utils::Error("retrieval: " + err.message()));
    }
    unsigned round = 0;
    {
      // The flag and the round number are taken under one lock and handed to the thread, which
      // gives up as soon as the number differs. The call still returns an error, although the work
      // goes on in the background.
      std::lock_guard lock(g_shared_mu);
      g_retrying = true;
      round = g_round;
    }
    RetryUntilReached(round, url, m, docs_folder);
    return utils::Error("retrieval: " + err.message() + "; trying again in the background");
  }
  // Published before the documents are loaded, so questions that need no documents can be answered
  // at once.
  SetSharedRetrieval(qa);
  LoadInBackground(qa, docs_folder);
  return {};
}

}  // namespace morvane::service::ai
