/*
 * Turns the Answer a handler returns into the response the client receives. An Answer built from
 * an error logs a server failure at once, while translation waits until ToEnvelope is given the
 * request's translator. Respond writes the envelope an answer carries or the one ToEnvelope makes,
 * and leaves a written answer alone; AnswerWhenDone relies on that, since it streams its envelope
 * itself.
 */
#include "api/answer.hpp"

#include <boost/json/object.hpp>

#include <utility>

#include "global/log.hpp"
#include "model/response/language_files.hpp"

namespace morvane::api {

bool IsServerFailure(const utils::Error& err) { return err.key().empty() || err.key() == "ServerError"; }

void LogServerFailure(const utils::Error& err, std::source_location where) {
  if (!IsServerFailure(err)) return;
  const std::string& text = err.message().empty() ? err.text() : err.message();
  LogError("answered ServerError: " + (text.empty() ? std::string("a failure without text") : text), {}, where);
}

// The error is logged from inside the variant because the parameter has already been moved from.
Answer::Answer(utils::Error error, std::source_location where) : answer_(std::move(error)) {
  LogServerFailure(std::get<utils::Error>(answer_), where);
}

// Passing `where` on keeps the handler's line in the log; the default argument would name this
// line instead.
Answer::Answer(const orm::Error& error, std::source_location where) : Answer(utils::Error(error), where) {}

response::Envelope Answer::ToEnvelope(const response::Translator& translate) const {
  if (const auto* envelope = std::get_if<response::Envelope>(&answer_)) return *envelope;
  if (const auto* error = std::get_if<utils::Error>(&answer_)) return response::Failure(*error, translate);
  if (const auto* success = std::get_if<Deferred>(&answer_)) {
    if (!success->data) return response::Result(success->ret, boost::json::object(), translate(success->key));
    return response::ResultWritten(success->ret, success->data, translate(success->key));
  }
  return response::Fail(translate);  // an answer already written is never turned into an envelope
}

response::Translator Lang(const web::Context& c) { return response::RequestTranslator(c); }

void Respond(web::Context& c, const Answer& answer) {
  if (answer.answered()) return;
  if (const utils::Error* failure = answer.failure()) {
    c.AddError(failure->message().empty() ? failure->key() : failure->message(), failure->key());
  }
  if (const response::Envelope* envelope = answer.envelope()) return response::Write(c, *envelope);
  response::Write(c, answer.ToEnvelope(Lang(c)));
}

void Respond(web::Context& c, Answer&& answer) {
  // A named rvalue reference is an lvalue, so the move has to be spelled out; without an envelope
  // there is no body to move.
  if (response::Envelope* envelope = answer.envelope()) return response::Write(c, std::move(*envelope));
  Respond(c, std::as_const(answer));
}

void Refuse(web::Context& c, const Answer& answer) {
  Respond(c, answer);
  c.Abort();
}

Answer AnswerWhenDone(web::Context& c, const std::function<Answer()>& work) {
  // The header must be set before the flush below sends the headers out.
  c.SetHeader("Content-Type", response::kContentType);
  web::StreamWriter& stream = c.Stream(200);
  try {
    stream.Flush();  // the status line and headers: the handler slot is given back here
  } catch (const web::ConnectionError&) {
    return Answer::Answered();  // no stream slot free, or the client has gone: the server answers
  }
  const Answer answer = work();
  // Noted here because Respond returns early on the Answered() given back below.
  if (const utils::Error* failure = answer.failure()) {
    c.AddError(failure->message().empty() ? failure->key() : failure->message(), failure->key());
  }
  response::Envelope envelope = answer.ToEnvelope(Lang(c));
  try {
    stream.Write(envelope.written.empty() ? envelope.Json() : envelope.written);
    stream.Finish();
  } catch (const web::ConnectionError&) {
    // The client went away while the work ran; what the work stored stays.
  }
  return Answer::Answered();
}

web::Step Handler(std::string name, std::function<Answer(web::Context&)> handler) {
  // The handler's result is a temporary, so the moving Respond is chosen.
  return web::Step(std::move(name), [handler = std::move(handler)](web::Context& c) { Respond(c, handler(c)); });
}

}  // namespace morvane::api
