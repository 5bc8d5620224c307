#include "mcp/protocol.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <map>
#include <vector>

#include "global/version.hpp"
#include "service/ai/tools.hpp"
#include "service/account/jwt.hpp"
#include "service/account/open_auth.hpp"
#include "service/shared/plain_rows.hpp"
#include "service/shared/setting.hpp"
#include "utils/translate.hpp"

namespace morvane::mcp {

namespace json = boost::json;
namespace ai = service::ai;

namespace {

// JSON-RPC 2.0 error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// The protocol revisions this server speaks, newest first.
const std::vector<std::string_view> kProtocolVersions{"2025-06-18", "2025-03-26", "2024-11-05"};

// ---- the tools as the protocol offers them

// How a tool's outcome reaches the agent: what a failed read of the arguments
// and an empty answer become.
enum class ToolKind {
  Project,      // error results; a project with id 0 is "project not found"
  ProjectDict,  // error results; every answer is a success
  Issue,        // protocol errors; a failure or an issue with id 0 is "issue not found"
  IssueList,    // protocol errors; a failed query is "issues not found"
};

const std::map<std::string_view, ToolKind>& ToolKinds() {
  static const std::map<std::string_view, ToolKind> kinds{
      {"GetProjectById", ToolKind::Project},       {"GetProjectByNo", ToolKind::Project},
      {"GetProjectByName", ToolKind::Project},     {"GetProjectDictData", ToolKind::ProjectDict},
      {"GetIssueById", ToolKind::Issue},           {"GetIssueByNo", ToolKind::Issue},
      {"GetIssueBySearch", ToolKind::Issue},       {"GetIssues", ToolKind::IssueList},
  };
  return kinds;
}

// One parameter as the protocol describes and reads it. Where it differs from
// the chat's description of the same tool: the issue list takes every
// parameter as optional, its conditions as a text holding a JSON object, its
// limit as a bounded number and its sort as one of two words.
struct McpParam {
  const ai::ToolParam* base = nullptr;
  std::string type;  // "number" or "string"
  bool required = true;
  json::value fallback;  // of an optional parameter
  std::optional<int> minimum, maximum;
  std::vector<std::string> one_of;
};

std::vector<McpParam> McpParams(const ai::AiToolSpec& spec) {
  std::vector<McpParam> out;
  const bool list = spec.name == "GetIssues";
  for (const ai::ToolParam& p : spec.params) {
    McpParam m;
    m.base = &p;
    m.type = p.type == "object" ? "string" : p.type == "integer" ? "number" : p.type;
    m.required = !list;
    if (list) {
      if (p.key == "limit") {
        m.fallback = 10;
        m.minimum = 1;
        m.maximum = 500;
      } else if (p.key == "projectId") {
        m.fallback = 0;
      } else if (p.key == "conditions") {
        m.fallback = "{}";
      } else if (p.key == "orderBy") {
        m.fallback = "id";
      } else if (p.key == "sort") {
        m.fallback = "desc";
        m.one_of = {"desc", "asc"};
      } else {
        m.fallback = "";
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

json::object InputSchema(const ai::AiToolSpec& spec, std::string_view lang) {
  json::object properties;
  json::array required;
  for (const McpParam& p : McpParams(spec)) {
    json::object prop{{"type", p.type}, {"description", utils::Translate2(p.base->description_key, lang)}};
    if (!p.one_of.empty()) {
      json::array words;
      for (const auto& w : p.one_of) words.push_back(json::string(w));
      prop["enum"] = std::move(words);
    }
    if (p.minimum) prop["minimum"] = *p.minimum;
    if (p.maximum) prop["maximum"] = *p.maximum;
    properties[p.base->key] = std::move(prop);
    if (p.required) required.push_back(json::string(p.base->key));
  }
  json::object schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

// The tool list, sorted by name as agents see it.
json::array ToolList(std::string_view lang) {
  std::vector<const ai::AiToolSpec*> specs;
  for (const auto& spec : ai::AiToolTable()) specs.push_back(&spec);
  std::sort(specs.begin(), specs.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  json::array tools;
  for (const ai::AiToolSpec* spec : specs) {
    tools.push_back(json::object{
        {"name", spec->name},
        {"description", utils::Translate2(spec->description_key, lang)},
        {"inputSchema", InputSchema(*spec, lang)},
        {"annotations", json::object{{"readOnlyHint", false},
                                     {"destructiveHint", true},
                                     {"idempotentHint", false},
                                     {"openWorldHint", true}}},
    });
  }
  return tools;
}

// ---- reading the arguments of a call

std::string Quoted(std::string_view key) {
  std::string out(1, '"');
  out.append(key);
  out += '"';
  return out;
}

// A whole number from a JSON number (cut to an integer) or a text holding a
// decimal integer; the reason in `message` otherwise.
bool ReadInt(const json::object& args, std::string_view key, std::int64_t& out, std::string& message) {
  const json::value* v = args.if_contains(key);
  if (v == nullptr) {
    message = "required argument " + Quoted(key) + " not found";
    return false;
  }
  if (v->is_int64()) {
    out = v->get_int64();
    return true;
  }
  if (v->is_uint64()) {
    out = static_cast<std::int64_t>(v->get_uint64());
    return true;
  }
  if (v->is_double()) {
    double d = std::trunc(v->get_double());
    if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18) {
      out = static_cast<std::int64_t>(d);
      return true;
    }
  } else if (v->is_string()) {
    std::string_view text = v->get_string();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return true;
    message = "argument " + Quoted(key) + " cannot be converted to int";
    return false;
  }
  message = "argument " + Quoted(key) + " is not an int";
  return false;
}

bool ReadString(const json::object& args, std::string_view key, std::string& out, std::string& message) {
  const json::value* v = args.if_contains(key);
  if (v == nullptr) {
    message = "required argument " + Quoted(key) + " not found";
    return false;
  }
  if (!v->is_string()) {
    message = "argument " + Quoted(key) + " is not a string";
    return false;
  }
  out = std::string(v->get_string());
  return true;
}

// The arguments in the form of the tool table (numbers unsigned, the
// conditions decoded), or the message of the first argument that could not
// be read.
bool ReadArguments(const ai::AiToolSpec& spec, const json::object& args, json::object& out, std::string& message) {
  for (const McpParam& p : McpParams(spec)) {
    const std::string& key = p.base->key;
    std::string why;
    if (p.type == "number") {
      std::int64_t n = 0;
      if (!ReadInt(args, key, n, why)) {
        if (p.required) {
          message = why;
          return false;
        }
        n = p.fallback.to_number<std::int64_t>();
      }
      // A negative number reaches the tool as a very large one, as an
      // unsigned id or limit.
      out[key] = static_cast<std::uint64_t>(n);
      continue;
    }
    std::string text;
    if (!ReadString(args, key, text, why)) {
      if (p.required) {
        message = why;
        return false;
      }
      text = std::string(p.fallback.get_string());
    }
    if (p.base->type == "object") {
      // Conditions that are no JSON object give no conditions.
      boost::system::error_code ec;
      json::value decoded = json::parse(text, ec);
      out[key] = !ec && decoded.is_object() ? std::move(decoded) : json::value(json::object{});
    } else {
      out[key] = std::move(text);
    }
  }
  return true;
}

// ---- the answers

json::object ErrorObject(int code, std::string message) {
  return json::object{{"code", code}, {"message", std::move(message)}};
}

json::object TextResult(std::string text, bool is_error) {
  return json::object{{"content", json::array{json::object{{"type", "text"}, {"text", std::move(text)}}}},
                      {"isError", is_error}};
}

// What one method gives: a result, or a protocol error.
struct Outcome {
  std::optional<json::object> result;
  int code = 0;
  std::string message;

  static Outcome Ok(json::object r) { return {std::move(r), 0, {}}; }
  static Outcome Fail(int code, std::string message) { return {std::nullopt, code, std::move(message)}; }
};

std::uint64_t IdOf(const json::value& v) {
  const json::object* o = v.if_object();
  const json::value* id = o ? o->if_contains("id") : nullptr;
  if (id == nullptr) return 0;
  if (id->is_uint64()) return id->get_uint64();
  if (id->is_int64()) return static_cast<std::uint64_t>(id->get_int64());
  return 0;
}

std::string Setting(const std::string& key) {
  std::string value;
  if (service::StoredSettingValue(key, value)) value.clear();
  return value;
}

// The reason a network call is refused, or "" when it may run.
std::string Refusal(const Caller& caller) {
  if (caller.local) return "";
  if (Setting("ai_enable_mcp_server") != "1") return "Mcp server is not enabled";
  return TokenRefusal(caller);
}

// The identity of every call: a super user acting as the system user "api",
// looked up by its name.
ai::AiTool Identity(std::uint64_t project_id) {
  ai::AiTool tool = ai::GetAiToolByMcp(project_id);
  model::User api;
  tool.UserId = service::ReadUserNamedExactly(std::string(service::kApiUsername), api) ? 0 : api.ID;
  return tool;
}

Outcome RunTool(const ai::AiToolSpec& spec, const json::object& raw_args) {
  ToolKind kind = ToolKinds().at(spec.name);
  const bool results_for_failures = kind == ToolKind::Project || kind == ToolKind::ProjectDict;
  json::object args;
  std::string message;
  if (!ReadArguments(spec, raw_args, args, message)) {
    if (results_for_failures) return Outcome::Ok(TextResult(message, true));
    return Outcome::Fail(kInternalError, message);
  }
  const json::value* project = args.if_contains("projectId");
  ai::AiTool identity = Identity(project ? project->get_uint64() : 0);
  bool bad = false;
  ai::ToolOutcome outcome = spec.call(identity, args, bad);
  if (bad) return Outcome::Fail(kInvalidParams, "invalid arguments of " + spec.name);
  switch (kind) {
    case ToolKind::Project:
      if (IdOf(outcome.value) == 0) return Outcome::Ok(TextResult("project not found", true));
      break;
    case ToolKind::Issue:
      if (outcome.error || IdOf(outcome.value) == 0) return Outcome::Fail(kInternalError, "issue not found");
      break;
    case ToolKind::IssueList:
      if (outcome.error) return Outcome::Fail(kInternalError, "issues not found");
      break;
    case ToolKind::ProjectDict:
      break;
  }
  return Outcome::Ok(TextResult(ai::ModelJson(outcome.value), false));
}

}  // namespace

struct Protocol::Impl {
  std::string language;
  json::array tools;

  Outcome Initialize(const json::object& params) const {
    std::string version(kProtocolVersions.front());
    if (const json::value* asked = params.if_contains("protocolVersion"); asked && asked->is_string()) {
      for (std::string_view known : kProtocolVersions) {
        if (asked->get_string() == known) version = std::string(known);
      }
    }
    return Outcome::Ok(json::object{
        {"protocolVersion", version},
        {"capabilities", json::object{{"tools", json::object{{"listChanged", true}}},
                                      {"resources", json::object{{"subscribe", true}, {"listChanged", true}}}}},
        {"serverInfo", json::object{{"name", kServerName}, {"version", kVersion}}},
    });
  }

  Outcome CallTool(const json::object& params, const Caller& caller) const {
    const json::value* name = params.if_contains("name");
    if (name == nullptr || !name->is_string()) return Outcome::Fail(kInvalidParams, "the tool name is missing");
    const json::value* arguments = params.if_contains("arguments");
    if (arguments != nullptr && !arguments->is_object() && !arguments->is_null()) {
      return Outcome::Fail(kInvalidParams, "the arguments are no object");
    }
    const ai::AiToolSpec* spec = ai::FindAiTool(name->get_string());
    if (spec == nullptr) {
      return Outcome::Fail(kInvalidParams, "tool '" + std::string(name->get_string()) + "' not found: tool not found");
    }
    if (std::string refusal = Refusal(caller); !refusal.empty()) return Outcome::Ok(TextResult(refusal, true));
    static const json::object kNone;
    const json::object& args = arguments && arguments->is_object() ? arguments->get_object() : kNone;
    try {
      return RunTool(*spec, args);
    } catch (const std::exception& e) {
      return Outcome::Fail(kInternalError, "panic recovered in " + spec->name + " tool handler: " + e.what());
    }
  }

  Outcome Method(std::string_view method, const json::object& params, const Caller& caller) const {
    if (method == "initialize") return Initialize(params);
    if (method == "ping") return Outcome::Ok({});
    if (method == "tools/list") return Outcome::Ok(json::object{{"tools", tools}});
    if (method == "tools/call") return CallTool(params, caller);
    // Resources are offered as a capability, but none is registered.
    if (method == "resources/list") return Outcome::Ok(json::object{{"resources", json::array{}}});
    if (method == "resources/templates/list") return Outcome::Ok(json::object{{"resourceTemplates", json::array{}}});
    if (method == "resources/read") return Outcome::Fail(kInvalidParams, "resource not found");
    return Outcome::Fail(kMethodNotFound, "Method not found");
  }

  // The answer to one message; none for a notification or a response.
  std::optional<json::object> One(const json::value& message, const Caller& caller) const {
    const json::object* msg = message.if_object();
    const json::value* id = msg ? msg->if_contains("id") : nullptr;
    auto answer = [id](Outcome o) {
      json::object out{{"jsonrpc", "2.0"}, {"id", id ? *id : json::value(nullptr)}};
      if (o.result) {
        out["result"] = std::move(*o.result);
      } else {
        out["error"] = ErrorObject(o.code, std::move(o.message));
      }
      return out;
    };
    if (msg == nullptr) return answer(Outcome::Fail(kInvalidRequest, "Invalid Request"));
    const json::value* version = msg->if_contains("jsonrpc");
    const json::value* method = msg->if_contains("method");
    if (method == nullptr && (msg->contains("result") || msg->contains("error"))) return std::nullopt;  // a response
    if (version == nullptr || !version->is_string() || version->get_string() != "2.0" || method == nullptr || !method->is_string() ||
        (id != nullptr && !id->is_string() && !id->is_number() && !id->is_null())) {
      return answer(Outcome::Fail(kInvalidRequest, "Invalid Request"));
    }
    const json::value* params = msg->if_contains("params");
    if (params != nullptr && !params->is_object() && !params->is_null()) {
      if (id == nullptr) return std::nullopt;
      return answer(Outcome::Fail(kInvalidParams, "Invalid params"));
    }
    // Notifications (notifications/initialized and the others) need no answer.
    if (id == nullptr) return std::nullopt;
    static const json::object kNone;
    return answer(Method(method->get_string(), params && params->is_object() ? params->get_object() : kNone, caller));
  }
};

Protocol::Protocol() : Protocol([] {
  std::string lang = Setting("language");
  return lang.empty() ? std::string("zh_cn") : lang;
}()) {}

Protocol::Protocol(std::string language) {
  auto impl = std::make_shared<Impl>();
  impl->tools = ToolList(language);
  impl->language = std::move(language);
  impl_ = std::move(impl);
}

Protocol::~Protocol() = default;

const std::string& Protocol::language() const { return impl_->language; }

Reply Protocol::Handle(std::string_view message, const Caller& caller) const {
  boost::system::error_code ec;
  json::value parsed = json::parse(message, ec);
  if (ec) {
    json::object out{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", ErrorObject(kParseError, "Parse error")}};
    return {json::serialize(out)};
  }
  if (const json::array* batch = parsed.if_array()) {
    if (batch->empty()) {
      json::object out{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", ErrorObject(kInvalidRequest, "Invalid Request")}};
      return {json::serialize(out)};
    }
    json::array answers;
    for (const json::value& one : *batch) {
      if (auto a = impl_->One(one, caller)) answers.push_back(std::move(*a));
    }
    if (answers.empty()) return {};
    return {json::serialize(answers)};
  }
  if (auto a = impl_->One(parsed, caller)) return {json::serialize(*a)};
  return {};
}

bool IsInitializeRequest(std::string_view message) {
  boost::system::error_code ec;
  json::value parsed = json::parse(message, ec);
  const json::object* o = ec ? nullptr : parsed.if_object();
  const json::value* method = o ? o->if_contains("method") : nullptr;
  return method != nullptr && method->is_string() && method->get_string() == "initialize" && o->contains("id");
}

std::string TokenRefusal(const Caller& caller) {
  if (caller.local) return "";
  // An empty token setting would open every project to anyone who reaches
  // the port, so the network transports serve nothing until one is set.
  std::string expected = Setting("ai_mcp_auth_token");
  if (expected.empty()) return "Mcp server token is not set";
  if (!caller.token) return "unauthorized";
  if (!service::SecretEqual(*caller.token, expected)) return "token not match";
  return "";
}

std::optional<std::string> PresentedToken(std::string_view authorization) {
  if (authorization.size() <= 7) return std::nullopt;
  return std::string(authorization.substr(7));
}

}  // namespace morvane::mcp
