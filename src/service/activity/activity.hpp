#pragma once

// The activity stream: the filtered, paged list of activity rows with each row
// formatted for the browser (its user and project, translated module and
// catalog, creation time as text, and its change list with translated field
// names and value labels).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/request/issue_query.hpp"
#include "records/response/account.hpp"
#include "records/response/common.hpp"
#include "records/system.hpp"

namespace morvane::service {

// Who asks for the stream. Rows are served only for the projects the caller
// may see: every project when AllProjects is set, else the listed ones, and
// the caller's own rows that belong to no project.
struct ActivityCaller {
  std::uint64_t UserID = 0;
  std::string Lang;
  bool AllProjects = false;
  std::vector<std::uint64_t> VisibleProjectIDs;
};

// The page and the number of all matching rows (also those the page skips).
// "list" stays null when no row is appended.
response::Activities GetActivities(const ActivityCaller& caller, const model::ActivitiesQuery& query);

response::Activity FormatActivity(const std::string& lang, const model::MainActivity& row);

// Replaces the texts of the detail's entries that are value texts of the
// label table by their translated labels; every other entry stays.
void GetBeforeAfterText(response::ActivityDetail& detail, const std::string& lang);

// The translated name of a field: "Field." and the field name in camel case.
// The module does not change the result.
std::string GetFieldText(std::string_view module, std::string_view field, const std::string& lang);
// "status_key" → "StatusKey".
std::string CamelFieldName(std::string_view field);

// The value-label table: field name → value text → label.
const std::map<std::string, std::map<std::string, std::string>>& BeforeAfterTextMap();

// The setting "datetime_format" that creation times are written with; the
// settings map installs its reader, until then the settings table answers.
using SettingReader = std::function<std::string(const std::string& key)>;
void SetActivitySettingReader(SettingReader reader);

}  // namespace morvane::service
