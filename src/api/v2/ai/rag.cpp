// RagApi: the retrieval endpoints. Failures answer "ret" 500 with an English
// message; the engine's own text goes only to the log.

#include "api/v2/ai/rag.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "records/request/ai.hpp"
#include "records/response/ai.hpp"
#include "service/ai/rag.hpp"
#include "service/shared/clock.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {

namespace json = boost::json;
namespace ai = service::ai;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Also used for a length limit broken or a body that IntentHandler and SearchHandler cannot bind,
// so those callers see the same kind of failure as an engine error, told apart by the message
// alone.
Answer Fail(const std::string& message) { return response::FailWithMessage(message); }

// The steady clock keeps the figure from jumping or going negative when the system time is
// changed. The cast truncates: 1999 microseconds count as 1.
std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// The shared instance, or the answer that there is none.
Result<std::shared_ptr<ai::SmartQASystem>> Instance() {
  // A null pointer becomes the failure answer here, so a handler past its `if (!qa)` test can use
  // `(*qa)->` without a null check. The handler's own shared_ptr keeps the instance alive until it
  // returns.
  auto qa = ai::SharedRetrieval();
  if (!qa) return Fail(ai::RetrievalUnavailableMessage());
  return qa;
}

// Refuses in order: no instance, a bad body, a bad length, then whatever BeginCall refuses. The
// question goes to the engine only after all four, and the reply joins its answer with a separate
// intent detection.
Answer AskHandler(web::Context& c) {
  const auto start = Clock::now();
  auto qa = Instance();
  if (!qa) return qa.answer();
  auto bound = Bind<model::AskRequest>(c, {From::kBody, OnBadInput::kInvalid});
  if (!bound) return bound.answer();
  model::AskRequest& in = *bound;
  // Out-of-range counts are corrected, not refused: 0 or -4 becomes 3, and 25 becomes 10.
  if (in.TopK <= 0) in.TopK = 3;
  if (in.TopK > 10) in.TopK = 10;
  // Counted in characters, not bytes: 1000 three-byte characters pass although they take 3000
  // bytes.
  const std::size_t length = utils::Utf8Length(in.Question);
  if (length < 2) return Fail("Question must be at least 2 characters long");
  if (length > 1000) return Fail("Question must be less than 1000 characters");
  // Begun after the input checks, so a question refused for its length never gets as far as
  // BeginCall.
  auto call = BeginCall(c, service::CallKind::kModel);
  if (!call) return call.answer();
  const auto ctx = ai::CallContext::WithTimeout(seconds(30));
  ai::SmartQASystem::Answered answered;
  utils::Error err = (*qa)->AnswerQuestionWithTopK(ctx, in.Question, static_cast<int>(in.TopK), answered);
  // Taken before the error test and before the intent detection below, so ProcessingTime covers
  // binding, checks and answering but not that detection.
  const std::int64_t took = MsSince(start);
  if (err) {
    std::cerr << "Error answering question: " << err.message() << std::endl;
    // The context tells the two cases apart: a failure with the 30 seconds used up is reported as
    // slowness, any other as a plain failure.
    return Fail(ctx.Done() ? "The request took too long to process" : "Failed to process question");
  }
  response::AskResponse out;
  std::int64_t index = 0;
  for (const auto& chunk : answered.chunks) {
    response::DocumentReference ref;
    ref.Source = ai::SourceName(chunk.Metadata, "unknown");
    // The limit is tested in bytes: 80 three-byte characters make 240 bytes and are shortened.
    // CutUtf8 does the cutting because a plain substr could split a character and leave invalid
    // UTF-8 in the reply.
    ref.Content = chunk.PageContent.size() > 200 ? ai::CutUtf8(chunk.PageContent, 200) + "..." : chunk.PageContent;
    // A fixed figure, the same for each reference; it does not rank them. The order of the chunks
    // does, through Index, which starts at 1.
    ref.Similarity = 0.8;
    ref.Index = ++index;
    out.Documents.push_back(std::move(ref));
  }
  // Confidence and Reason in the reply come from this detection on the question, not from the
  // answer produced above.
  ai::IntentResult intent = (*qa)->Detector().DetectIntent(ai::CallContext{}, in.Question);
  out.Answer = std::move(answered.answer);
  out.UsedDocuments = answered.used_documents;
  out.Confidence = intent.Confidence;
  out.Reason = intent.Reason;
  out.ProcessingTime = took;
  out.DocumentCount = (*qa)->Rag().DocumentCount();
  out.Question = in.Question;
  out.Timestamp = service::Now();
  return OkWith(std::move(out));
}

