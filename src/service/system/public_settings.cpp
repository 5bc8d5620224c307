/*
 * Supplies the client with settings and option lists. ModuleSettings, InstalledLanguage and
 * AllowedAttachmentExts read the settings table and empty their output first, so a failed read
 * leaves nothing in it. ProjectPermissionNames and TimezoneGroups answer from fixed lists in the
 * code, with only the label of the first zone group depending on the caller. IsSecretSetting
 * decides which values ModuleSettings blanks.
 */
#include "service/system/public_settings.hpp"

#include <boost/json/object.hpp>

#include <cctype>
#include <initializer_list>

#include "dao/setting.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

// The list used when the setting of allowed extensions is empty.
constexpr std::string_view kFallbackExts =
    "doc, docx, xls, xlsx, ppt, pptx, txt, zip, rar, gz, bz2, pdf,jpg, jpeg, png, gif,swf, flv, mp3, wav, wma, wmv, "
    "mid, avi, mpg, asf, rm, rmvb, mp4, aac";

// The views and lists own nothing. They stay valid in the table below because its texts are
// literals and its lists are braced directly in a static object; a ZoneGroup assigned a temporary
// list later would dangle.
struct ZoneGroup {
  std::string_view label;
  std::initializer_list<std::string_view> zones;
};

// The groups after the first, by their fixed offset labels.
const ZoneGroup kZoneGroups[] = {
    {"UTC-10:00", {"Pacific/Honolulu"}},
    {"UTC-09:00", {"America/Anchorage"}},
    {"UTC-08:00", {"America/Santa_Isabel", "America/Los_Angeles"}},
    {"UTC-07:00", {"America/Chihuahua", "America/Phoenix", "America/Denver"}},
    {"UTC-06:00", {"America/Guatemala", "America/Chicago", "America/Regina", "America/Mexico_City"}},
    {"UTC-05:00", {"America/New_York", "America/Bogota", "America/Indiana/Indianapolis"}},
    {"UTC-04:30", {"America/Caracas"}},
    {"UTC-04:00", {"America/Halifax", "America/Asuncion", "America/La_Paz", "America/Cuiaba", "America/Santiago"}},
    {"UTC-03:30", {"America/St_Johns"}},
    {"UTC-03:00", {"America/Sao_Paulo", "America/Godthab", "America/Cayenne", "America/Argentina/Buenos_Aires",
                   "America/Montevideo"}},
    {"UTC-01:00", {"Atlantic/Cape_Verde", "Atlantic/Azores"}},
    {"UTC+00:00", {"Africa/Casablanca", "Atlantic/Reykjavik", "Europe/London"}},
    {"UTC+01:00", {"Europe/Berlin", "Europe/Paris", "Africa/Lagos", "Europe/Budapest", "Europe/Warsaw",
                   "Africa/Windhoek"}},
    {"UTC+02:00", {"Europe/Istanbul", "Europe/Kiev", "Africa/Cairo", "Asia/Damascus", "Asia/Amman",
                   "Africa/Johannesburg", "Asia/Jerusalem", "Asia/Beirut"}},
    {"UTC+03:00", {"Asia/Baghdad", "Europe/Minsk", "Asia/Riyadh", "Africa/Nairobi"}},
    {"UTC+03:30", {"Asia/Tehran"}},
    {"UTC+04:00", {"Europe/Moscow", "Asia/Tbilisi", "Asia/Yerevan", "Asia/Dubai", "Asia/Baku", "Indian/Mauritius"}},
    {"UTC+04:30", {"Asia/Kabul"}},
    {"UTC+05:00", {"Asia/Karachi", "Asia/Tashkent"}},
    {"UTC+05:30", {"Asia/Colombo", "Asia/Kolkata"}},
    {"UTC+05:45", {"Asia/Kathmandu"}},
    {"UTC+06:00", {"Asia/Almaty", "Asia/Dhaka", "Asia/Yekaterinburg"}},
    {"UTC+06:30", {"Asia/Yangon"}},
    {"UTC+07:00", {"Asia/Bangkok", "Asia/Novosibirsk"}},
    {"UTC+08:00", {"Asia/Shanghai", "Asia/Krasnoyarsk", "Asia/Ulaanbaatar", "Australia/Perth", "Asia/Singapore",
                   "Asia/Taipei"}},
    {"UTC+09:00", {"Asia/Irkutsk", "Asia/Seoul", "Asia/Tokyo"}},
    {"UTC+09:30", {"Australia/Darwin", "Australia/Adelaide"}},
    {"UTC+10:00", {"Australia/Hobart", "Asia/Yakutsk", "Australia/Brisbane", "Pacific/Port_Moresby",
                   "Australia/Sydney"}},
    {"UTC+11:00", {"Asia/Vladivostok", "Pacific/Guadalcanal"}},
    {"UTC+12:00", {"Pacific/Fiji", "Asia/Magadan", "Pacific/Auckland"}},
    {"UTC+13:00", {"Pacific/Tongatapu", "Pacific/Apia"}},
};

