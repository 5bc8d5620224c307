#pragma once

// The project and issue data that a language model may read: the tool
// context of one caller, the one table of tools (names, parameter schemas and
// the call of each; the chat and the protocol server both offer it), the
// providers of the system data, and the two formatting functions.
//
// Everything answers only what the context may see: a project is visible when
// the caller is a super user or a member of it; organisations are visible
// through their visible projects.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/ai/llm.hpp"
#include "utils/error.hpp"

namespace morvane::service::ai {

struct AiTool {
  bool IsSuperUser = false;
  std::uint64_t UserId = 0;
  std::uint64_t ProjectId = 0;
  std::vector<std::uint64_t> JoinedProjectIdArr;
  std::string SessionID;
  std::string GenerateType;
  std::string SubmitDataFormat;

  bool Visible(std::uint64_t project_id) const;

  // Issues in their JSON form; the empty issue (or list) beside a failure.
  utils::Error GetIssueById(std::uint64_t issue_id, boost::json::value& out) const;
  utils::Error GetIssueByNo(const std::string& no, boost::json::value& out) const;
  utils::Error GetIssueBySearch(const std::string& keyword, boost::json::value& out) const;
  utils::Error GetIssues(const std::string& keyword, std::uint64_t project_id, const boost::json::object& conditions,
                         const std::string& order_by, const std::string& sort, std::uint64_t limit,
                         boost::json::value& out) const;
  // Project details; the empty record when the project is not visible or absent.
  boost::json::value GetProjectById(std::uint64_t project_id) const;
  boost::json::value GetProjectByName(const std::string& name) const;
  boost::json::value GetProjectByNo(const std::string& no) const;
  boost::json::value GetProjectDictData(std::uint64_t project_id) const;

  // The global dictionaries, their organisations and projects narrowed to
  // what the context may see.
  boost::json::value GetAiGlobalDictData() const;
};

// The context of the protocol server: a super user acting as the system user.
AiTool GetAiToolByMcp(std::uint64_t project_id);

// What a tool call gives: the value handed back on success; on failure the
// error and the translation key of the text the model receives instead (empty:
// the value itself is formatted in the context's data format).
struct ToolOutcome {
  boost::json::value value;
  utils::Error error;
  std::string failure_key;
};

struct ToolParam {
  std::string key;
  std::string type;  // "number", "string", "object" or "integer"
  std::string description_key;
};

// One tool: its name, the translation key of its description, its
// parameters (all required) and its call over decoded arguments. A malformed
// argument (a value of the wrong kind) makes the call report `bad_args`.
struct AiToolSpec {
  std::string name;
  std::string description_key;
  std::vector<ToolParam> params;
  std::function<ToolOutcome(const AiTool&, const boost::json::object& args, bool& bad_args)> call;
};

// The eight tools, in the order they are offered.
const std::vector<AiToolSpec>& AiToolTable();
const AiToolSpec* FindAiTool(std::string_view name);
// The parameter schema of a tool as a JSON Schema object text.
std::string ToolParametersSchema(const AiToolSpec& spec, std::string_view lang);
// The tools with their descriptions in the language.
std::vector<ToolDefinition> GetAvailableAiTools(std::string_view lang);

// ---- system data

boost::json::value GetAiSettingData();
boost::json::value GetAiUserData(std::uint64_t user_id);

// The JSON text of a value as the model receives it ("<", ">" and "&"
// escaped, map keys sorted where the value is a map).
std::string ModelJson(const boost::json::value& value);
// A block of system data: the JSON in a fenced block, or its Markdown form
// when format is "markdown".
std::string GetFormatedAiData(const boost::json::value& value, std::string_view title, std::string_view format);
// The result of one tool call: the JSON text, or its Markdown form.
std::string GetFormatedToolCallResult(const boost::json::value& value, std::string_view format);

}  // namespace morvane::service::ai
