#pragma once

// Writing project templates and the display categories they are grouped
// under, for the signed-in side and the administration area alike: adding,
// renaming, deleting and ordering display categories; adding, copying,
// changing and deleting templates; and the settings kept on the template row
// (issue types, default issue type, subsystems, rules) with their readings.
//
// Every write keeps the caches that later readers use in step: the
// data-access caches of the tables it wrote (so a project created from a
// template afterwards gets what the template now holds) and the dictionary
// cache's templates and display categories. Writes of several rows happen
// in one transaction. Failures carry translation keys: "ParamError" for a
// value that no column can hold, "ServerErrorWithMsg" with the database's
// text for a failed write.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "records/project_template.hpp"
#include "records/request/template.hpp"
#include "records/response/project.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The subsystems a template can enable, in their order: the default of a new
// template and the full list that the subsystem reading compares with.
const std::vector<std::string>& DefaultSubsystems();

// ---------------------------------------------------------------- display categories

// A new category at the end of the list (the highest order weight plus one),
// added by the caller.
Error AddTemplateDisplayCategory(const Caller& caller, const std::string& name,
                                 model::ProjectTemplateDisplayCategory& out);
// Writes the posted "name" (the only key that `changes` may hold); nothing
// for an empty map.
Error RenameTemplateDisplayCategory(std::uint64_t id, const boost::json::object& changes);
// Deletes the category and closes the gap it leaves in the order, in one
// transaction; "CannotOperationUsingData" while a template names it.
Error DeleteTemplateDisplayCategory(const model::ProjectTemplateDisplayCategory& category, std::int64_t& rows);
// Places the category directly after the target (first without one).
void DragTemplateDisplayCategory(std::uint64_t id, std::uint64_t target_id);

// ---------------------------------------------------------------- templates

// A new template of the caller from the body, with the defaults of a new
// template: all subsystems, the five standard issue types with "task" as the
// default, the issue list as the project's page in the table view, workflow 1,
// the left page layout and the full user display.
Error AddProjectTemplate(const Caller& caller, const model::request::ProjectTemplateStruct& body,
                         model::ProjectTemplate& out);
// A new template from the body that takes the source's views, subsystems,
// issue types and default, workflow, layout and user display, and copies of
// its modules, labels, label categories (naming the copied labels), roles with
// their permission keys and saved filters; all in one transaction.
Error CopyProjectTemplate(const Caller& caller, const model::ProjectTemplate& source,
                          const model::request::ProjectTemplateStruct& body, model::ProjectTemplate& out);
// Writes the columns of the map to the template. Each key must be a column
// that may be changed (not the id or the stamps), each value of its column's
// kind: a text, a number, a list of texts for "issue_type_json" and
// "subsystem_json" (or the JSON text of one), and a list of rule ids for
// "rule_id_json" (or its JSON text), stored as a JSON list of numbers. Anything
// else is "ParamError" and nothing is written.
Error WriteProjectTemplateColumns(std::uint64_t id, const boost::json::object& columns);
// Changes one field of a template. "avatar" takes an object of the four
// avatar texts (a missing one empties its column); "user_avatar_style_2" a
// list of texts stored joined with ","; any other name is a column as
// WriteProjectTemplateColumns takes it.
Error UpdateProjectTemplate(std::uint64_t template_id, const std::string& field, const boost::json::value& value);
// Deletes the template with its modules, labels, label categories, roles and
// their permission keys, saved filters and widgets, in one transaction.
// Projects made from it keep what they were given.
Error DeleteProjectTemplate(std::uint64_t id, std::int64_t& rows);

// ---------------------------------------------------------------- settings on the template row

// The template's issue types in their stored order, each as the issue type
// dictionary holds it (empty fields for a key it lacks), the default marked.
std::vector<response::ProjectTemplateIssueTypeResponse> ProjectTplIssueTypes(const model::ProjectTemplate& tpl);
// The template's subsystems and the default ones it does not have.
response::ProjectTemplateSubSystemResponse ProjectTplSubSystems(const model::ProjectTemplate& tpl);
// Every global rule with its triggers; "selected" is true for the rules whose
// ids the template's list does not hold. A stored list that is neither empty
// nor a list of ids is "ServerError" with the parse error.
Error ProjectTplRules(const model::ProjectTemplate& tpl, std::vector<response::ProjectTemplateRuleResponse>& out);
// Rule ids as "rule_id_json" stores them: the JSON list of the numbers.
std::string RuleIdJson(const std::vector<std::uint64_t>& ids);

}  // namespace morvane::service
