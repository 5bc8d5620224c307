/*
 * Decides whether a user's query calls for a search of the documents, and says why, how surely and
 * by which method. DetectIntent runs the steps from cheap to costly: a length check, keywords,
 * regular expressions, then a question to the language model through AskModel. The first step that
 * decides ends the run. Each step fills the same IntentResult and leaves it alone when it cannot
 * decide. A failing model is logged and answered with a default result, so callers get no error.
 */
#include "service/ai/intent.hpp"
#include "utils/convert.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <iostream>

namespace morvane::service::ai {

CallContext CallContext::WithTimeout(std::chrono::milliseconds limit) {
  CallContext c;
  // An absolute point on the steady clock, so successive calls share one time budget and changes
  // of the system time do not shift it.
  c.deadline = std::chrono::steady_clock::now() + limit;
  return c;
}

long CallContext::RemainingMs() const {
  if (!Limited()) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // At least 1, because 0 is the answer for no limit. With 0.4 ms left the cast gives 0, and an
  // expired deadline gives a negative number; both must still read as limited.
  return std::max<long>(1, static_cast<long>(left.count()));
}

// The answer is cleared first, so it holds no old text after an error. The contents of all choices
// are joined without a separator.
utils::Error AskModel(const ModelClient& llm, const CallContext& ctx, const std::string& text, std::string& answer) {
  answer.clear();
  if (ctx.Done()) return utils::Error("context deadline exceeded");
  CallOptions options;
  options.TimeoutMs = ctx.RemainingMs();
  ChatReply reply;
  if (utils::Error err = llm.Generate({ChatMessage::TextOf("human", text)}, options, reply)) return err;
  for (const auto& c : reply.Choices) answer += c.Content;
  return {};
}

namespace {

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// A list written as "[a b c]".
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out + "]";
}

// The "%s" is found and replaced as plain text by DetectByLLM, not by a printf call. It must stay
// in the prompt, since replacing at a position not found would throw.
constexpr const char* kIntentPrompt =
    "请分析以下用户查询的意图，判断是否需要查询技术文档或资料：\n\n查询：\"%s\"\n\n"
    "请严格按照以下 JSON 格式回复，不要包含任何其他内容：\n{\n  \"need_document_search\": true/false,\n"
    "  \"reason\": \"简要原因说明\",\n  \"confidence\": 0.0-1.0\n}\n\n"
    "注意：只有明确需要技术文档、使用指南、配置说明、故障排除等才返回 true。\n"
    "对于闲聊、通用知识、个人意见、情感表达等返回 false。";

}  // namespace

// Each compiled expression is kept with its source text, which DetectByPatterns quotes in the
// reason. RE2 objects cannot be copied or moved, hence the pointers.
struct QueryIntentDetector::Patterns {
  // The patterns with their texts; one that does not compile is left out.
  std::vector<std::pair<std::string, std::unique_ptr<RE2>>> question, technical;

  static void Compile(const std::vector<std::string>& texts, std::vector<std::pair<std::string, std::unique_ptr<RE2>>>& out) {
    RE2::Options options;
    options.set_log_errors(false);
    for (const auto& t : texts) {
      auto re = std::make_unique<RE2>(t, options);
      if (!re->ok()) {
        std::cerr << "intent pattern left out: " << t << ": " << re->error() << std::endl;
        continue;
      }
      out.emplace_back(t, std::move(re));
    }
  }
};

// Keywords and excluded words are searched in the lowercased query, so their ASCII letters must be
// lowercase. The patterns see the query as typed and carry (?i) where case should not matter.
IntentLists DefaultIntentLists() {
  IntentLists l;
  l.Keywords1 = {"如何", "怎么", "怎样", "配置", "安装", "部署", "设置", "使用", "教程", "文档", "指南", "说明",
                 "how to", "install", "configure", "setup", "guide", "documentation", "tutorial"};
  l.Excluded = {"你好", "谢谢", "再见", "天气", "笑话", "hello", "thanks", "thank you", "joke"};
  l.Keywords2 = {"错误", "报错", "失败", "异常", "故障", "问题", "无法", "不能", "error", "failed", "failure",
                 "exception", "troubleshoot"};
  l.QuestionPatterns = {"(如何|怎么|怎样).*(配置|安装|使用|设置|创建|删除|修改)", "(?i)how (do|can|to|should) ",
                        "(?i)what is the .*(setting|option|config)"};
  l.Keywords3 = {"api", "接口", "权限", "项目", "看板", "迭代", "工作流", "webhook", "sso", "ldap", "smtp", "邮件"};
  l.TechnicalPatterns = {"(?i)\\b(api|http|https|sql|json|yaml|toml|redis|mysql|docker)\\b",
                         "(?i)[a-z_]+\\.(yaml|yml|toml|json|conf)\\b"};
  return l;
}

QueryIntentDetector::QueryIntentDetector(std::shared_ptr<const ModelClient> llm, IntentLists lists)
    : llm_(std::move(llm)), lists_(std::move(lists)), patterns_(std::make_unique<Patterns>()) {
  Patterns::Compile(lists_.QuestionPatterns, patterns_->question);
  Patterns::Compile(lists_.TechnicalPatterns, patterns_->technical);
}

