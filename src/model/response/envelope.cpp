/*
 * Builds the JSON answers of the service and writes them to the web context. An envelope carries
 * its data either as a JSON value, serialized when it is written, or as text already produced
 * through a writer callback; the text wins when both are there. Errors are mapped to an HTTP
 * status, a ret code, a message and data in one place.
 */
#include "model/response/envelope.hpp"

#include <algorithm>

#include "orm/json.hpp"
#include "web/context.hpp"

namespace morvane::response {
namespace json = boost::json;
namespace {

// {"ret":..,"data":..,"msg":..}, the data written by `data`.
template <class Data>
std::string Body(std::int64_t ret, const Data& data, std::string_view msg) {
  // Room for most answers, or for about the last large one of this thread
  // (a page of a list is often followed by the next), so that a large answer
  // is not copied at every doubling of its text. The room shrinks by a quarter
  // at each smaller answer.
  constexpr std::size_t kLeast = 16384, kMost = std::size_t{1} << 20;
  // One value per thread, so no lock is needed and each thread adapts to the answers it wrote
  // itself.
  thread_local std::size_t room = kLeast;
  std::string out;
  out.reserve(room);
  {
    orm::json::Writer w(out);
    w.BeginObject();
    w.Key("ret");
    w.Int(ret);
    w.Key("data");
    data(w);
    w.Key("msg");
    w.String(msg);
    w.EndObject();
  }
  // An answer of 100000 bytes from the starting room sets it to 112500, an eighth more than was
  // used. A 1000-byte answer after that lowers it only to 84375, three quarters of the former
  // room.
  room = std::clamp(std::max(out.size() + out.size() / 8, room - room / 4), kLeast, kMost);
  return out;
}

}  // namespace

std::string Envelope::Json() const {
  if (!written.empty()) return written;
  return Body(body.Ret, [this](orm::json::Writer& w) { w.Value(body.Data); }, body.Msg);
}

Envelope Result(std::int64_t ret, json::value data, std::string msg) {
  return Envelope{200, WrapCommon{ret, std::move(data), std::move(msg)}};
}

Envelope ResultWritten(std::int64_t ret, const std::function<void(orm::json::Writer&)>& data, std::string msg) {
  Envelope out = Result(ret, nullptr, std::move(msg));
  // The message was moved into the envelope above, so it must be read from there. The body's Data
  // stays null; the real data exists only in the written text.
  out.written = Body(out.body.Ret, data, out.body.Msg);
  return out;
}

Envelope Ok(const Translator& translate) { return Result(kRetOk, json::object(), translate("Ok")); }

Envelope OkWithData(json::value data, const Translator& translate) {
  return Result(kRetOk, std::move(data), translate("Ok"));
}

Envelope OkWithWritten(const std::function<void(orm::json::Writer&)>& data, const Translator& translate) {
  Envelope out = Result(kRetOk, nullptr, translate("Ok"));
  out.written = Body(out.body.Ret, data, out.body.Msg);
  return out;
}

Envelope Fail(const Translator& translate) { return Result(kRetFail, json::object(), translate("ServerError")); }

Envelope FailWithMessage(std::string msg) { return Result(kRetFail, json::object(), std::move(msg)); }

Envelope FailWithUnAuth(json::value data, std::string msg) {
  return Envelope{401, WrapCommon{kRetUnAuth, std::move(data), std::move(msg)}};
}

Envelope FailWithNotFound(std::string msg) {
  return Envelope{404, WrapCommon{kRetNotFound, nullptr, std::move(msg)}};
}

Envelope Failure(const utils::Error& error, const Translator& translate) {
  // An error that holds no failure still answers as a failure, with the general ServerError
  // message.
  if (!error) return Fail(translate);
  std::string msg = translate.Message(error);
  const json::value* data = error.data();
  if (error.ret() == kRetUnAuth) return FailWithUnAuth(data ? *data : json::value(json::object()), std::move(msg));
  if (error.ret() == kRetNotFound) {
    Envelope out = FailWithNotFound(std::move(msg));
    // Without data of its own a 404 answers null, whereas the other failures answer an empty
    // object.
    if (data) out.body.Data = *data;
    return out;
  }
  // The HTTP status stays 200 for the remaining codes, and the failure shows in ret alone; only
  // kRetTooMany changes the status as well.
  Envelope out = Result(error.ret(), data ? *data : json::value(json::object()), std::move(msg));
  if (error.ret() == kRetTooMany) out.http_status = 429;
  return out;
}

void Write(web::Context& c, const Envelope& envelope) {
  c.Data(envelope.http_status, kContentType, envelope.Json());
}

void Write(web::Context& c, Envelope&& envelope) {
  // A named rvalue reference is an lvalue, so this calls the const overload and not itself.
  // Written text skips that path because Json() would copy it, while here it can be moved out.
  if (envelope.written.empty()) return Write(c, envelope);
  c.Data(envelope.http_status, kContentType, std::move(envelope.written));
}

}  // namespace morvane::response
