/*
 * Gives handlers their shared steps: building answers, reading ids and bodies, finding out who
 * calls, and deciding whether a loaded record may be shown. Input checks return a Result whose
 * answer the handler passes on unchanged. Failures whose cause is logged here are then answered
 * through Answer::Refused, so that they are not logged twice. RequestProject, PassedByGlobalRight
 * and CheckOwner read the RequestAccess kept in the context, so the step that stores it has to run
 * before them.
 */
#include "api/kit.hpp"

#include <boost/json/parse.hpp>

#include <charconv>
#include <unordered_set>

#include "global/log.hpp"
#include "global/logger.hpp"
#include "records/issue.hpp"
#include "request_context/caller.hpp"
#include "request_context/client_address.hpp"
#include "request_context/perms.hpp"
#include "request_context/project.hpp"
#include "request_context/upload.hpp"
#include "request_context/user_auth.hpp"
#include "service/shared/permission_keys.hpp"
#include "service/shared/user_format.hpp"
#include "utils/convert.hpp"
#include "model/response/language_files.hpp"

namespace morvane::api {
namespace {

// The acting user of the request, without secrets, once read.
inline constexpr web::ContextKey<model::User> kCtxActingUser{"acting_user"};

// A positive decimal id of at most 19 digits, else 0.
std::uint64_t PositiveId(std::string_view text) {
  // One plus sign is dropped, so "+12" and "12" name the same id; callers treat a result of 0 as
  // bad input.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t id = utils::ParseId(text);
  return id;
}

// Every string field that the record's declaration marks secret, emptied.
template <class T>
void BlankSecrets(T& record) {
  // The fields come from the record's metadata, so a string field newly marked secret is emptied
  // without a change here.
  for (const orm::FieldMeta& field : T::Meta().fields) {
    // The cast below is valid only for a std::string, so secret fields of other types are passed
    // over.
    if (!field.Has(orm::kSecret) || field.type != orm::Type::kString) continue;
    static_cast<std::string*>(field.ptr(&record))->clear();
  }
}

Answer TooMany() { return ParamError("more than " + std::to_string(kMaxListEntries) + " entries"); }

// Applies the rules of an id list: no 0, and a repeated id keeps its first place, so {5, 3, 5}
// becomes {5, 3}. The size limit is tested before repeats are dropped, so they count towards it.
Result<Ids> Checked(const std::vector<std::uint64_t>& ids) {
  if (ids.size() > kMaxListEntries) return TooMany();
  Ids out;
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t id : ids) {
    if (id == 0) return ParamError("0 is no id");
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- answers

Answer Ok() { return Answer::Success("Ok"); }
Answer Succeeded() { return Answer::Success("Succeeded"); }
Answer OkWithValue(boost::json::value data) {
  // The value is moved into the closure because it is written only when the answer is, after the
  // handler has returned.
  return Answer::Success("Ok", [d = std::move(data)](orm::json::Writer& w) { w.Value(d); });
}
// The message is the fixed text "ok" and is not looked up in the language files, unlike that of
// Ok().
Answer PlainOk(boost::json::value data) { return response::Result(response::kRetOk, std::move(data), "ok"); }

Answer ParamError(std::string_view detail) {
  utils::Error e = utils::Error::Key("ParamError");
  if (!detail.empty()) e.Detail(std::string(detail), ":");
  return e;
}

// This key is not "ServerError", so IsServerFailure does not match it and building the answer logs
// nothing; a cause worth keeping must be logged by the caller.
Answer ServerErrorWithMsg(std::string msg) {
  return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", std::move(msg));
}

Answer NotFound() { return utils::Error::Key("DataNotFound"); }

Answer NotFoundNamed(std::string_view name) {
  // The name and the translated key make one text, translated when written.
  return utils::Error::Key("ServerErrorWithMsg").WithParamKey("msg", std::string(name) + " ", "DataNotFound");
}

Answer NoProjectPermission() { return utils::Error::Key("NoProjectPermission", utils::Error::kRetUnAuth); }

Answer Refusal(std::string key) { return Answer::Refused(utils::Error::Key(std::move(key))); }
Answer Refusal(utils::Error refusal) { return Answer::Refused(std::move(refusal)); }

// The text goes out as given, without translation, beside an empty object as data.
Answer BareError(std::string text) {
  return response::Result(response::kRetFail, boost::json::object(), std::move(text));
}

Answer Failed(const utils::Error& err, Cause cause, std::source_location where) {
  // A service that keyed its failure "ServerError" itself still has its cause
  // logged; the answers below are built from what is logged here, so they log
  // nothing again.
  LogServerFailure(err, where);
  // A failure with a key is answered under that key whatever `cause` says; the choices below are
  // for failures without one.
  if (!err.key().empty()) return Answer::Refused(err);
  if (cause == Cause::kInMessage) return ServerErrorWithMsg(err.message());
  utils::Error server = utils::Error::Key("ServerError");
  // Only kShown lets the client read the cause; with kHidden it stays in the log line written
  // above.
  if (cause == Cause::kShown) server.Detail(err.message());
  return Answer::Refused(std::move(server));
}

namespace detail {

// Adds one batch of rows, given as the text of a JSON array, to the "data" list. False tells the
// caller that the client is gone and more batches are of no use. The stream opens with the first
// batch that has rows, so until then Finish can still give an ordinary answer.
bool ListStream::Rows(std::string_view array) {
  // The rows without the array's brackets.
  if (gone_ || array.size() < 2) return !gone_;
  const std::string_view rows = array.substr(1, array.size() - 2);
  // An empty batch must stop here, or a later "[]" would write a comma with no row behind it and
  // break the JSON.
  if (rows.empty()) return true;
  try {
    // The first batch opens the envelope and later ones continue its array: "[1,2]" and then "[3]"
    // go out as the head followed by 1,2 and then ,3.
    if (writer_ == nullptr) {
      c_.SetHeader("Content-Type", response::kContentType);
      writer_ = &c_.Stream(200);
      std::string head = R"({"ret":)" + std::to_string(response::kRetOk) + R"(,"data":[)";
      head += rows;
      writer_->Write(head);
    } else {
      std::string piece = ",";
      piece += rows;
      writer_->Write(piece);
    }
  } catch (const web::ConnectionError&) {
    gone_ = true;
  }
  return !gone_;
}

Answer ListStream::Finish(const utils::Error& failure, std::source_location where) {
  // Nothing has been sent yet, so a failure can still be answered and logged like one returned by
  // a handler.
  if (writer_ == nullptr) {
    if (failure) return Answer(failure, where);
    // The writer is needed for an empty array, because a Success without one has an empty object
    // as its data.
    return Answer::Success("Ok", [](orm::json::Writer& w) {
      w.BeginArray();
      w.EndArray();
    });
  }
  // Rows are already out and the status cannot be changed. The array is left unclosed on a
  // failure, so the client gets text that does not parse and cannot mistake part of the list for
  // the whole.
  if (failure || gone_) return Answer::Answered();
  std::string tail = R"(],"msg":)";
  {
    // The writer quotes and escapes the translated message, and its scope ends before `tail` is
    // appended to directly again.
    orm::json::Writer w(tail);
    w.String(Lang(c_)("Ok"));
  }
  tail += "}";
  try {
    writer_->Write(tail);
    writer_->Finish();
  } catch (const web::ConnectionError&) {
  }
  return Answer::Answered();
}

}  // namespace detail

// ---------------------------------------------------------------- input

namespace detail {

// Only kInvalid gets its own ret with the text as message. Every other value ends as ParamError,
// so callers have to deal with kKeep before they call this.
Answer BadInput(OnBadInput bad, const std::string& text) {
  if (bad == OnBadInput::kInvalid) return response::Result(response::kRetInvalid, boost::json::object(), text);
  return ParamError(text);
}

// Picks the language for validation messages: the request's own if the validator has a locale for
// it, otherwise English. The text of the failed lookup is not used.
response::Translator ValidationLang(const web::Context& c) {
  response::Translator t = Lang(c);
  std::string error;
  if (binding::ResolveValidatorLocale(t.Language(), error)) return t;
  return response::LanguageTranslator("en");
}

}  // namespace detail

Result<boost::json::object> PostedMap(web::Context& c, OnBadInput bad) {
  binding::PostMap posted = binding::ReadPostMap(binding::ContextRequest(c));
  // With kKeep a body that could not be read is no failure, and the handler gets whatever values
  // were collected.
  if (!posted.ok() && bad != OnBadInput::kKeep) return detail::BadInput(bad, posted.error);
  // The move is explicit because a member of a local variable is copied on return, not moved.
  return std::move(posted.values);
}

std::uint64_t ParseId(std::string_view text) { return utils::ParseId(text); }

std::uint64_t PostedNumber(const boost::json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  // Boost.JSON parses an integer that fits as int64, so ordinary ids arrive here. Negative ones
  // become 0 instead of wrapping to a huge unsigned number.
  if (v.is_int64()) return v.get_int64() > 0 ? static_cast<std::uint64_t>(v.get_int64()) : 0;
  if (v.is_string()) return ParseId(v.get_string());
  return 0;
}

Result<std::uint64_t> PathId(const web::Context& c, std::string_view name) {
  std::uint64_t id = PositiveId(c.Param(name));
  if (id == 0) return ParamError();
  return id;
}

Result<std::uint64_t> QueryId(const web::Context& c, std::string_view name) {
  // A missing query parameter is read as empty text and so ends as ParamError too.
  std::uint64_t id = PositiveId(c.Query(name).value_or(""));
  if (id == 0) return ParamError();
  return id;
}

Result<Ids> IdList(std::string_view text) {
  std::vector<std::uint64_t> ids;
  std::size_t pos = 0;
  // The bound includes text.size() so that an empty item at the end is seen: for "4," the second
  // round starts at 2, finds nothing and refuses the list. Empty text is refused in the same way,
  // while "7, 3,7" gives {7, 3}.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    std::string_view item = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    std::uint64_t id = PositiveId(item);
    // The item is cut to 32 characters so that the answer does not repeat a long input in full.
    if (id == 0) return ParamError(std::string("not an id: ") + std::string(item.substr(0, 32)));
    ids.push_back(id);
    // Checked inside the loop, so an overlong text stops at the first entry past the limit.
    if (ids.size() > kMaxListEntries) return TooMany();
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return Checked(std::move(ids));
}

namespace {

// The ids of a JSON list in their order, repeats kept.
Result<Ids> ListedIds(const boost::json::value& list) {
  if (!list.is_array()) return ParamError("not a list of ids");
  const boost::json::array& items = list.as_array();
  // Tested before the reserve, which keeps the memory asked for within the limit.
  if (items.size() > kMaxListEntries) return TooMany();
  Ids ids;
  ids.reserve(items.size());
  for (const boost::json::value& item : items) {
    // The id stays 0 for a negative number, a fraction, a boolean or null, and the check below
    // refuses it; a string such as "12" is accepted.
    std::uint64_t id = 0;
    if (item.is_uint64()) id = item.as_uint64();
    else if (item.is_int64() && item.as_int64() > 0) id = static_cast<std::uint64_t>(item.as_int64());
    else if (item.is_string()) id = PositiveId(item.as_string());
    if (id == 0) return ParamError("not an id: " + utils::Interface2Str(item).substr(0, 32));
    ids.push_back(id);
  }
  return ids;
}

// The list posted under the key of a body read as a JSON object whatever its
// content type, repeats kept; absent or null is the empty list.
Result<Ids> PostedIds(const web::Context& c, std::string_view key) {
  boost::system::error_code ec;
  // With the error code passed in, malformed JSON is reported through `ec` and does not throw.
  boost::json::value body = boost::json::parse(c.Body(), ec);
  if (ec || !body.is_object()) return ParamError();
  const boost::json::value* list = body.as_object().if_contains(key);
  if (list == nullptr || list->is_null()) return Ids{};
  return ListedIds(*list);
}

}  // namespace

Result<Ids> IdList(const boost::json::value& list) {
  Result<Ids> ids = ListedIds(list);
  if (!ids) return ids.answer();
  return Checked(*ids);
}

Result<Ids> IdList(const std::vector<std::uint64_t>& ids) { return Checked(ids); }

Result<Ids> BodyIds(const web::Context& c, OnBadInput bad) {
  boost::system::error_code ec;
  boost::json::value body = boost::json::parse(c.Body(), ec);
  // A body that does not parse leaves nothing to keep, so kKeep is answered as ParamError here.
  // `bad` covers only the parsing; a wrong entry in the list is answered by IdList.
  if (ec) return detail::BadInput(bad == OnBadInput::kKeep ? OnBadInput::kParamError : bad, ec.message());
  return IdList(body);
}

Result<std::vector<std::string>> TextList(const std::vector<std::string>& texts) {
  if (texts.size() > kMaxListEntries) return TooMany();
  std::vector<std::string> out;
  // The views point into `texts`, which does not change during the loop. Views into `out` would
  // dangle once the vector grows and moves its strings.
  std::unordered_set<std::string_view> seen;
  for (const std::string& text : texts) {
    if (text.empty()) return ParamError("an empty entry");
    if (seen.insert(text).second) out.push_back(text);
  }
  return out;
}

Result<Ids> PostedIdList(const web::Context& c, std::string_view key) {
  Result<Ids> ids = PostedIds(c, key);
  if (!ids) return ids.answer();
  return Checked(*ids);
}

// Repeats are passed on, since Checked would keep only the first of them, while dict::Reorder lets
// a repeated id end at its last position.
Result<Ids> PostedIdOrder(const web::Context& c, std::string_view key) { return PostedIds(c, key); }

// ---------------------------------------------------------------- who and where

std::uint64_t UserId(const web::Context& c) { return c.GetOr(request::kCtxUserId, 0); }

const model::User& Me(web::Context& c) {
  // The user is prepared once per request; later calls return the copy kept in the context.
  if (const model::User* me = c.Get(kCtxActingUser)) return *me;
  model::User user;
  // The stored user counts only if its ID is that of the acting user; otherwise the caller gets an
  // empty user, not somebody else's data.
  if (const auto* stored = c.Get(request::kCtxUserInfo); stored != nullptr && *stored && (*stored)->ID == UserId(c)) {
    user = **stored;
  }
  // Works on a copy, so the user stored under kCtxUserInfo keeps its secret fields for code that
  // needs them.
  BlankSecrets(user);
  c.Set(kCtxActingUser, std::move(user));
  // Read back from the context because the local was moved from and ends with this call.
  return *c.Get(kCtxActingUser);
}

std::string Language(const web::Context& c) { return request::GetUserLang(c); }

bool PassedByGlobalRight(const web::Context& c) {
  const request::RequestAccess* access = c.Get(request::kCtxAccess);
  return access != nullptr && access->via == request::RequestAccess::Via::kGlobalKey;
}

bool IsAdmin(web::Context& c) { return request::UserAuth(c).IsAdmin(); }

bool IsOpenApiUser(web::Context& c) { return request::UserAuth(c).IsApi(); }

bool HoldsGlobalKey(const web::Context& c, std::string_view key) {
  const std::uint64_t user_id = UserId(c);
  // User id 0 stands for no user, so it holds no key and the lookup is skipped.
  return user_id != 0 && request::RequestHoldsGlobalKey(c, user_id, key);
}

Result<service::CallSlot> BeginCall(const web::Context& c, service::CallKind kind) {
  // Without a free slot the call is refused, and the answer names the limit for this kind as
  // "num".
  if (std::optional<service::CallSlot> slot = service::TakeCallSlot(UserId(c), kind)) return std::move(*slot);
  return utils::Error::Key("TooManyConcurrentCalls", utils::Error::kRetTooMany)
      .WithParam("num", std::to_string(service::CallLimit(kind)));
}

bool SeesAllContacts(web::Context& c) { return IsOpenApiUser(c) || HoldsGlobalKey(c, service::kPermGlobalManageUser); }

Result<std::uint64_t> RequestProject(web::Context& c) {
  const request::RequestAccess* access = c.Get(request::kCtxAccess);
  // A missing RequestAccess is a mistake in the route's setup, so it is logged for the maintainer
  // and refused, while project id 0 below is answered as a fault in the request.
  if (access == nullptr) {
    LogError("a handler asked for the project of a route that checks none", {{"path", c.FullPath()}});
    return NoProjectPermission();
  }
  if (access->project_id == 0) return ParamError("project_id is null");
  return access->project_id;
}

Result<model::Project> LoadRequestProject(web::Context& c) {
  Result<std::uint64_t> id = RequestProject(c);
  if (!id) return id.answer();
  return Load<model::Project>(c, *id, NotFoundNamed("project_id"));
}

std::string ClientAddress(const web::Context& c) { return request::ClientAddress(c); }

service::Caller CallerOf(web::Context& c) { return request::CallerOf(c); }

service::UploadForm UploadOf(const web::Context& c) { return request::UploadFormOf(c); }

// ---------------------------------------------------------------- sessions

void SetAutoLoginCookie(web::Context& c, const model::User& user) { request::UserAuth(c).SetAutoLoginCookie(user); }

utils::Error SignOut(web::Context& c, const model::User& user) { return request::UserAuth(c).Logout(user); }

void SendRenewedToken(web::Context& c, const service::RenewedJwt& renewed) { request::SetRenewedJwt(c, renewed); }

// ---------------------------------------------------------------- records

namespace detail {

// The cause goes to the log with the record's name and id, since the client is told only
// "ServerError". Refused keeps that answer from being logged a second time.
Answer ReadFailed(const orm::RecordMeta& meta, std::uint64_t id, const orm::Error& err) {
  LogError(std::string(meta.name) + " read failed: " + err.message(), {{"id", id}});
  return Answer::Refused(utils::Error::Key("ServerError"));
}

// Decides whether the caller may have a loaded record; an empty result means yes. A record that
// belongs to someone else is answered with `missing`, which the caller chooses, so the answer need
// not reveal that the record exists.
std::optional<Answer> CheckOwner(web::Context& c, const orm::RecordMeta& meta, const void* record,
                                 const Answer& missing) {
  service::RecordOwner owner;
  if (orm::Error err = service::OwnerOf(meta, record, owner)) return ReadFailed(meta, 0, err);
  const request::RequestAccess* access = c.Get(request::kCtxAccess);
  const bool global = access != nullptr && access->via == request::RequestAccess::Via::kGlobalKey;
  switch (owner.kind) {
    case service::RecordOwner::Kind::kShared: return std::nullopt;
    case service::RecordOwner::Kind::kUser:
      // The test against 0 matters because UserId is 0 when nobody is signed in: without it, a
      // record whose owner is 0 would match such a request.
      if (global || (owner.id != 0 && owner.id == UserId(c))) return std::nullopt;
      return missing;
    case service::RecordOwner::Kind::kProject:
      // Comes before the test for a global right, so a request tied to project 7 cannot load a
      // record of project 9 even when it passed by a global key.
      if (access != nullptr && access->project_id != 0) {
        if (owner.id == access->project_id) return std::nullopt;
        return missing;
      }
      if (global) return std::nullopt;
      // Reached when the request names no project and has no global right; then the caller's own
      // view of the record's project decides.
      if (service::CanSeeProject(UserId(c), owner.id)) return std::nullopt;
      return missing;
    case service::RecordOwner::Kind::kNone: break;
  }
  // Only kNone breaks out of the switch to here, and a global right makes no exception, so such a
  // record stays closed to everyone.
  LogError(std::string(meta.name) + " has no owner rule: it cannot be loaded by id");
  return Answer::Refused(utils::Error::Key("ServerError"));
}

std::uint64_t ProjectOrZero(web::Context& c) { return request::CheckedProjectId(c); }

// Built from Me, so the secret string fields are already empty when the user is formatted.
response::UserFormatted MeFormatted(web::Context& c) { return service::FormatUser(Me(c)); }
response::UserFormatted Formatted(const model::User& user) { return service::FormatUser(user); }

}  // namespace detail

// ---------------------------------------------------------------- events

event::RequestSnapshot Snapshot(web::Context& c, std::uint64_t project_id, std::uint64_t issue_id) {
  // MakeSnapshot gets the caller's id and language as values and is not handed the context itself.
  return event::MakeSnapshot(UserId(c), Language(c), project_id, issue_id);
}

// Brace initialisation allows no narrowing, hence the explicit cast of ProjectId.
EventScope ScopeOf(const model::Issue& issue) { return {static_cast<std::uint64_t>(issue.ProjectId), issue.ID}; }

}  // namespace morvane::api
