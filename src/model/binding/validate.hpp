#pragma once

// Validation of a bound request record by its `validate` rules, with one message
// per failing field in the request language, and the answers that go with it.

#include <boost/json/object.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/binding/rules.hpp"
#include "model/binding/shape.hpp"
#include "model/response/translator.hpp"
#include "utils/error.hpp"

namespace morvane::binding {

// The validator's message languages.
enum class ValidatorLocale { En, Zh, ZhTw };

// The validator's locale for a request language ("" is "en"). "zh_cn" is read as
// "zh" and "zh_tw" as "zh_Hant_TW"; the names "en", "zh" and "zh_Hant_TW" are
// then looked up without regard to case, but the messages are Chinese only for
// the exact names, so "ZH" gets English ones. nullopt (with `error`) for any
// other language.
std::optional<ValidatorLocale> ResolveValidatorLocale(std::string_view language, std::string& error);

// The message of one failing rule. The template comes from `translate` under the
// key of the rule (ValidatorRequired, ValidatorMinText, ValidatorMinNumber,
// ValidatorMinItems, ValidatorMaxText, ValidatorMaxNumber, ValidatorMaxItems,
// ValidatorNumber, ValidatorDirection; placeholders "field" and "param"), else
// from the validator's own texts for `locale`.
std::string RuleMessage(const RuleFailure& failure, ValidatorLocale locale, const response::Translator& translate);

struct Validation {
  // Failing field (snake case of the field's own name) → message; a later field
  // of the same name wins.
  boost::json::object messages;
  // A broken rule text of the record (a programming fault), else empty.
  std::string fault;

  bool ok() const { return messages.empty() && fault.empty(); }
};

Validation Validate(const RecordShape& shape, const boost::json::object& bound, ValidatorLocale locale,
                    const response::Translator& translate);

// The handler base's validation step in the translator's language: success when
// the record passes, else the failure to answer: ret 104 with the messages as
// data and the key "FormValidError"; ret 500 with "ServerError", ":" and the
// reason when the language has no validator messages or a rule text is broken.
utils::Error ValidationAnswer(const RecordShape& shape, const boost::json::object& bound,
                              const response::Translator& translate);

}  // namespace morvane::binding
