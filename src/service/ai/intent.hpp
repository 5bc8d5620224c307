#pragma once

// Whether a question needs the help documents at all, decided in up to four
// stages, cheapest first: its length, keyword lists, regular expressions and
// finally a language model. The first stage that decides gives the result.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/ai/llm.hpp"
#include "utils/error.hpp"

namespace morvane::service::ai {

// The deadline of a request's work, handed into the model and store calls:
// a call whose deadline has passed fails.
struct CallContext {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  static CallContext WithTimeout(std::chrono::milliseconds limit);
  bool Limited() const { return deadline != std::chrono::steady_clock::time_point::max(); }
  bool Done() const { return Limited() && std::chrono::steady_clock::now() >= deadline; }
  // What is left of the limit in milliseconds (at least 1), 0 without a limit.
  long RemainingMs() const;
};

// The contents of all choices of one model call with the single human
// message, joined in order.
utils::Error AskModel(const ModelClient& llm, const CallContext& ctx, const std::string& text, std::string& answer);

struct IntentResult {
  bool NeedDocumentSearch = false;
  std::string Reason;
  double Confidence = 0;
  std::string Method;  // "length_check", "keyword", "pattern", "llm" or "fallback"
  std::int64_t QueryLength = 0;
  std::vector<std::string> KeywordsFound;
};

// The detector's lists. Keywords are compared as stored with the lower-cased
// query; patterns are regular expressions matched anywhere in it.
struct IntentLists {
  std::vector<std::string> Keywords1;
  std::vector<std::string> Excluded;
  std::vector<std::string> Keywords2;
  std::vector<std::string> QuestionPatterns;
  std::vector<std::string> Keywords3;
  std::vector<std::string> TechnicalPatterns;
};

// The lists of the shared retrieval instance: words of questions about using,
// configuring and troubleshooting the system.
IntentLists DefaultIntentLists();

class QueryIntentDetector {
 public:
  // The model may be null: the model stage then answers as a failed call.
  QueryIntentDetector(std::shared_ptr<const ModelClient> llm, IntentLists lists);
  ~QueryIntentDetector();
  QueryIntentDetector(const QueryIntentDetector&) = delete;
  QueryIntentDetector& operator=(const QueryIntentDetector&) = delete;

  // Never fails: a failed model call becomes the "fallback" result.
  IntentResult DetectIntent(const CallContext& ctx, const std::string& query) const;
  // Keyword list 1, the list the keywords endpoint shows.
  const std::vector<std::string>& Keywords() const { return lists_.Keywords1; }

 private:
  struct Patterns;
  bool DetectByKeywords(const std::string& lower, IntentResult& out) const;
  bool DetectByPatterns(const std::string& query, IntentResult& out) const;
  utils::Error DetectByLLM(const CallContext& ctx, const std::string& query, IntentResult& out) const;

  std::shared_ptr<const ModelClient> llm_;
  IntentLists lists_;
  std::unique_ptr<Patterns> patterns_;
};

}  // namespace morvane::service::ai
