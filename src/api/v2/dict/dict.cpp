// dictApi: the process-wide dictionaries as the browser draws its screens from
// them, and the rule definitions with their trigger templates.

#include "api/v2/dict/dict.hpp"

#include <cstdio>

#include "service/automation/dict_rules.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/member_directory.hpp"

namespace morvane::api {
namespace {

// The cached dictionaries as answered: only the activated users, their
// contact details as the member directory shows them to the caller. Encoding
// leaves out every secret (the password digests, the models' keys).
response::Dict AnsweredDict(web::Context& c, std::string_view name) {
  response::Dict dict = service::GetDict();
  if (dict.Users && (name.empty() || name == "users")) {
    const service::Viewer viewer = service::ContactViewerOf(UserId(c), SeesAllContacts(c));
    std::vector<response::UserFormatted> active;
    for (auto& user : *dict.Users) {
      if (user.Status != 1) continue;
      service::HideContacts(viewer, user);
      active.push_back(std::move(user));
    }
    dict.Users = std::move(active);
  }
  return dict;
}

Answer GetGlobalDict(web::Context& c) {
  std::string name;
  for (char ch : c.Param("name")) {
    if (ch != '/') name += ch;
  }
  std::printf("dict name: %s\n", name.c_str());
  boost::json::value all = orm::json::Put(AnsweredDict(c, name));
  if (!all.is_object()) return Failed(utils::Error("the dictionaries are not written as an object"), Cause::kHidden);
  boost::json::object data;
  if (name.empty()) {
    data = std::move(all.as_object());
  } else {
    const boost::json::value* value = all.as_object().if_contains(name);
    data[name] = value ? *value : boost::json::value();
  }
  for (const auto& entry : data) std::printf("resp data map's key: %s\n", std::string(entry.key()).c_str());
  return OkWithValue(std::move(data));
}

Answer GetRules(web::Context&) {
  std::vector<model::DictRule> rules;
  if (utils::Error err = service::GetDictRules(rules)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(rules));
}

Answer GetRule(web::Context& c) {
  auto rule = Load<model::DictRule>(c, PathId(c), Refusal("ServerError"));
  if (!rule) return rule.answer();
  model::DictRule full;
  if (utils::Error err = service::GetDictRule(rule->ID, full)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(full));
}

}  // namespace

std::vector<NamedHandler> DictReadHandlers() {
  return {{"dictApi.GetGlobalDict", GetGlobalDict}, {"dictApi.GetRules", GetRules}, {"dictApi.GetRule", GetRule}};
}

}  // namespace morvane::api
