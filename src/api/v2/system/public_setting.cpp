// settingApi. Reads only: the settings come from the table, the lists are
// fixed; no secret setting leaves the server.

#include "api/v2/system/public_setting.hpp"

#include <map>
#include <string>

#include "service/system/public_settings.hpp"

namespace morvane::api {
namespace public_setting {
namespace {

Answer ModuleSettings(web::Context& c) {
  std::string module(c.Param("module"));
  std::erase(module, '/');
  std::map<std::string, std::string> settings;
  // The service:: prefix is needed, because the plain name would find this handler itself.
  if (service::Error e = service::ModuleSettings(module, settings)) return e;
  boost::json::object out;
  // The map holds each key once and in sorted order, so no entry overwrites another. Values stay
  // texts, a stored 10 being answered as "10", and a module without settings gives an empty
  // object, not null.
  for (auto& [key, value] : settings) out[key] = value;
  return OkWithValue(std::move(out));
}

Answer InstalledLanguage(web::Context&) {
  std::string language;
  if (service::Error e = service::InstalledLanguage(language)) return e;
  return OkWith(std::move(language));
}

Answer AttachmentExts(web::Context&) {
  std::vector<std::string> exts;
  if (service::Error e = service::AllowedAttachmentExts(exts)) return e;
  boost::json::array out;
  // Label and value carry the same text: "png" becomes {"label": "png", "value": "png"}. No
  // extensions give an empty list.
  for (const std::string& ext : exts) out.push_back(boost::json::object{{"label", ext}, {"value", ext}});
  return OkWithValue(std::move(out));
}

Answer PermissionNames(web::Context&) { return OkWith(service::ProjectPermissionNames()); }

// Of the handlers here, only this one passes the caller on to its service.
Answer Timezones(web::Context& c) { return OkWithValue(service::TimezoneGroups(CallerOf(c))); }

}  // namespace
}  // namespace public_setting

std::vector<NamedHandler> PublicSettingHandlers() {
  using namespace public_setting;
  return {
      {"settingApi.Gets", ModuleSettings},
      {"settingApi.GetInstalledLanguage", InstalledLanguage},
      {"settingApi.GetAllowAttachmentExtList", AttachmentExts},
      {"settingApi.GetPermArr", PermissionNames},
      {"settingApi.GetTimezoneList", Timezones},
  };
}

}  // namespace morvane::api
