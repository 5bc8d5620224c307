/*
 * Looks texts up through the translator's source, giving "" when there is none, and assembles a
 * failure's message from a base text, an optional suffix and a lead.
 */
#include "model/response/translator.hpp"

#include "utils/error.hpp"

namespace morvane::response {

std::string Translator::operator()(std::string_view key) const {
  return source_ != nullptr ? source_->Text(key, language_) : std::string();
}

std::string Translator::Tpl(std::string_view key, const std::map<std::string, std::string>& values) const {
  return source_ != nullptr ? source_->Tpl(key, values, language_) : std::string();
}

std::string Translator::Message(const utils::Error& error) const {
  std::string msg;
  if (!error.key().empty()) {
    if (error.params().empty() && error.param_keys().empty()) {
      msg = (*this)(error.key());
    } else {
      std::map<std::string, std::string> params = error.params();
      // These values are themselves translated: {"n", {"5 ", "K"}} fills n with "5 " plus the text
      // of K, replacing a plain param of the same name.
      for (const auto& [name, value] : error.param_keys()) params[name] = value.first + (*this)(value.second);
      msg = Tpl(error.key(), params);
    }
  } else if (!error.text().empty()) {
    msg = error.text();
  } else {
    msg = (*this)("ServerError");
  }
  if (error.shown()) msg += error.separator() + error.message();
  // Goes last so that the lead precedes the whole message, suffix included.
  if (!error.lead().empty()) msg = error.lead() + msg;
  return msg;
}

}  // namespace morvane::response
