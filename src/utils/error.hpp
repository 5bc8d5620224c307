#pragma once

// The one failure type of Morvane's own layers, from the helpers up to the
// handlers: empty on success, else a failure with what its answer needs. It is
// header-only and builds on the mapper's error alone, so that every layer above
// the mapper (global, model, utils, dao, service, api) uses it.
//
//   if (auto err = EmailBySettings(...)) return err;            // tested as a flag
//   utils::Error err = dao.Get(id);                             // from the data layer
//   return utils::Error::Key("ParamError").Detail("project_id is null", " : ");
//
// What it carries:
//   message()   the failure's own text, for logs (and for the answer when shown);
//   ret()       the envelope's result code of the answer, 500 unless set;
//   key()       the translation key of the answer's message, "" when the answer
//               uses text() or, failing that, the translation of "ServerError";
//   params()    the placeholders of a template key ("{{.name}}");
//   text()      an answer message that is already in the answer's language;
//   shown()     whether the answer's message ends with separator() and message();
//   lead()      a text that the answer's message starts with, before the key's
//               translation ("Key " + "The data already exists");
//   data()      the answer's data, null for the writer's default;
//   cause()     the data layer's error code when the failure came from it.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "orm/error.hpp"

namespace morvane::utils {

class Error {
 public:
  // The envelope's result codes that failures carry (the answer writers use the same).
  static constexpr std::int64_t kRetFail = 500;
  static constexpr std::int64_t kRetInvalid = 104;
  static constexpr std::int64_t kRetUnAuth = 401;
  static constexpr std::int64_t kRetNotFound = 404;
  // A refusal because the caller has too many requests of its kind under way.
  static constexpr std::int64_t kRetTooMany = 429;

  Error() = default;
  // A failure known by its text; its answer is the translation of "ServerError".
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}
  // A failure of the data layer (success stays success); IsNotFound() tells a
  // missing row, cause() the mapper's code.
  Error(const orm::Error& e)  // NOLINT: the data layer's errors convert where they are returned
      : failed_(static_cast<bool>(e)), message_(e.message()), cause_(e.code()) {}

  // A failure answered with the translation of `key` (a text of the language files).
  static Error Key(std::string key, std::int64_t ret = kRetFail) { return Answer(ret, std::move(key), {}); }
  // A failure answered with a message that is already translated.
  static Error Text(std::string text, std::int64_t ret = kRetFail) { return Answer(ret, {}, std::move(text)); }

  // ---- shaping the answer (each returns the error, so they chain) ----
  Error& WithKey(std::string key) & { return key_ = std::move(key), *this; }
  Error&& WithKey(std::string key) && { return std::move(WithKey(std::move(key))); }
  Error& WithRet(std::int64_t ret) & { return ret_ = ret, *this; }
  Error&& WithRet(std::int64_t ret) && { return std::move(WithRet(ret)); }
  Error& WithParam(std::string name, std::string value) & {
    params_[std::move(name)] = std::move(value);
    return *this;
  }
  Error&& WithParam(std::string name, std::string value) && {
    return std::move(WithParam(std::move(name), std::move(value)));
  }
  // A placeholder whose value is `prefix` followed by the translation of
  // `key` in the answer's language ("project_id " + "DataNotFound").
  Error& WithParamKey(std::string name, std::string prefix, std::string key) & {
    param_keys_[std::move(name)] = {std::move(prefix), std::move(key)};
    return *this;
  }
  Error&& WithParamKey(std::string name, std::string prefix, std::string key) && {
    return std::move(WithParamKey(std::move(name), std::move(prefix), std::move(key)));
  }
  // The answer's message ends with `separator` and the failure's own text.
  Error& Shown(std::string separator = ":") & {
    shown_ = true;
    separator_ = std::move(separator);
    return *this;
  }
  Error&& Shown(std::string separator = ":") && { return std::move(Shown(std::move(separator))); }
  // Sets the failure's own text and shows it after `separator`.
  Error& Detail(std::string message, std::string separator = ":") & {
    message_ = std::move(message);
    return Shown(std::move(separator));
  }
  Error&& Detail(std::string message, std::string separator = ":") && {
    return std::move(Detail(std::move(message), std::move(separator)));
  }
  // The answer's message starts with `text`, then the translation of the key.
  Error& Lead(std::string text) & { return lead_ = std::move(text), *this; }
  Error&& Lead(std::string text) && { return std::move(Lead(std::move(text))); }
  // The answer's data (made where boost::json::value is complete:
  // std::make_shared<const boost::json::value>(...)).
  Error& WithData(std::shared_ptr<const boost::json::value> data) & { return data_ = std::move(data), *this; }
  Error&& WithData(std::shared_ptr<const boost::json::value> data) && {
    return std::move(WithData(std::move(data)));
  }
  // Prefixes the failure's own text ("Paginate failed: " + message).
  Error& Prefixed(const std::string& prefix) & { return message_ = prefix + message_, *this; }
  Error&& Prefixed(const std::string& prefix) && { return std::move(Prefixed(prefix)); }

  // ---- reading it ----
  explicit operator bool() const { return failed_; }
  const std::string& message() const { return message_; }
  std::int64_t ret() const { return ret_; }
  const std::string& key() const { return key_; }
  const std::map<std::string, std::string>& params() const { return params_; }
  const std::map<std::string, std::pair<std::string, std::string>>& param_keys() const { return param_keys_; }
  const std::string& text() const { return text_; }
  bool shown() const { return shown_; }
  const std::string& lead() const { return lead_; }
  const std::string& separator() const { return separator_; }
  const boost::json::value* data() const { return data_.get(); }
  orm::Error::Code cause() const { return cause_; }
  bool IsNotFound() const { return cause_ == orm::Error::Code::kNotFound; }

 private:
  static Error Answer(std::int64_t ret, std::string key, std::string text) {
    Error e;
    e.failed_ = true;
    e.ret_ = ret;
    e.key_ = std::move(key);
    e.text_ = std::move(text);
    return e;
  }

  bool failed_ = false;
  std::string message_;
  std::int64_t ret_ = kRetFail;
  std::string key_;
  std::map<std::string, std::string> params_;
  std::map<std::string, std::pair<std::string, std::string>> param_keys_;
  std::string text_;
  bool shown_ = false;
  std::string separator_ = ":";
  std::string lead_;
  std::shared_ptr<const boost::json::value> data_;
  orm::Error::Code cause_ = orm::Error::Code::kNone;
};

}  // namespace morvane::utils
