#pragma once

// Question answering over a folder of Markdown documents: the documents are
// cut into chunks and stored with their embeddings in a collection of a
// Chroma server; a question is answered by the language model with the
// nearest chunks as context, or directly when the intent detector finds that
// it needs no documents.
//
// One SmartQASystem, shared by all requests, serves the retrieval endpoints.
// Questions and searches run side by side; loads, reloads and clears run one
// at a time, and a question sees the collection either before or after a
// switch, never a half-made engine.

#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/ai.hpp"
#include "service/ai/chroma.hpp"
#include "service/ai/intent.hpp"
#include "service/ai/llm.hpp"
#include "utils/error.hpp"

namespace morvane::service::ai {

// A piece of a document: its text and its metadata ("source", "filename",
// "chunk_index", "file_size", "modified_time", "collection").
struct Chunk {
  std::string PageContent;
  boost::json::object Metadata;
};

// The recursive character splitter: chunks of at most chunk_size characters
// with overlap characters shared between neighbours, cut at "\n\n", then "\n",
// then " ", then anywhere.
std::vector<std::string> SplitText(const std::string& text, std::size_t chunk_size = 1000, std::size_t overlap = 200);

// The last path component of the chunk's "source" entry; the fallback when
// that entry is not a text.
std::string SourceName(const boost::json::object& metadata, const char* fallback);
// At most n bytes of the text, cut before a character that would be split.
std::string CutUtf8(const std::string& text, std::size_t n);

inline constexpr const char* kDefaultCollection = "markdown_documents";

class ChromaRAGSystem {
 public:
  // The model client, its embedder and the collection (created when missing).
  // An existing collection keeps its chunks, and the engine starts with their
  // count, so a restart does not store them again.
  static utils::Error New(const std::string& chroma_url, const std::string& collection, const model::AiModel& model,
                          std::unique_ptr<ChromaRAGSystem>& out);

  utils::Error LoadMarkdownDocuments(const std::string& folder);
  utils::Error SimilaritySearch(const CallContext& ctx, const std::string& query, int k, std::vector<Chunk>& out) const;
  utils::Error AskQuestionWithRAG(const CallContext& ctx, const std::string& question, int k, std::string& answer) const;
  static std::string BuildContextFromDocs(const std::vector<Chunk>& chunks, int k);
  // Moves the engine to a fresh collection and deletes the one it leaves.
  utils::Error ClearCollection();
  utils::Error TestConnection(const CallContext& ctx) const;
  // The question alone to the engine's model.
  utils::Error Generate(const CallContext& ctx, const std::string& text, std::string& answer) const;

  std::int64_t DocumentCount() const { return document_count_.load(); }
  const std::string& ChromaURL() const { return chroma_url_; }
  std::string CollectionName() const;
  bool HasEmbedder() const;
  bool HasVectorStore() const;
  const model::AiModel& AiModel() const { return ai_model_; }

  // The pause after each batch of a load (the tests shorten it).
  static void SetBatchPauseMs(int ms);

 private:
  // What a clear replaces: a question holds its own reference while it runs.
  struct State {
    std::shared_ptr<const ModelClient> llm;
    std::shared_ptr<const ChromaStore> store;
    std::string collection;
  };
  ChromaRAGSystem() = default;
  std::shared_ptr<const State> Current() const;
  utils::Error Embed(const ModelClient& llm, const std::vector<std::string>& texts,
                     std::vector<std::vector<double>>& out) const;

  model::AiModel ai_model_;
  std::string chroma_url_;
  std::string base_collection_;
  mutable std::mutex state_mu_;
  std::shared_ptr<const State> state_;
  std::mutex ops_mu_;  // one load or clear at a time
  std::atomic<std::int64_t> document_count_{0};
};

class SmartQASystem {
 public:
  SmartQASystem(std::unique_ptr<ChromaRAGSystem> rag, std::unique_ptr<QueryIntentDetector> detector);

  struct Answered {
    std::string answer;
    bool used_documents = false;
    std::vector<Chunk> chunks;
  };
  utils::Error AnswerQuestionWithTopK(const CallContext& ctx, const std::string& question, int k, Answered& out) const;
  utils::Error LoadDocuments(const std::string& folder);
  utils::Error ReloadDocuments();
  utils::Error ClearVectorStore();

  boost::json::object GetStats() const;
  boost::json::object HealthCheck(const CallContext& ctx) const;

  ChromaRAGSystem& Rag() const { return *rag_; }
  const QueryIntentDetector& Detector() const { return *detector_; }
  std::string DocsDirectory() const;

 private:
  std::unique_ptr<ChromaRAGSystem> rag_;
  std::unique_ptr<QueryIntentDetector> detector_;
  mutable std::mutex dir_mu_;
  std::string docs_dir_;
  std::mutex load_mu_;  // loads, reloads and clears of the instance, one at a time
};

// The engine, its detector (with a model client of its own) and the default lists.
utils::Error NewSmartQASystem(const std::string& chroma_url, const std::string& collection,
                              const model::AiModel& model, std::shared_ptr<SmartQASystem>& out);

// The process's own figures for the statistics.
struct ProcessStats {
  double heap_in_use_mb = 0;  // bytes of the heap in use
  double heap_system_mb = 0;  // bytes obtained from the operating system
  std::int64_t threads = 1;   // threads alive, at least 1
  std::int64_t cpu_cores = 1;
};
ProcessStats ReadProcessStats();

// ---- the shared instance of the retrieval endpoints

// Null until made.
std::shared_ptr<SmartQASystem> SharedRetrieval();
void SetSharedRetrieval(std::shared_ptr<SmartQASystem> instance);

// Makes the shared instance at start when the setting "ai_chroma_url" names a
// vector store, with the default text model (and its address), the collection
// "markdown_documents", and loads the Markdown files of the folder on a task of
// its own when it exists. Without the setting nothing is made and the
// endpoints answer that retrieval is not configured.
// A vector store that cannot be reached at start does not end retrieval: the
// instance is made again on a task of its own, after 1 s, then after twice the
// last pause up to a minute, until the store answers (then the documents
// load) or InitRetrieval runs again.
utils::Error InitRetrieval(const std::string& docs_folder = "help");
// Why there is no shared instance, as the endpoints answer it.
std::string RetrievalUnavailableMessage();
// The first and the longest pause between the attempts to reach the vector
// store (tests shorten them).
void SetRetrievalRetryPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);
// Ends the attempts under way (tests and shut-down).
void StopRetrievalRetries();

}  // namespace morvane::service::ai
