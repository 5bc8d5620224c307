#pragma once

// A project's life after its creation: archiving and recovering it, cloning
// it with its roles and members and, on request, its planning data, its
// options, and the tests of a taken key or name.

#include <cstdint>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "records/project.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// Sets "archived" to 1 (archive) or 2 (recover): "ProjectArchived" when it is
// archived already, "ProjectNotArchived" when it is active already.
Error SetProjectArchived(const model::Project& project, bool archive);

// Whether a project holds exactly the key or the name (a failed read counts as no).
bool ProjectKeyTaken(const std::string& key);
bool ProjectNameTaken(const std::string& name);

// What a clone copies besides the project row and its roles with their members.
struct CloneParts {
  bool sprints = false;
  bool versions = false;
  bool modules = false;
  bool labels = false;  // the labels and the label categories, which name the copies
};
// A name or key that another project holds already.
struct CloneConflict {
  bool name = false;
  bool key = false;
  explicit operator bool() const { return name || key; }
};
// How a side makes its clone: the project area's starts active and keeps the
// source's "count"; the administration area's starts archived with an empty
// detail row and a "count" of 0. Both start with no done, undone or closed issues.
struct CloneStyle {
  std::uint32_t archived = 2;
  bool detail_row = false;
  bool keeps_count = true;
};
inline constexpr CloneStyle kProjectClone{};
inline constexpr CloneStyle kAdminClone{1, true, false};

// The new project (a copy of the source's row with the name, key and creator
// given, made as `style` says) with copies of the source's option row and of
// its roles with their permission keys and members, and the parts, in one
// transaction. A taken name or key, also one taken by a clone that ran at the
// same moment, fills `conflict` and returns "ParamError"; a key that is not a
// project key is refused first, as the creation refuses it ("ParamError"
// shown with "key"), with no conflict.
Error CloneProject(const model::Project& source, const std::string& name, const std::string& key,
                   const CloneParts& parts, std::uint64_t creator, const CloneStyle& style,
                   CloneConflict& conflict, model::Project& out);

// Writes the accepted fields of the project row (keys of ProjectUpdateStruct)
// and, when "detail" is posted, the detail with its editor type ("wysiwyg"
// when none is posted) to the project's detail row, in one transaction.
// "Project.NameExist" when another project holds the posted name.
Error UpdateProjectFields(const model::Project& project, const boost::json::object& values);

// The conflicts as the browser shows them: "name" and "key" mapped to the
// texts of "ProjectNameExist" and "ProjectKeyExist" in the language.
boost::json::object CloneConflictMessages(const CloneConflict& conflict, const std::string& lang);

// The project's option row ("DataNotFound" when it has none).
Error GetProjectOption(std::uint64_t project_id, model::ProjectOption& out);
// Writes the accepted option keys to the project's own row (the lists as
// their JSON text); `out` is the row read back.
Error UpdateProjectOption(std::uint64_t project_id, const boost::json::object& changes, model::ProjectOption& out);

// Pushes {"type", "action", "param"} to the browsers of the project's members.
void PushToProjectMembers(std::uint64_t project_id, const std::string& type, const std::string& action,
                          boost::json::value param);

}  // namespace morvane::service
