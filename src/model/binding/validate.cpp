/*
 * Turns the rule failures of a bound record into messages in the request language and wraps them
 * in an error for the handler. The language is first mapped to a locale, then the rules are
 * checked, and each failure gets a message key from its rule and field kind. The translator's
 * template for that key is preferred, with the table of built-in texts behind it.
 */
#include "model/binding/validate.hpp"

#include <array>
#include <cctype>
#include <memory>

#include "orm/meta.hpp"

namespace morvane::binding {
namespace json = boost::json;
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The three texts stand in the order of ValidatorLocale, whose value RuleMessage uses as the
// index, so a change to one order must be made in the other.
struct MessageTexts {
  const char* key;
  std::array<const char*, 3> text;  // en, zh, zh_Hant_TW
};

// The validator's own texts.
const MessageTexts kMessages[] = {
    {"ValidatorRequired", {"{field} is a required field", "{field}为必填字段", "{field}為必填欄位"}},
    {"ValidatorMinText",
     {"{field} must be at least {param} characters in length", "{field}长度必须至少为{param}个字符",
      "{field}長度必須至少為{param}個字元"}},
    {"ValidatorMinNumber", {"{field} must be {param} or greater", "{field}最小只能为{param}", "{field}最小只能為{param}"}},
    {"ValidatorMinItems",
     {"{field} must contain at least {param} items", "{field}必须至少包含{param}项", "{field}必須至少包含{param}項"}},
    {"ValidatorMaxText",
     {"{field} must be a maximum of {param} characters in length", "{field}长度不能超过{param}个字符",
      "{field}長度不能超過{param}個字元"}},
    {"ValidatorMaxNumber",
     {"{field} must be {param} or less", "{field}必须小于或等于{param}", "{field}必須小於或等於{param}"}},
    {"ValidatorMaxItems",
     {"{field} must contain at maximum {param} items", "{field}最多只能包含{param}项", "{field}最多只能包含{param}項"}},
    {"ValidatorNumber", {"{field} must be a valid number", "{field}必须是一个有效的数字", "{field}必須是一個有效的數字"}},
    {"ValidatorDirection",
     {"{field} must be one of [asc desc]", "{field}必须是[asc desc]中的一个", "{field}必須是[asc desc]中的一個"}},
};

// Only min and max depend on the field's kind: min on a list gives ValidatorMinItems, on a double
// ValidatorMinNumber. A rule name not tested here is taken as max, so a new rule needs its own
// branch.
std::string MessageKey(const RuleFailure& failure) {
  const std::string& rule = failure.rule.name;
  if (rule == "required") return "ValidatorRequired";
  if (rule == "number") return "ValidatorNumber";
  if (rule == "direction") return "ValidatorDirection";
  std::string base = rule == "min" ? "ValidatorMin" : "ValidatorMax";
  switch (failure.field->type.kind) {
    case Kind::Text: return base + "Text";
    case Kind::List:
    case Kind::Map: return base + "Items";
    default: return base + "Number";
  }
}

std::string Fill(std::string text, const std::map<std::string, std::string>& params) {
  for (const auto& [name, value] : params) {
    const std::string mark = "{" + name + "}";
    // The search resumes after the inserted value, so a value that contains its own mark can't
    // loop for ever.
    for (std::size_t pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + value.size())) {
      text.replace(pos, mark.size(), value);
    }
  }
  return text;
}

}  // namespace

std::optional<ValidatorLocale> ResolveValidatorLocale(std::string_view language, std::string& error) {
  std::string lang = language.empty() ? std::string("en") : std::string(language);
  if (lang == "zh_cn") lang = "zh";
  if (lang == "zh_tw") lang = "zh_Hant_TW";
  // The aliases above match exact case only: "ZH_TW" lowers to "zh_tw", which is not among the
  // three names below, and is refused.
  std::string lower = Lower(lang);
  if (lower != "en" && lower != "zh" && lower != "zh_hant_tw") {
    error = "translator lookup: " + lang + "not found";
    return std::nullopt;
  }
  if (lang == "zh") return ValidatorLocale::Zh;
  if (lang == "zh_Hant_TW") return ValidatorLocale::ZhTw;
  return ValidatorLocale::En;
}

std::string RuleMessage(const RuleFailure& failure, ValidatorLocale locale, const response::Translator& translate) {
  const std::string key = MessageKey(failure);
  std::map<std::string, std::string> params{{"field", failure.field->name}, {"param", failure.rule.param}};
  // An empty result counts as no translation and falls through to the built-in texts.
  if (std::string text = translate.Tpl(key, params); !text.empty()) return text;
  for (const MessageTexts& m : kMessages) {
    if (key == m.key) return Fill(m.text[static_cast<std::size_t>(locale)], params);
  }
  // Each key that MessageKey can build has a row in the table, so this is reached only when the
  // two fall out of step.
  return failure.field->name + " failed on the '" + failure.rule.name + "' rule";
}

Validation Validate(const RecordShape& shape, const json::object& bound, ValidatorLocale locale,
                    const response::Translator& translate) {
  Validation out;
  std::vector<RuleFailure> failures;
  // A broken rule text ends the check here, before any message is made, and its reason is left in
  // fault.
  if (!CheckRules(shape, bound, RuleSet::Validate, failures, out.fault)) return out;
  for (const RuleFailure& f : failures) {
    out.messages[orm::SnakeCase(f.field->name)] = RuleMessage(f, locale, translate);
  }
  return out;
}

utils::Error ValidationAnswer(const RecordShape& shape, const json::object& bound,
                              const response::Translator& translate) {
  std::string error;
  auto locale = ResolveValidatorLocale(translate.Language(), error);
  // The language is settled before the record is checked, so an unsupported one answers
  // ServerError even for a record that would pass.
  if (!locale) return utils::Error::Key("ServerError").Detail(error);
  Validation v = Validate(shape, bound, *locale, translate);
  if (!v.fault.empty()) return utils::Error::Key("ServerError").Detail(v.fault);
  if (v.ok()) return {};
  return utils::Error::Key("FormValidError", utils::Error::kRetInvalid)
      .WithData(std::make_shared<const json::value>(std::move(v.messages)));
}

}  // namespace morvane::binding
