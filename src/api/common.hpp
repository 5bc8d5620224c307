#pragma once

// The handler base of before the kit (api/kit.hpp), kept while the handlers
// that still use it move onto the kit; new handlers use the kit alone.

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer.hpp"
#include "api/kit.hpp"
#include "event/event.hpp"
#include "model/binding/context_request.hpp"
#include "model/binding/records.hpp"
#include "orm/json.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/user.hpp"

namespace morvane::api {

// ---- who is calling


// ---- answers

// ret 200 with the record (or list, map, optional of records) as data, written
// straight to the answer's text: the bytes of OkWithData(orm::json::Put(value)).
template <class T>
Answer OkWith(const T& value, const web::Context& c) {
  return response::OkWithWritten([&value](orm::json::Writer& w) { orm::json::Write(w, value); }, Lang(c));
}


// ---- id checks (each answers its own failure)

// The path parameter "id" as a signed decimal number; no row is loaded.
Result<std::int64_t> CheckID(web::Context& c);
// A path parameter read as CheckID reads "id".
Result<std::int64_t> CheckPathInt(web::Context& c, std::string_view name);
// The issue named by the path parameter "issue_id" (param names another one).
Result<model::Issue> CheckIssueID(web::Context& c, std::string_view param = "issue_id");
// The user named by the path parameter "user_id".
Result<model::User> CheckUserID(web::Context& c);
// The project named by the path, else the query, else the body's "project_id".
Result<model::Project> CheckProjectID(web::Context& c);

// ---- the project scope rule

// When the request passed the project check by the caller's rights in one
// project, an issue (or any record of a project) that it names must lie in
// that project: otherwise the refusal of the check (HTTP 401,
// "NoProjectPermission"). Requests that passed by a global right or the open
// API are not restricted. Empty when the request may go on.
std::optional<Answer> InScope(web::Context& c, std::uint64_t record_project_id);
// The same for a list of records: one outside refuses the whole request.
std::optional<Answer> InScope(web::Context& c, const std::vector<std::uint64_t>& record_project_ids);

// ---- binding and validation

// The body by its content type (exactly "application/json": JSON, also for a
// GET; otherwise the engine's binding). The binding failure's text, "" on success.
template <class T>
std::string ShouldBind(const web::Context& c, T& out) {
  return binding::BindBodyInto(binding::ContextRequest(c), out);
}
// The query by JSON key, converted by the fields' types; no rules are checked.
template <class T>
std::string ShouldBindQuery(const web::Context& c, T& out) {
  return binding::BindQueryInto(binding::ContextRequest(c), out);
}
// The engine's binding by method and content type.
template <class T>
std::string BindEngine(const web::Context& c, T& out) {
  return binding::BindEngineInto(binding::ContextRequest(c), out);
}
// The posted key-value map.
binding::PostMap GetPostMapInterface(const web::Context& c);
// Keeps the keys of the map that are JSON keys of the record's own fields.
template <class T>
boost::json::object& ValidField(boost::json::object& values) {
  binding::KeepRecordKeys(binding::ShapeOf<T>(), values);
  return values;
}

// The record's validation rules: ret 104 with one message per failing field.
template <class T>
utils::Error Validate(const web::Context& c, const T& record) {
  return binding::ValidationAnswerFor(record, detail::ValidationLang(c));
}

}  // namespace morvane::api