// Defaulted here, where Patterns is a complete type, as destroying patterns_ requires.
QueryIntentDetector::~QueryIntentDetector() = default;

// Matches substrings, so a keyword also counts inside a longer word. An excluded word only makes
// this step abstain; the later ones still run. "hello, install redis" is passed over here, yet the
// technical pattern for redis then decides for a search.
bool QueryIntentDetector::DetectByKeywords(const std::string& lower, IntentResult& out) const {
  for (const auto& k : lists_.Excluded) {
    if (lower.find(k) != std::string::npos) return false;
  }
  std::vector<std::string> found;
  for (const auto* list : {&lists_.Keywords1, &lists_.Keywords2, &lists_.Keywords3}) {
    for (const auto& k : *list) {
      if (lower.find(k) != std::string::npos) found.push_back(k);
    }
  }
  if (found.empty()) return false;
  out.NeedDocumentSearch = true;
  out.Reason = "包含关键词: " + ListText(found);
  // One keyword gives 0.8, two give 0.9, and three or more are capped at 0.95. The count and the
  // reason must be taken before found is moved away below.
  out.Confidence = std::min(0.7 + 0.1 * static_cast<double>(found.size()), 0.95);
  out.Method = "keyword";
  out.KeywordsFound = std::move(found);
  return true;
}

bool QueryIntentDetector::DetectByPatterns(const std::string& query, IntentResult& out) const {
  for (const auto& [text, re] : patterns_->question) {
    if (RE2::PartialMatch(query, *re)) {
      out.NeedDocumentSearch = true;
      out.Reason = "匹配问题模式: " + text;
      out.Confidence = 0.8;
      out.Method = "pattern";
      return true;
    }
  }
  for (const auto& [text, re] : patterns_->technical) {
    if (RE2::PartialMatch(query, *re)) {
      out.NeedDocumentSearch = true;
      out.Reason = "匹配技术模式: " + text;
      out.Confidence = 0.75;
      out.Method = "pattern";
      return true;
    }
  }
  return false;
}

utils::Error QueryIntentDetector::DetectByLLM(const CallContext& ctx, const std::string& query,
                                              IntentResult& out) const {
  std::string prompt = kIntentPrompt;
  prompt.replace(prompt.find("%s"), 2, query);
  std::string reply;
  // A missing client is treated like a failed call, so a detector without a model still works and
  // ends in DetectIntent's fallback.
  utils::Error err = llm_ ? AskModel(*llm_, ctx, prompt, reply) : utils::Error("no model client");
  if (err) return utils::Error("LLM 调用失败: " + err.message());
  const std::string lower = utils::LowerAscii(reply);
  // Searches the text instead of parsing JSON, so prose around the object does no harm. A reply
  // with none of these three spellings counts as no search needed.
  out.NeedDocumentSearch = lower.find("\"need_document_search\": true") != std::string::npos ||
                           lower.find("need_document_search: true") != std::string::npos ||
                           lower.find("\"need_document_search\":true") != std::string::npos;
  std::string reason;
  if (auto at = reply.find("\"reason\":"); at != std::string::npos) {
    // The offset 9 is the length of "reason": with its quotes and colon, so the search finds the
    // opening quote of the value. The original reply is used here to keep the letters' case.
    auto open = reply.find('"', at + 9);
    if (open != std::string::npos) {
      auto close = reply.find('"', open + 1);
      if (close != std::string::npos) reason = Trim(std::string_view(reply).substr(open + 1, close - open - 1));
    }
  }
  if (reason.empty()) reason = out.NeedDocumentSearch ? "LLM 分析认为需要文档搜索" : "LLM 分析认为不需要文档搜索";
  out.Reason = std::move(reason);
  // A fixed value; the confidence the model writes in its reply is not read.
  out.Confidence = 0.85;
  out.Method = "llm";
  return {};
}

IntentResult QueryIntentDetector::DetectIntent(const CallContext& ctx, const std::string& query) const {
  IntentResult r;
  r.QueryLength = static_cast<std::int64_t>(utils::Utf8Length(query));
  // Queries of 2 to 500 units, both ends included, go on to the detection steps.
  if (r.QueryLength < 2) {
    r.Reason = "查询过短";
    r.Confidence = 0.9;
    r.Method = "length_check";
    return r;
  }
  if (r.QueryLength > 500) {
    r.Reason = "查询过长";
    r.Confidence = 0.8;
    r.Method = "length_check";
    return r;
  }
  // Only the keyword step gets the lowercased copy; the patterns and the model receive the query
  // unchanged.
  if (DetectByKeywords(utils::LowerAscii(query), r)) return r;
  if (DetectByPatterns(query, r)) return r;
  if (utils::Error err = DetectByLLM(ctx, query, r)) {
    std::cerr << "LLM 意图识别失败: " << err.message() << "，使用关键词识别作为备选" << std::endl;
    IntentResult fallback;
    fallback.QueryLength = r.QueryLength;
    fallback.Reason = "LLM分析失败，默认不需要文档搜索";
    fallback.Confidence = 0.6;
    fallback.Method = "fallback";
    return fallback;
  }
  return r;
}

}  // namespace morvane::service::ai
