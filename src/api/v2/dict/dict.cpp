// dictApi: the process-wide dictionaries as the browser draws its screens from
// them, and the rule definitions with their trigger templates.

#include "api/v2/dict/dict.hpp"

#include <cstdio>

#include "dao/dict_form_dao.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "service/project/dict_cache.hpp"
#include "service/project/project_id.hpp"

namespace morvane::api {
namespace {

// The cached record as answered: only the activated users, and no credential
// of any model (the cache keeps them for the model clients).
response::Dict AnsweredDict() {
  response::Dict dict = service::GetDict();
  if (dict.Users) {
    std::vector<response::UserFormatted> active;
    for (auto& user : *dict.Users) {
      if (user.Status != 1) continue;
      user.Password.clear();
      active.push_back(std::move(user));
    }
    dict.Users = std::move(active);
  }
  if (dict.DictAiModels) {
    for (auto& model : *dict.DictAiModels) {
      model.ApiKey.clear();
      model.SecretKey.clear();
    }
  }
  return dict;
}

Answer GetGlobalDict(web::Context& c) {
  std::string name;
  for (char ch : c.Param("name")) {
    if (ch != '/') name += ch;
  }
  std::printf("dict name: %s\n", name.c_str());
  boost::json::value all = orm::json::Put(AnsweredDict());
  if (!all.is_object()) {
    if (auto logger = GlobalLogger) logger->Error("utils.Struct2MapByJson err: not an object");
    return response::Fail(Lang(c));
  }
  boost::json::object data;
  if (name.empty()) {
    data = std::move(all.as_object());
  } else {
    const boost::json::value* value = all.as_object().if_contains(name);
    data[name] = value ? *value : boost::json::value();
  }
  for (const auto& entry : data) std::printf("resp data map's key: %s\n", std::string(entry.key()).c_str());
  return response::OkWithData(std::move(data), Lang(c));
}

Answer GetRules(web::Context& c) {
  std::vector<model::DictRule> rules;
  if (dao::GetDictRuleDao().GetsByPreloadTriggers(rules)) return response::Fail(Lang(c));
  boost::json::array list;
  for (const auto& rule : rules) list.push_back(orm::json::Put(rule));
  return response::OkWithData(std::move(list), Lang(c));
}

Answer GetRule(web::Context& c) {
  std::uint64_t id = service::ParseId(c.Param("id"));
  if (id == 0) return ParamError();
  model::DictRule rule;
  if (dao::GetDictRuleDao().GetByPreloadTriggers(id, rule)) return response::Fail(Lang(c));
  return OkWith(rule, c);
}

}  // namespace

std::vector<NamedHandler> DictReadHandlers() {
  return {{"dictApi.GetGlobalDict", GetGlobalDict}, {"dictApi.GetRules", GetRules}, {"dictApi.GetRule", GetRule}};
}

}  // namespace morvane::api
