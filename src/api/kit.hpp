#pragma once

// The handler kit: the one way a handler of the REST API takes its input,
// names its project, loads the records it is given, publishes what it changed
// and answers. A handler is a plain function of the request context that
// returns one Answer; every step below that can fail returns a Result whose
// answer() is what the handler returns, so a handler reads as its own logic:
//
//   // POST "project/sprints/:project_id" (api/v2/project/sprint.cpp): adds a
//   // sprint to the request's project.
//   Answer Add(web::Context& c) {
//     auto in = Bind<model::ProjectSprintAdd>(c, {From::kEngine, OnBadInput::kInvalid});  // the body, then the
//     if (!in) return in.answer();                                  // record's validation
//     Result<std::uint64_t> project = RequestProject(c);            // the project the permission step checked
//     if (!project) return project.answer();
//     if (in->ProjectID != *project) return Refusal("AuthInvalid");
//     if (service::SprintNameTaken(*project, in->Name)) return Refusal("NameExist");
//     model::ProjectSprint sprint;
//     sprint.ProjectID = *project;
//     sprint.Name = in->Name;
//     ...                                                           // the other posted fields
//     if (utils::Error err = service::AddSprint(sprint)) return ServerErrorWithMsg(err.message());
//     Publish(c, event::SprintAdd{}, {.ProjectID = sprint.ProjectID, .Sprint = sprint});  // head filled here
//     return OkWith(std::move(sprint));                             // ret 200, msg "Ok" in the request's language
//   }
//
//   // DELETE "project/sprints/:project_id/:id" (the same file).
//   Answer Delete(web::Context& c) {
//     auto sprint = Load<model::ProjectSprint>(c, ParseId(c.Param("id")));  // a missing sprint and one of
//     if (!sprint) return sprint.answer();                                  // another project refuse alike
//     if (service::DeleteSprint(*sprint)) return Refusal("ServerError");
//     Publish(c, event::SprintDelete{}, {.ProjectID = sprint->ProjectID, .Sprint = *sprint});
//     return PlainOk();
//   }
//
// Each is bound to its id ("sprintApi.Add") in the file's SprintHandlers().
//
// The rules the kit keeps, so that no handler has to:
// - The request's project is the one its permission step checked (path,
//   query or body "project_id", or the path's "id" where the route's row says
//   so; two different values refuse). It is never taken from a record's own id.
//   A handler of a route whose project was not checked cannot name one:
//   RequestProject refuses.
// - Load applies the record's owner rule (service/shared/record_access.hpp): a
//   record of a project must belong to the request's project (on a route
//   without one, to a project the caller can see); a personal record to the
//   caller, unless the request passed by a global right. A record that fails
//   the rule answers exactly as a missing one, so the answer does not tell
//   that it exists; a failed read answers "ServerError".
// - Lists of ids are read whole or refused whole: each id once, at most
//   kMaxListEntries, and one missing or foreign id refuses before anything is
//   written.
// - A failed step answers through Failed: a keyed refusal as it is, any other
//   as the server error, its cause logged with the handler's source line. A
//   failure returned as it is (`return err;`) is logged the same way by the
//   Answer it becomes, and answered as it is.
// - Events are published through Publish, which fills their head from the
//   request: the caller, and the request's project or the place EventScope
//   names (an issue's own project, or none); scripts/check-layers refuses the
//   event layer's own publishing calls in a handler.
// - Success answers carry their translation key and are translated where
//   failures are; a handler holds no translator (an answer of its own form,
//   outside the envelope, takes its texts from Lang(c)).
// - The data work is a service's: a handler names no data-access object,
//   mapper or database handle (scripts/check-layers refuses it), and hands the
//   services CallerOf(c) and plain values, never the context.
// - A handler includes no Beast, no whole Boost.JSON and no other handler
//   group's header: this header and the service headers it calls are enough.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/answer.hpp"
#include "model/paginator/paginator.hpp"
#include "event/event.hpp"
#include "model/binding/context_request.hpp"
#include "model/binding/records.hpp"
#include "orm/json.hpp"
#include "records/project.hpp"
#include "records/response/common.hpp"
#include "records/user.hpp"
#include "service/shared/call_limit.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/record_access.hpp"

namespace morvane::model {
struct Issue;
}

