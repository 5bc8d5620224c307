#pragma once

// The handler base: what every handler group shares. A handler reads as
//
//   api::Answer Add(web::Context& c) {
//     model::request::Login in;
//     if (auto err = api::ShouldBind(c, in); !err.empty()) return api::ParamError(err);
//     if (auto err = api::Validate(c, in)) return err;
//     auto issue = api::CheckIssueID(c);
//     if (!issue) return issue.answer();
//     if (auto refused = api::InScope(c, issue->ProjectId)) return refused;
//     ...
//     return api::OkWith(out, c);
//   }
//
// Every check returns the answer that stops the handler; the handler returns
// exactly one answer, which Handler() writes once.

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer.hpp"
#include "event/event.hpp"
#include "model/binding/context_request.hpp"
#include "model/binding/records.hpp"
#include "orm/json.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/user.hpp"

namespace morvane::api {

// A handler bound by its id in the route table ("passportApi.Login").
struct NamedHandler {
  std::string id;
  std::function<Answer(web::Context&)> fn;
};

// ---- who is calling

// "user_id" of the context, 0 on the public routes.
std::uint64_t UserId(const web::Context& c);
// Whether the signed-in user holds at least one global role.
bool IsAdmin(const web::Context& c);
// What the events' handlers need of the request (user, language, project, issue).
event::RequestSnapshot Snapshot(const web::Context& c, std::uint64_t project_id = 0, std::uint64_t issue_id = 0);

// ---- answers

// ret 200 with the record (or list, map, optional of records) as data, written
// straight to the answer's text: the bytes of OkWithData(orm::json::Put(value)).
template <class T>
Answer OkWith(const T& value, const web::Context& c) {
  return response::OkWithWritten([&value](orm::json::Writer& w) { orm::json::Write(w, value); }, Lang(c));
}

// ret 500 with the translated "ParamError", and ":" and the text when given.
Answer ParamError(std::string_view detail = {});
// ret 500 with "ServerErrorWithMsg" whose "msg" is the text.
Answer ServerErrorWithMsg(std::string msg);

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

// The validator's language for the request: its language when the validator
// has messages for it, else English, so that a user of any language can send
// a form.
response::Translator ValidationLang(const web::Context& c);
// The record's validation rules: ret 104 with one message per failing field.
template <class T>
utils::Error Validate(const web::Context& c, const T& record) {
  return binding::ValidationAnswerFor(record, ValidationLang(c));
}

}  // namespace morvane::api