Answer IntentHandler(web::Context& c) {
  auto qa = Instance();
  if (!qa) return qa.answer();
  auto bound = Bind<model::IntentRequest>(c);
  // The binding's own answer is replaced by this fixed text, whereas AskHandler passes it on.
  if (!bound) return Fail("Invalid request body");
  const model::IntentRequest& in = *bound;
  const std::size_t length = utils::Utf8Length(in.Query);
  if (length < 2 || length > 500) return Fail("Query must be between 2 and 500 characters");
  auto call = BeginCall(c, service::CallKind::kModel);
  if (!call) return call.answer();
  // DetectIntent hands back a result and no error, so there is no failure branch here.
  ai::IntentResult r = (*qa)->Detector().DetectIntent(ai::CallContext::WithTimeout(seconds(10)), in.Query);
  response::IntentResponse out;
  out.NeedDocumentSearch = r.NeedDocumentSearch;
  out.Reason = r.Reason;
  out.Confidence = r.Confidence;
  out.Method = r.Method;
  out.QueryLength = r.QueryLength;
  out.KeywordsFound = r.KeywordsFound;
  return OkWith(std::move(out));
}

Answer SearchHandler(web::Context& c) {
  auto qa = Instance();
  if (!qa) return qa.answer();
  auto bound = Bind<model::SearchRequest>(c);
  if (!bound) return Fail("Invalid request body");
  model::SearchRequest& in = *bound;
  // Same correction as in AskHandler with a wider range: 0 becomes 5, and 50 becomes 20.
  if (in.TopK <= 0) in.TopK = 5;
  if (in.TopK > 20) in.TopK = 20;
  const std::size_t length = utils::Utf8Length(in.Query);
  if (length < 2 || length > 200) return Fail("Query must be between 2 and 200 characters");
  auto call = BeginCall(c, service::CallKind::kModel);
  if (!call) return call.answer();
  std::vector<ai::Chunk> chunks;
  if (utils::Error err = (*qa)->Rag().SimilaritySearch(ai::CallContext::WithTimeout(seconds(15)), in.Query,
                                                       static_cast<int>(in.TopK), chunks)) {
    std::cerr << "Document search failed: " << err.message() << std::endl;
    return Fail("Failed to search documents");
  }
  response::SearchResponse out;
  out.Query = in.Query;
  // Results stays unset when nothing was found. The push_back in the loop needs it set, so this
  // must come first.
  if (!chunks.empty()) out.Results.emplace();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    response::RagSearchResult r;
    r.Content = chunks[i].PageContent;
    const json::value* source = chunks[i].Metadata.if_contains("source");
    // Source is the metadata's text as stored, and a missing or non-string value gives "unknown";
    // Filename goes through SourceName instead.
    r.Source = source && source->is_string() ? std::string(source->get_string()) : "unknown";
    r.Filename = ai::SourceName(chunks[i].Metadata, "unknown");
    // Given by rank: 0.9 for the nearest, 0.1 less for each next, at least 0.3.
    r.Similarity = std::max(0.3, 0.9 - 0.1 * static_cast<double>(i));
    r.Index = static_cast<std::int64_t>(i) + 1;
    // The same rank figure as a percentage: about 90 for the first chunk, 70 for the third, 30
    // from the seventh on.
    r.Score = r.Similarity * 100;
    out.Results->push_back(std::move(r));
  }
  // Total is the system's document count; Processed is how many chunks this search returned.
  out.Total = (*qa)->Rag().DocumentCount();
  out.Processed = static_cast<std::int64_t>(chunks.size());
  out.Timestamp = service::Now();
  return OkWith(std::move(out));
}

// A missing or non-numeric key reads as 0. The value must be a whole number in range, since
// to_number throws on one such as 2.5.
std::int64_t Int(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_number() ? v->to_number<std::int64_t>() : 0;
}
std::string Text(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : "";
}

Answer StatusHandler(web::Context&) {
  auto qa = Instance();
  if (!qa) return qa.answer();
  json::object stats = (*qa)->GetStats();
  response::SystemStatusResponse out;
  // Says only that an instance exists; the connections are examined in HealthHandler.
  out.Status = "running";
  out.DocumentCount = Int(stats, "document_count");
  char memory[64];
  const json::value* mb = stats.if_contains("memory_usage_mb");
  // A missing figure prints as "0.00 MB", and 12.5 as "12.50 MB".
  std::snprintf(memory, sizeof memory, "%.2f MB", mb && mb->is_number() ? mb->to_number<double>() : 0.0);
  out.MemoryUsage = memory;
  out.KeywordsCount = Int(stats, "keywords_count");
  out.ChromaURL = Text(stats, "chroma_url");
  out.DocsDirectory = Text(stats, "docs_directory");
  out.CollectionName = Text(stats, "collection_name");
  // Never below 1, even when the key is missing and Int gives 0.
  out.RunningTasks = std::max<std::int64_t>(1, Int(stats, "goroutines"));
  out.CPUCores = Int(stats, "cpu_cores");
  out.Timestamp = service::Now();
  return OkWith(std::move(out));
}