// Label and value of a child are the same zone name, so the client shows the very text it sends
// back. The names are copied into the JSON, so the passed list need not outlive the call.
boost::json::object ZoneGroupOf(std::string_view label, std::initializer_list<std::string_view> zones) {
  boost::json::array children;
  for (std::string_view zone : zones) children.push_back(boost::json::object{{"label", zone}, {"value", zone}});
  return boost::json::object{{"label", label}, {"children", std::move(children)}};
}

}  // namespace

// An exact, case-sensitive match on the key. A new secret setting must be added here, or
// ModuleSettings will answer its value in plain text.
bool IsSecretSetting(std::string_view key) {
  return key == "smtp_password" || key == "app_secret" || key == "ai_mcp_auth_token";
}

Error ModuleSettings(const std::string& module, std::map<std::string, std::string>& out) {
  out.clear();
  orm::Error e = module.empty() ? dao::GetMainSettingDao().Gets(out) : dao::GetMainSettingDao().GetsByModule(module, out);
  if (e) {
    // Drops whatever the read put in before it failed; those values have not gone through the
    // blanking below.
    out.clear();
    return Error::Text(e.message());
  }
  for (auto& [key, value] : out) {
    // Only the value goes. The key stays in the map, so the client still sees that the setting
    // exists, though not whether it is filled.
    if (IsSecretSetting(key)) value.clear();
  }
  return {};
}

Error InstalledLanguage(std::string& out) {
  out.clear();
  model::MainSetting row;
  if (orm::Error e = dao::GetMainSettingDao().Get("language", row)) return Error::Text(e.message());
  out = row.Value;
  return {};
}

Error AllowedAttachmentExts(std::vector<std::string>& out) {
  out.clear();
  model::MainSetting row;
  if (orm::Error e = dao::GetMainSettingDao().Get("allow_upload_attachment_ext", row)) return Error::Text(e.message());
  std::string text;
  for (char ch : row.Value) {
    // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte can be.
    // Blanks inside an entry go too, so "jpg, p ng" becomes "jpg,png".
    if (!std::isspace(static_cast<unsigned char>(ch))) text += ch;
  }
  // From here on the text is not empty, so the loop below gives at least one piece.
  if (text.empty()) text = kFallbackExts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // "jpg,png" gives "jpg" and "png": the first comma is at 3, the next search starts at 4 and
    // finds none, so the rest is the last piece. Empty pieces are kept: "jpg,,png" gives three,
    // and a comma at the end adds an empty one.
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {};
}

std::vector<std::string> ProjectPermissionNames() {
  return {"PermProjectManage",  "PermAddIssue",      "PermUpdateIssue",       "PermDeleteIssue",
          "PermCloseIssue",     "PermUpdateIssueStatus", "PermUpdateIssueResolve", "PermAddFilter",
          "PermDeleteComments", "PermManageBacklog", "PermManageSprint",      "PermManageKanban",
          "PermManageGantt",    "PermManageMind",    "PermManageCalendar",    "PermImportExcel",
          "PermExportExcel"};
}

boost::json::array TimezoneGroups(const Caller& caller) {
  boost::json::array out;
  // These three zones appear again in their own groups below, Asia/Shanghai under UTC+08:00 for
  // one, so a client that looks a zone up by value finds it twice.
  out.push_back(ZoneGroupOf(utils::Translate2("FrequentUse", caller.language),
                            {"Asia/Shanghai", "America/Los_Angeles", "Europe/London"}));
  // The offset labels are plain text, neither translated nor worked out from the zone, so they do
  // not follow daylight saving time.
  for (const ZoneGroup& g : kZoneGroups) out.push_back(ZoneGroupOf(g.label, g.zones));
  return out;
}

}  // namespace morvane::service
