#pragma once

// The change of a project's basic fields and detail text, and the push of a
// project change to the browsers of its members.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/shared/error.hpp"

namespace morvane::service {

// Whether a project other than `id` has the name (an empty name never counts).
bool ProjectNameTakenByOther(const std::string& name, std::uint64_t id);

// What UpdateProject changed.
struct ProjectChange {
  std::int64_t rows = 0;                                 // project rows the values changed
  std::map<std::string, boost::json::value> pre_extra;   // "detail" before, when there was a detail row
  std::map<std::string, boost::json::value> curr_extra;  // "detail" after, for such a row
};

// Writes the posted values to the project's row (texts and numbers as they
// are, a flag as 0 or 1, lists and objects as their JSON text) and, when a
// detail text is given, the detail and its editor type to the project's
// detail row (made when it has none), in one transaction. The cached project
// list is reloaded when anything was written.
Error UpdateProject(std::uint64_t id, const boost::json::object& values, const std::string& detail,
                    const std::string& editor_type, ProjectChange& out);

// A "SyncProject" push {"type","action","param"} to the browsers of the users.
void PushProject(const std::vector<std::uint64_t>& user_ids, std::string action, boost::json::value param);

}  // namespace morvane::service
