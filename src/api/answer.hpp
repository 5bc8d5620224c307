#pragma once

// How a handler gives its answer. A handler is a plain function of the request
// context that returns an Answer: an envelope, a failure of any layer (answered
// in the request's language), or Answered() when it wrote a download, a stream
// or a redirect itself. Handler() turns such a function into a step of the web
// engine, and checks that may fail return a Result, so they compose:
//
//   api::Result<std::int64_t> CheckID(web::Context& c);
//
//   api::Answer Get(web::Context& c) {
//     auto id = CheckID(c);
//     if (!id) return id.answer();
//     if (utils::Error err = service::Load(*id, out)) return err;
//     return response::OkWithData(ToJson(out), api::Lang(c));
//   }
//   group.GET(":id", api::Handler("projectApi.Get", Get));

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/response/envelope.hpp"
#include "model/response/translator.hpp"
#include "orm/error.hpp"
#include "utils/error.hpp"
#include "web/context.hpp"

namespace morvane::orm::json {
class Writer;
}

namespace morvane::api {

class Answer {
 public:
  Answer(response::Envelope envelope) : answer_(std::move(envelope)) {}  // NOLINT: handlers return envelopes
  // A failure, answered as it is. A server failure has its cause logged
  // (LogServerFailure) with the source line where the failure became the
  // answer: a handler's `return err;`.
  Answer(utils::Error error,  // NOLINT: and failures
         std::source_location where = std::source_location::current());
  Answer(const orm::Error& error,  // NOLINT
         std::source_location where = std::source_location::current());
  // A failure answered as it is, logging nothing: a refusal (the "ServerError"
  // of a missing row or of a client's mistake among them) or a failure whose
  // cause was already logged.
  static Answer Refused(utils::Error error) { return Answer(Quiet{std::move(error)}); }

  // The handler has written its answer itself (a file, a stream, a redirect).
  static Answer Answered() { return Answer(Written{}); }
  // A success (ret 200 unless given) whose "msg" is the translation of `key`
  // in the request's language and whose "data" `data` writes (an empty object
  // when null); translated when the answer is written, as failures are.
  static Answer Success(std::string key, std::function<void(orm::json::Writer&)> data = {},
                        std::int64_t ret = 200) {
    return Answer(Deferred{std::move(key), std::move(data), ret});
  }

  bool answered() const { return std::holds_alternative<Written>(answer_); }
  // The failure it carries, null for an envelope or a written answer.
  const utils::Error* failure() const { return std::get_if<utils::Error>(&answer_); }
  // The envelope it carries, null for a failure or a written answer.
  const response::Envelope* envelope() const { return std::get_if<response::Envelope>(&answer_); }
  response::Envelope* envelope() { return std::get_if<response::Envelope>(&answer_); }
  // The envelope in the translator's language (response::Failure for a failure).
  response::Envelope ToEnvelope(const response::Translator& translate) const;

 private:
  struct Written {};
  struct Quiet {
    utils::Error error;
  };
  struct Deferred {
    std::string key;
    std::function<void(orm::json::Writer&)> data;
    std::int64_t ret = 200;
  };
  explicit Answer(Written w) : answer_(w) {}
  explicit Answer(Quiet q) : answer_(std::move(q.error)) {}
  explicit Answer(Deferred d) : answer_(std::move(d)) {}
  std::variant<response::Envelope, utils::Error, Written, Deferred> answer_;
};

// A value, or the answer that stops the handler (a check's failure).
template <class T>
class Result {
  static_assert(!std::is_convertible_v<T, Answer>, "a Result holds a value that is not itself an answer");

 public:
  Result(T value) : value_(std::move(value)) {}                          // NOLINT: a check returns its value
  Result(Answer answer) : answer_(std::move(answer)) {}                  // NOLINT: or its answer
  Result(response::Envelope envelope) : answer_(std::move(envelope)) {}  // NOLINT
  // A failed check's failure, logged as an Answer logs it, with the line of
  // the check's `return err;`.
  Result(utils::Error error,  // NOLINT
         std::source_location where = std::source_location::current())
      : answer_(std::in_place, std::move(error), where) {}
  Result(const orm::Error& error,  // NOLINT
         std::source_location where = std::source_location::current())
      : answer_(std::in_place, error, where) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }

  // The answer of a failed check. A Result that holds its value has none: asking
  // for one anyway gives a server error instead of reading nothing.
  Answer answer() const& { return answer_ ? *answer_ : Passed(); }
  Answer answer() && { return answer_ ? std::move(*answer_) : Passed(); }

 private:
  static Answer Passed() { return utils::Error("a check that passed has no answer"); }
  std::optional<T> value_;
  std::optional<Answer> answer_;
};

// Whether a failure is the server's own rather than a refusal: it carries no
// translation key (its answer is "ServerError", or a text that names no key),
// or a service keyed it "ServerError" itself.
bool IsServerFailure(const utils::Error& err);
// The one logging of a failed answer: a server failure's cause at error level,
// "answered ServerError: <its text>", with the given source line (the
// handler's); nothing for a refusal, which is an answer and not a fault.
void LogServerFailure(const utils::Error& err, std::source_location where);

// The request's translator (its language and the language files).
response::Translator Lang(const web::Context& c);

// Writes the answer in the request's language. A failure is also noted in the
// context's failures (its own text, and its key as the note's meta) for the
// operation records and logs. An Answered() answer writes nothing.
void Respond(web::Context& c, const Answer& answer);
// The same, moving an envelope's body into the answer instead of copying it.
void Respond(web::Context& c, Answer&& answer);
// Respond, then stop the chain: for the checks that run before the handler.
void Refuse(web::Context& c, const Answer& answer);

// Answers with what `work` answers, on a stream whose status line (200) and
// headers go out before `work` runs, the envelope once it returns: the
// request gives its handler slot back at once and holds a stream slot while
// `work` waits on an outside service (an image task polled to its end). When
// no stream slot is free, or the client has gone, `work` does not run and the
// server answers itself (503). Returns Answered().
Answer AnswerWhenDone(web::Context& c, const std::function<Answer()>& work);

// A step of the web engine that runs the handler and writes its answer. The
// name identifies the handler in the route table ("issueApi.Add").
web::Step Handler(std::string name, std::function<Answer(web::Context&)> handler);

}  // namespace morvane::api