namespace morvane::service {
struct RenewedJwt;
struct UploadForm;
}

namespace morvane::api {

using Ids = std::vector<std::uint64_t>;

// A handler bound by its id in the route table ("passportApi.Login").
struct NamedHandler {
  std::string id;
  std::function<Answer(web::Context&)> fn;
};

// The most entries a list input (ids, changes, rows) may hold.
inline constexpr std::size_t kMaxListEntries = 1000;

// A "page_size" as every paged list reads it: at most kMaxPageSize rows a
// page (a size below 1 keeps the list's own rule for no size). Answers that
// report the size report this one.
template <std::integral T>
constexpr T PageSizeOf(T requested) {
  return paginator::CappedPageSize(requested);
}

// ---------------------------------------------------------------- answers

// ret 200, data {}, msg the translated "Ok".
Answer Ok();
// ret 200 with the record (or list, map, optional of records) as data,
// written straight from it; msg the translated "Ok".
template <class T>
Answer OkWith(T value) {
  return Answer::Success("Ok", [v = std::move(value)](orm::json::Writer& w) { orm::json::Write(w, v); });
}
// The same with the translated "Succeeded" (the signed-in user's own data).
Answer Succeeded();
template <class T>
Answer SucceededWith(T value) {
  return Answer::Success("Succeeded", [v = std::move(value)](orm::json::Writer& w) { orm::json::Write(w, v); });
}
// ret 200 with a JSON value as data.
Answer OkWithValue(boost::json::value data);
// ret 200, data {} (or the given data), msg "ok" as it is, untranslated: the
// plain answer of the removals and of the other writes that answer so.
Answer PlainOk(boost::json::value data = boost::json::object());
// ret 200 with the record as data and msg the translated key ("LoginOk").
template <class T>
Answer SuccessWith(std::string key, T value) {
  return Answer::Success(std::move(key), [v = std::move(value)](orm::json::Writer& w) { orm::json::Write(w, v); });
}

// One page of a list: {"list": the rows (null when there is none), "total",
// "page", "page_size"}.
template <class T>
Answer Paged(std::vector<T> list, std::int64_t total, std::int64_t page, std::int64_t page_size) {
  return Answer::Success("Ok", [list = std::move(list), total, page, page_size](orm::json::Writer& w) {
    w.BeginObject();
    w.Key("list");
    if (list.empty()) {
      w.Null();
    } else {
      orm::json::Write(w, list);
    }
    w.Key("total");
    w.Int(total);
    w.Key("page");
    w.Int(page);
    w.Key("page_size");
    w.Int(page_size);
    w.EndObject();
  });
}

namespace detail {
// The envelope of a list whose rows are written as they arrive:
// {"ret":200,"data":[...],"msg": the translated "Ok"}, sent as a chunked
// answer from the first row on.
class ListStream {
 public:
  explicit ListStream(web::Context& c) : c_(c) {}
  // Sends the rows (a JSON array's text); false once the client is gone.
  bool Rows(std::string_view array);
  // The answer after the last rows: the usual one when nothing was sent yet
  // (the failure, or an empty list); else the envelope is closed, or, after
  // a failure, left open, so that no client reads a cut list as whole. A
  // failure answered is logged as a returned one is, with `where`.
  Answer Finish(const utils::Error& failure, std::source_location where);