Answer HealthHandler(web::Context&) {
  auto qa = Instance();
  if (!qa) return qa.answer();
  json::object health = (*qa)->HealthCheck(ai::CallContext{});
  response::HealthCheckResponse out;
  // HealthCheck must set both keys as booleans: operator[] adds a null for a missing one, and
  // as_bool then throws.
  out.ChromaConnected = health["chroma_connected"].as_bool();
  out.LLMConnected = health["llm_connected"].as_bool();
  // The engine's own status counts only when both connections are up; otherwise "degraded"
  // replaces it.
  out.Status = out.ChromaConnected && out.LLMConnected ? Text(health, "status") : "degraded";
  out.DocumentCount = Int(health, "document_count");
  out.ActiveTasks = ai::ReadProcessStats().threads;
  out.Timestamp = service::Now();
  return OkWith(std::move(out));
}

Answer ReloadHandler(web::Context& c) {
  auto qa = Instance();
  if (!qa) return qa.answer();
  // The reload embeds every help document.
  auto call = BeginCall(c, service::CallKind::kModel);
  if (!call) return call.answer();
  // Started after BeginCall, so the reported time covers the reload and not the admission.
  const auto start = Clock::now();
  if (utils::Error err = (*qa)->ReloadDocuments()) {
    std::cerr << "Reload documents failed: " << err.message() << std::endl;
    return Fail("Failed to reload documents");
  }
  return OkWithValue(json::object{{"message", "Documents reloaded successfully"},
                                  {"document_count", (*qa)->Rag().DocumentCount()},
                                  {"processing_time_ms", MsSince(start)},
                                  {"docs_directory", (*qa)->DocsDirectory()},
                                  {"timestamp", service::Now()}});
}

Answer StatsHandler(web::Context&) {
  auto qa = Instance();
  if (!qa) return qa.answer();
  json::object stats = (*qa)->GetStats();
  ai::ProcessStats p = ai::ReadProcessStats();
  // The process figures overwrite those of GetStats under the same keys; "goroutines" carries the
  // thread count.
  stats["goroutines"] = p.threads;
  stats["cpu_cores"] = p.cpu_cores;
  // The heap keeps no count of all it ever handed out, nor any reclamation
  // cycles: the total is the figure in use and the cycles are 0.
  stats["memory_alloc_mb"] = p.heap_in_use_mb;
  stats["memory_total_alloc_mb"] = p.heap_in_use_mb;
  stats["memory_sys_mb"] = p.heap_system_mb;
  stats["num_gc"] = 0;
  return OkWithValue(std::move(stats));
}

Answer KeywordsHandler(web::Context&) {
  auto qa = Instance();
  if (!qa) return qa.answer();
  json::array keywords;
  for (const auto& k : (*qa)->Detector().Keywords()) keywords.push_back(json::string(k));
  // Must be read before the array is moved into the object below, which would leave it empty and
  // the count 0.
  const auto count = static_cast<std::int64_t>(keywords.size());
  return OkWithValue(
      json::object{{"keywords", std::move(keywords)}, {"total_count", count}, {"timestamp", service::Now()}});
}

Answer CollectionHandler(web::Context&) {
  auto qa = Instance();
  if (!qa) return qa.answer();
  const ai::ChromaRAGSystem& rag = (*qa)->Rag();
  json::object info{{"chroma_url", rag.ChromaURL()},
                    {"collection_name", rag.CollectionName()},
                    {"document_count", rag.DocumentCount()},
                    {"has_embedder", rag.HasEmbedder()},
                    {"has_vectorstore", rag.HasVectorStore()}};
  return OkWithValue(json::object{{"collection_info", std::move(info)}, {"timestamp", service::Now()}});
}

// A clear that failed is answered as a failure: the collection still holds
// its chunks.
Answer ClearHandler(web::Context&) {
  auto qa = Instance();
  if (!qa) return qa.answer();
  if ((*qa)->ClearVectorStore()) return Fail("Failed to clear vector store");
  // This builds the answer directly, with an empty object as data; it is not the Result template
  // that Instance returns.
  return response::Result(200, json::object{}, "Vector store cleared successfully");
}

}  // namespace

// The handlers have internal linkage, so this table is how they leave the file: a new one must be
// listed here under its "RagApi." name.
std::vector<NamedHandler> RagHandlers() {
  return {{"RagApi.AskHandler", AskHandler},           {"RagApi.IntentHandler", IntentHandler},
          {"RagApi.SearchHandler", SearchHandler},     {"RagApi.StatusHandler", StatusHandler},
          {"RagApi.HealthHandler", HealthHandler},     {"RagApi.ReloadHandler", ReloadHandler},
          {"RagApi.StatsHandler", StatsHandler},       {"RagApi.KeywordsHandler", KeywordsHandler},
          {"RagApi.CollectionHandler", CollectionHandler}, {"RagApi.ClearHandler", ClearHandler}};
}

}  // namespace morvane::api