 private:
  web::Context& c_;
  web::StreamWriter* writer_ = nullptr;
  bool gone_ = false;
};
}  // namespace detail

// ret 200 with "data" the list whose rows `produce` hands to its sink batch
// after batch; each batch is written to the client as it comes, so a list of
// any length is held one batch at a time (the lists that are never paged).
// The sink answers false once the client is gone; `produce` then stops.
// A failure of `produce` is logged with the handler's line.
template <class Row>
Answer OkStreamed(web::Context& c,
                  const std::function<utils::Error(const std::function<bool(std::vector<Row>&)>&)>& produce,
                  std::source_location where = std::source_location::current()) {
  detail::ListStream stream(c);
  const utils::Error failure = produce([&stream](std::vector<Row>& rows) {
    if (rows.empty()) return true;
    std::string text;
    {
      orm::json::Writer w(text);
      orm::json::Write(w, rows);
    }
    return stream.Rows(text);
  });
  return stream.Finish(failure, where);
}

// ret 500 with the translated "ParamError", and ":" and the text when given.
Answer ParamError(std::string_view detail = {});
// ret 500 with "ServerErrorWithMsg" whose "msg" is the text.
Answer ServerErrorWithMsg(std::string msg);
// ret 500 with the translated "DataNotFound": the usual answer for a record
// that is missing (or not the caller's to touch).
Answer NotFound();
// ret 500 with "ServerErrorWithMsg" whose "msg" is the name, a blank and the
// translated "DataNotFound" ("project_id " + ...).
Answer NotFoundNamed(std::string_view name);
// HTTP 401, ret 401, the translated "NoProjectPermission".
Answer NoProjectPermission();
// ret 500 with the translated key. A refusal is never logged, not even one
// keyed "ServerError" (the answer of a missing row).
Answer Refusal(std::string key);
// A refusal the handler shaped itself, answered as it is and not logged: the
// client's mistakes and missing rows that answer "ServerError" with a text.
Answer Refusal(utils::Error refusal);
// ret 500, data {}, msg the text as it is, untranslated (the deletions that
// show the database's own text).
Answer BareError(std::string text);

// How the answer of a failure that carries no translation key shows its text.
enum class Cause {
  kShown,      // the translated "ServerError", ":" and the failure's text
  kHidden,     // the translated "ServerError" alone
  kInMessage,  // "ServerErrorWithMsg" whose "msg" is the failure's text
};
// The answer of a failed step, the one failure policy of the handlers: a
// keyed failure (a service's refusal with its translation key,
// "Invite.GrantTips") is answered as it is; any other becomes ret 500 with the
// server error as `cause` says. A server failure (that other one, or one a
// service keyed "ServerError" itself) is logged at error level with its text
// and the caller's source line, whether the answer shows the text or not.
Answer Failed(const utils::Error& err, Cause cause = Cause::kShown,
              std::source_location where = std::source_location::current());

// ---------------------------------------------------------------- input

// What a handler answers when its input does not bind.
enum class OnBadInput {
  kParamError,  // ret 500, the translated "ParamError", ":" and the binding failure's text
  kInvalid,     // ret 104, msg the binding failure's text, data {}
  kKeep,        // go on with what was bound (the rest keeps its zero values)
};

// Where a request record is bound from.
enum class From {
  kBody,    // the body by its content type (JSON when it is exactly "application/json")
  kQuery,   // the query, by JSON key, values converted by the fields' types
  kEngine,  // the engine's binding by method and content type (a GET from its query)
  kJson,    // the body as JSON whatever its content type (the reorders)
};

struct Input {
  From from = From::kBody;
  OnBadInput bad = OnBadInput::kParamError;
  bool validate = true;  // then the record's validation rules: ret 104, one message per field
};

namespace detail {
std::string BindText(const web::Context& c, From from, const std::function<std::string(const binding::RequestView&)>& bind);
Answer BadInput(OnBadInput bad, const std::string& text);
response::Translator ValidationLang(const web::Context& c);
}  // namespace detail

// The request record T from the request, or the answer that ends the handler.
template <class T>
Result<T> Bind(web::Context& c, Input how = {}) {
  T out;
  std::string err;
  binding::ContextRequest request(c);
  switch (how.from) {
    case From::kBody: err = binding::BindBodyInto(request, out); break;
    case From::kQuery: err = binding::BindQueryInto(request, out); break;
    case From::kEngine: err = binding::BindEngineInto(request, out); break;
    case From::kJson: err = binding::BindJsonBodyInto(request, out); break;
  }
  if (!err.empty() && how.bad != OnBadInput::kKeep) return detail::BadInput(how.bad, err);
  if (how.validate) {
    if (utils::Error invalid = binding::ValidationAnswerFor(out, detail::ValidationLang(c))) return invalid;
  }
  return out;
}

// The record's validation rules, for a record that was not bound by Bind (or
// that the handler completed): ret 104 with one message per failing field.
template <class T>
utils::Error Validate(web::Context& c, const T& record) {
  return binding::ValidationAnswerFor(record, detail::ValidationLang(c));
}

// The posted key-value map (JSON, URL-encoded or multipart body), reduced to
// the JSON keys of T's own fields: the changes of a partial update.
Result<boost::json::object> PostedMap(web::Context& c, OnBadInput bad = OnBadInput::kParamError);
template <class T>
Result<boost::json::object> Changes(web::Context& c, OnBadInput bad = OnBadInput::kParamError) {
  Result<boost::json::object> posted = PostedMap(c, bad);
  if (posted) binding::KeepRecordKeys(binding::ShapeOf<T>(), *posted);
  return posted;
}

// A decimal id of at most 19 digits; 0 for anything else (the lenient reading
// of ids that some routes keep: "abc" counts as 0).
std::uint64_t ParseId(std::string_view text);
// A posted value of a partial update read the same way: a whole number, or a
// text of decimal digits (form bodies post every value as text); 0 otherwise.
std::uint64_t PostedNumber(const boost::json::value& v);

// The path parameter as a positive id (decimal, at most 19 digits): anything
// else answers "ParamError".
Result<std::uint64_t> PathId(const web::Context& c, std::string_view name = "id");
// A query parameter read the same way.
Result<std::uint64_t> QueryId(const web::Context& c, std::string_view name);

// A list of ids given as text ("3,5,8"), as a JSON list of numbers or of
// numeric texts, or as numbers already read: each id once, in first order. An
// entry that is not a positive id, or a list of more than kMaxListEntries
// entries (repeats count), answers "ParamError" for the whole list.
Result<Ids> IdList(std::string_view text);
Result<Ids> IdList(const boost::json::value& list);
Result<Ids> IdList(const std::vector<std::uint64_t>& ids);
// The request body read as a JSON list of ids whatever its content type, as
// IdList reads one. A body that is not JSON answers as `bad` says (ParamError
// or ret 104 with the parser's text); one that is no such list "ParamError".
Result<Ids> BodyIds(const web::Context& c, OnBadInput bad = OnBadInput::kParamError);
// A list of texts that name records (document uuids): each once, in first
// order. An empty entry, or more than kMaxListEntries entries (repeats count),
// answers "ParamError" for the whole list.
Result<std::vector<std::string>> TextList(const std::vector<std::string>& texts);
// The list of ids posted under the key (a reorder's "id_arr") of the body
// read as a JSON object whatever its content type, as IdList reads a JSON
// list; absent or null is the empty list. A body that is no JSON object
// answers "ParamError".
Result<Ids> PostedIdList(const web::Context& c, std::string_view key);
// The same list as posted, repeats kept, for a reorder whose repeated id ends
// at its last position; its entries are checked and capped as IdList checks them.
Result<Ids> PostedIdOrder(const web::Context& c, std::string_view key);

// ---------------------------------------------------------------- who and where

// "user_id" of the context, 0 on the public routes.
std::uint64_t UserId(const web::Context& c);
// The signed-in user as stored, without secrets (read once per request; the
// empty user on the public routes).
const model::User& Me(web::Context& c);
// The language of the request's answers and texts ("en" when it has none).
std::string Language(const web::Context& c);
// Whether the request passed its permission step by a global right.
bool PassedByGlobalRight(const web::Context& c);
// Whether the signed-in user holds at least one global role.
bool IsAdmin(web::Context& c);
// Whether the caller is the open-API user ("api"), signed in by an app key.
bool IsOpenApiUser(web::Context& c);
// Whether the signed-in user holds the global key ("perm_global_manage_system"):
// read once per request with the permission step's keys; false on the public
// routes.
bool HoldsGlobalKey(const web::Context& c, std::string_view key);

// Whether the caller reads every user's e-mail address and phone number: a
// user administrator ("perm_global_manage_user") or the open-API caller.
// Others read only their own and those of the people who share a project
// with them (service::HideContacts).
bool SeesAllContacts(web::Context& c);

// The project the request's permission step checked: the refusal when the
// route checks none, "ParamError" when the request names none.
Result<std::uint64_t> RequestProject(web::Context& c);
// That project, loaded: "project_id DataNotFound" when it does not exist.
Result<model::Project> LoadRequestProject(web::Context& c);

// The address of the client behind the request (the connection's peer, or
// what a trusted proxy forwarded).
std::string ClientAddress(const web::Context& c);

// The multipart upload of the request for the upload service: the form file
// "file" (it lives as long as the request, in the body's temporary file when
// the server kept the body there) and the query values the upload reads.
service::UploadForm UploadOf(const web::Context& c);

// What the services need to know of the caller: the user, the checked
// project (0 when none), the language, and whether lists that name no project
// reach every project.
service::Caller CallerOf(web::Context& c);

// A place for one more expensive call (a model, an image or a report call)
// of the signed-in user, held as long as the returned slot lives; while the
// user has as many of that kind running as allowed (service::CallLimit), HTTP
// 429 with ret 429 and the translated "TooManyConcurrentCalls".
Result<service::CallSlot> BeginCall(const web::Context& c, service::CallKind kind);

// ---------------------------------------------------------------- sessions

// The sign-in handlers' steps on the request itself. Sets the cookie
// "auto_login" (a random value when the posted field "auto_login" is not
// empty, else empty; 7 days, HttpOnly, SameSite=Lax, Secure over TLS).
void SetAutoLoginCookie(web::Context& c, const model::User& user);
// Ends every token of the user (the presented one too) and forgets the
// request's caller.
utils::Error SignOut(web::Context& c, const model::User& user);
// Hands a renewed token to the client ("new-jwt", "new-expires-at") and makes
// its claims the request's.
void SendRenewedToken(web::Context& c, const service::RenewedJwt& renewed);

// ---------------------------------------------------------------- records

namespace detail {
// The owner check of one record read by id: empty when the request may touch
// it, else `missing` (or "ServerError" when the owner cannot be told).
std::optional<Answer> CheckOwner(web::Context& c, const orm::RecordMeta& meta, const void* record,
                                 const Answer& missing);
Answer ReadFailed(const orm::RecordMeta& meta, std::uint64_t id, const orm::Error& err);
}  // namespace detail

// The record of type T with the id, when the request may touch it; `missing`
// when there is none or it is not the request's (see the rules above).
template <class T>
Result<T> Load(web::Context& c, std::uint64_t id, const Answer& missing = NotFound()) {
  T out;
  if (id == 0) return missing;
  if (orm::Error err = service::ReadRecord(T::Meta(), id, &out)) {
    if (err.IsNotFound()) return missing;
    return detail::ReadFailed(T::Meta(), id, err);
  }
  if (auto refused = detail::CheckOwner(c, T::Meta(), &out, missing)) return *refused;
  return out;
}
// The same for an id that was itself checked (PathId, QueryId): its failure
// is answered first.
template <class T>
Result<T> Load(web::Context& c, const Result<std::uint64_t>& id, const Answer& missing = NotFound()) {
  if (!id) return id.answer();
  return Load<T>(c, *id, missing);
}

// The records with the listed ids, in the list's order, when every one
// exists and may be touched; otherwise `missing` (an answer, or a function
// that gives the answer for the first id that fails) for the whole list.
template <class T, class Missing = Answer>
Result<std::vector<T>> LoadAll(web::Context& c, const Ids& ids, const Missing& missing = NotFound()) {
  auto refuse = [&missing](std::uint64_t id) -> Answer {
    if constexpr (std::is_invocable_r_v<Answer, Missing, std::uint64_t>) {
      return missing(id);
    } else {
      (void)id;
      return missing;
    }
  };
  if (ids.size() > kMaxListEntries) return ParamError();
  std::vector<T> rows;
  if (orm::Error err = service::ReadRecords(T::Meta(), ids, [&rows]() -> void* { return &rows.emplace_back(); })) {
    return detail::ReadFailed(T::Meta(), ids.empty() ? 0 : ids.front(), err);
  }
  std::vector<T> ordered;
  ordered.reserve(ids.size());
  for (std::uint64_t id : ids) {
    auto it = std::find_if(rows.begin(), rows.end(), [id](const T& r) { return r.ID == id; });
    if (it == rows.end()) return refuse(id);
    if (auto refused = detail::CheckOwner(c, T::Meta(), &*it, refuse(id))) return *refused;
    ordered.push_back(*it);
  }
  return ordered;
}

// The records named by the path parameter's list of ids ("3,5,8", read as
// IdList reads it; an empty list answers "ParamError"), loaded as LoadAll
// loads them.
template <class T>
Result<std::vector<T>> LoadPathList(web::Context& c, std::string_view name = "ids", const Answer& missing = NotFound()) {
  Result<Ids> ids = IdList(c.Param(name));
  if (!ids) return ids.answer();
  if (ids->empty()) return ParamError();
  return LoadAll<T>(c, *ids, missing);
}

// Whether the request may touch a record that it did not load by id (one a
// service found): empty when it may, else `missing`.
template <class T>
std::optional<Answer> Owns(web::Context& c, const T& record, const Answer& missing = NotFound()) {
  return detail::CheckOwner(c, T::Meta(), &record, missing);
}

// ---------------------------------------------------------------- events

// What the event families know of the request: its user, language and project.
event::RequestSnapshot Snapshot(web::Context& c, std::uint64_t project_id = 0, std::uint64_t issue_id = 0);

namespace detail {
std::uint64_t ProjectOrZero(web::Context& c);
response::UserFormatted MeFormatted(web::Context& c);
response::UserFormatted Formatted(const model::User& user);
}  // namespace detail

namespace detail {
// The acting user of the payload's head: the request's caller, its id and
// record without secrets.
template <class Payload>
void FillActingUser(web::Context& c, Payload& payload) {
  const std::uint64_t user_id = UserId(c);
  if constexpr (requires { payload.CurrentUserId; }) payload.CurrentUserId = user_id;
  if constexpr (requires { payload.CurrentUserID; }) payload.CurrentUserID = user_id;
  if constexpr (requires { payload.CurrentUser; }) {
    if constexpr (std::is_same_v<decltype(payload.CurrentUser), model::User>) {
      payload.CurrentUser = Me(c);
    } else if constexpr (std::is_same_v<decltype(payload.CurrentUser), response::UserFormatted>) {
      payload.CurrentUser = detail::MeFormatted(c);
    }
  }
}
// The payload's project when it names none yet; the project it names.
template <class Payload>
std::uint64_t FillProject(Payload& payload, std::uint64_t project_id) {
  if constexpr (requires { payload.ProjectId; }) {
    if (payload.ProjectId == 0) payload.ProjectId = static_cast<decltype(payload.ProjectId)>(project_id);
    return static_cast<std::uint64_t>(payload.ProjectId);
  } else if constexpr (requires { payload.ProjectID; }) {
    if (payload.ProjectID == 0) payload.ProjectID = static_cast<decltype(payload.ProjectID)>(project_id);
    return static_cast<std::uint64_t>(payload.ProjectID);
  } else {
    return project_id;
  }
}
}  // namespace detail

// Publishes the event after its change. The payload's head is filled here
// when the payload has one: the acting user's id and record (without
// secrets) and, unless the payload names one, the request's project.
template <class Marker>
void Publish(web::Context& c, Marker marker, typename Marker::Payload payload, std::uint64_t issue_id = 0) {
  detail::FillActingUser(c, payload);
  const std::uint64_t project_id = detail::FillProject(payload, detail::ProjectOrZero(c));
  event::Trigger(marker, std::move(payload), Snapshot(c, project_id, issue_id));
}

// Where an event took place when that is not the request's project: the
// project that the payload's head (unless it names one) and the snapshot
// name, and the snapshot's issue. EventScope{} is no project at all.
struct EventScope {
  std::uint64_t project_id = 0;
  std::uint64_t issue_id = 0;
};
// The issue's own project and the issue: the place of an issue's events on
// every route, also on one that checks no project.
EventScope ScopeOf(const model::Issue& issue);

// Publishes the event, its acting user the request's caller as above, in
// the given place instead of the request's project.
template <class Marker>
void Publish(web::Context& c, Marker marker, typename Marker::Payload payload, EventScope scope) {
  detail::FillActingUser(c, payload);
  detail::FillProject(payload, scope.project_id);
  event::Trigger(marker, std::move(payload), Snapshot(c, scope.project_id, scope.issue_id));
}

// Publishes a user event whose acting user is `head` (its id and record
// without secrets), not the request's caller: a sign-in, a new account.
template <class Marker>
  requires requires(typename Marker::Payload p) {
    p.CurrentUserId;
    p.CurrentUser;
  }
void Publish(web::Context& c, Marker marker, const model::User& head) {
  typename Marker::Payload payload;
  payload.CurrentUserId = head.ID;
  payload.CurrentUser = detail::Formatted(head);
  event::Trigger(marker, std::move(payload), Snapshot(c));
}

}  // namespace morvane::api
