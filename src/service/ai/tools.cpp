/*
 * Answers what a language model asks through tool calls about issues, projects and the data around
 * them, and turns the answers into text for it. A table entry joins a tool's name and parameters
 * with a handler that reads the JSON arguments, calls a method of AiTool and wraps the result as a
 * ToolOutcome. The AiTool carries the user, the joined projects and the session's project, which
 * its methods use to narrow what they read. Project, user and dictionary records are cut to fixed
 * key lists, while issues go out whole. The two formatting functions at the end render a finished
 * value as JSON or Markdown.
 */
#include "service/ai/tools.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <set>

#include "dao/ai_dao.hpp"
#include "dao/issue.hpp"
#include "dao/member_dao.hpp"
#include "dao/permission_global.hpp"
#include "dao/project_dao.hpp"
#include "dao/setting.hpp"
#include "dao/user.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/ai/json_to_md.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/issue/issue_condition.hpp"
#include "service/issue/issue_query.hpp"
#include "service/issue/issue_table.hpp"
#include "service/project/project_read.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/user_format.hpp"
#include "utils/translate.hpp"
#include "utils/convert.hpp"

namespace morvane::service::ai {

namespace json = boost::json;

namespace {

// ---- the records handed to the model: each a list of "key:kind", where the
// kind is u (unsigned), i (signed), s (text), l (list, null when absent) or v
// (a setting value: boolean or text).

using Keys = std::vector<const char*>;

// The order of the entries is the order of the keys in the output. The kind must stay a single
// letter after one colon, because Pick cuts exactly two characters off the end.
const Keys kOrg{"id:u", "path:s", "name:s", "description:s", "created_at:i"};
const Keys kProject{"id:u",         "org_id:u",       "org_path:s",   "name:s",       "url:s",
                    "leader_id:u",  "description:s",  "key:s",        "default_assignee_id:u",
                    "create_by:u",  "archived:u",     "progress_rate:u", "progress_description:s",
                    "count:u",      "un_done_count:u", "done_count:u", "closed_count:u", "start_at:i",
                    "end_at:i",     "created_at:i",   "updated_at:i", "status:s"};
// GetAiUserData overwrites global_perms after the pick; in the member and user lists it is
// whatever list the source holds, else null.
const Keys kUser{"id:u",    "username:s", "status:i",     "display_name:s", "tag:s",        "is_system:u",
                 "title:s", "sign:s",     "language:s",   "created_at:i",   "global_perms:l"};
const Keys kKeyed{"id:u", "name:s", "key:s", "is_system:u"};
const Keys kField{"id:u",       "name:s",     "title:s",          "type:s",   "default_value:s",
                  "is_system:u", "is_query:u", "query_operator:s", "options:s"};
const Keys kFieldType{"id:u", "name:s", "type:s", "is_custom:u", "section:s"};
const Keys kStatus{"id:u", "name:s", "key:s", "is_system:u", "is_un_done:u", "is_done:u"};
const Keys kIdName{"id:u", "name:s"};
const Keys kOption{"project_id:u", "is_strict_status_flow:u", "display_fields:l", "subsystem_json:l",
                   "issue_type_json:l"};
const Keys kUserRole{"id:u", "project_id:u", "user_id:u", "role_id:u"};
const Keys kRole{"id:u", "project_id:u", "name:s", "member_id_arr:l", "perm_info_arr:l"};
const Keys kSprint{"id:u",           "project_id:u",     "name:s",   "is_running:u", "status:u",
                   "start_date_time:s", "end_date_time:s", "target:s", "inspect:s",    "review:s"};
const Keys kMilestone{"id:u",       "project_id:u",      "name:s",         "start_date:s",
                      "end_date:s", "start_date_time:s", "end_date_time:s", "status:u"};
const Keys kVersion{"id:u", "project_id:u", "name:s", "released:i", "archived:i", "url:s", "start_date:s",
                    "release_date:s"};
const Keys kLabel{"id:u", "project_id:u", "name:s", "color:s"};
const Keys kCategory{"id:u", "project_id:u", "name:s", "label_id_arr:l", "color:s"};
const Keys kSetting{"key:s", "title:s", "value:v", "format:s", "form_input_type:s", "description:s"};

// A missing list becomes null and not an empty array, so "not given" differs from "given but
// empty". Kinds s and v both fall to the empty text.
json::value Zero(char kind) {
  switch (kind) {
    case 'u': return std::uint64_t{0};
    case 'i': return std::int64_t{0};
    case 'l': return nullptr;
    default: return "";
  }
}

// The record of the keys, filled from the fields of the same key in the
// source object whose kind fits; the others keep their zero value.
json::object Pick(const json::value& src, const Keys& keys) {
  json::object out;
  const json::object* obj = src.if_object();
  for (const char* spec : keys) {
    // For "org_id:u", eight characters long, the first six give the key "org_id" and the last
    // gives the kind 'u'.
    std::string_view s(spec);
    std::string key(s.substr(0, s.size() - 2));
    char kind = s.back();
    json::value v = Zero(kind);
    // A source that is no object gives a record of zero values only, so the result has the full
    // set of keys in every case.
    const json::value* from = obj ? obj->if_contains(key) : nullptr;
    if (from) {
      // Any JSON number passes for both u and i and is copied as it stands; neither the sign nor a
      // fraction is checked against the kind.
      if ((kind == 'u' || kind == 'i') && from->is_number()) v = *from;
      else if (kind == 's' && from->is_string()) v = *from;
      else if (kind == 'l' && from->is_array()) v = *from;
      else if (kind == 'v' && (from->is_string() || from->is_bool())) v = *from;
    }
    out[key] = std::move(v);
  }
  return out;
}

// Gives null when the source list is absent or no array, and an empty array when the filter keeps
// nothing. The filter sees the whole source element before it is cut, so it may test keys that the
// output leaves out, such as is_del of a user.
json::value PickList(const json::value* src, const Keys& keys,
                     const std::function<bool(const json::value&)>& keep = {}) {
  if (!src || !src->is_array()) return nullptr;
  json::array out;
  for (const auto& e : src->get_array()) {
    if (!keep || keep(e)) out.push_back(Pick(e, keys));
  }
  return out;
}

// Reads a numeric key as an id. A missing key, a value that is no number and a floating-point
// number all give 0, so callers must treat 0 as "no id".
std::uint64_t IdOf(const json::value& v, std::string_view key = "id") {
  const json::value* id = v.is_object() ? v.get_object().if_contains(key) : nullptr;
  if (!id || !id->is_number()) return 0;
  return id->is_uint64() ? id->get_uint64() : id->is_int64() ? static_cast<std::uint64_t>(id->get_int64()) : 0;
}

template <class T>
json::value ToJson(const T& record) {
  return orm::json::Put(record);
}

// Has the keys of a successful GetProjectById, so hidden, missing and unreadable projects look
// alike to the model. Here user_perms and user_roles are null, whereas a found project has lists
// there, possibly empty.
json::value EmptyProjectDetail() {
  json::object out = Pick(json::object{}, kProject);
  out["option"] = Pick(json::object{}, kOption);
  out["detail"] = "";
  out["user_perms"] = nullptr;
  out["user_roles"] = nullptr;
  return out;
}

// The keys must match those GetProjectDictData fills, since this is its answer when the project is
// hidden or cannot be read.
json::value EmptyProjectDict() {
  json::object out;
  for (const char* key : {"members", "roles", "modules", "sprints", "milestones", "versions", "labels", "categories"}) {
    out[key] = nullptr;
  }
  return out;
}

json::value Strings(const std::vector<std::string>& list) {
  json::array out;
  for (const auto& s : list) out.push_back(json::string(s));
  return out;
}

// ---- reading the arguments of a tool call: an absent key or null gives the
// zero value; a value of another kind marks the arguments as malformed.

std::uint64_t ArgU(const json::object& a, std::string_view key, bool& bad) {
  // The flag is only ever set here, never cleared, so a handler can read several arguments with
  // one flag and test it once after the last.
  const json::value* v = a.if_contains(key);
  if (!v || v->is_null()) return 0;
  if (v->is_uint64()) return v->get_uint64();
  // Boost.JSON parses a plain number such as 5 as a signed integer and uses the unsigned kind only
  // above the signed range, so this is the usual branch. A negative number falls through and is
  // malformed.
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  // Models may write whole numbers with a fraction part: 12.0 is taken as 12, while 12.5 does not
  // survive the round trip through the integer and is malformed.
  if (v->is_double() && v->get_double() >= 0 && v->get_double() == static_cast<double>(static_cast<std::uint64_t>(v->get_double()))) {
    return static_cast<std::uint64_t>(v->get_double());
  }
  bad = true;
  return 0;
}

// Numbers are not converted to text: an issueNo sent as 17 instead of "17" marks the call as
// malformed.
std::string ArgS(const json::object& a, std::string_view key, bool& bad) {
  const json::value* v = a.if_contains(key);
  if (!v || v->is_null()) return "";
  if (v->is_string()) return std::string(v->get_string());
  bad = true;
  return "";
}

json::object ArgObj(const json::object& a, std::string_view key, bool& bad) {
  const json::value* v = a.if_contains(key);
  if (!v || v->is_null()) return {};
  if (v->is_object()) return v->get_object();
  bad = true;
  return {};
}

std::vector<orm::Value> Values(const std::vector<std::uint64_t>& ids) {
  return {ids.begin(), ids.end()};
}

}  // namespace

// ---- visibility

bool AiTool::Visible(std::uint64_t project_id) const {
  // Without the super-user flag an empty joined list makes every project invisible, so a caller
  // whose projects were not filled in sees none.
  if (IsSuperUser) return true;
  return std::find(JoinedProjectIdArr.begin(), JoinedProjectIdArr.end(), project_id) != JoinedProjectIdArr.end();
}

// Builds the caller for MCP requests: a super user acting as user 2, whose permissions and roles
// therefore appear in GetProjectById. A nonzero project id confines the issue lookups that go
// through Narrow to that project; with 0 they span all projects.
AiTool GetAiToolByMcp(std::uint64_t project_id) {
  AiTool t;
  t.IsSuperUser = true;
  t.UserId = 2;
  t.ProjectId = project_id;
  t.GenerateType = "json";
  t.SubmitDataFormat = "json";
  return t;
}

namespace {

// The project condition of an issue query: the named project when it is
// visible, nothing for a super user, else the joined projects.
orm::Cond Narrow(const AiTool& t, std::uint64_t named) {
  // With joined projects 3 and 8, naming 8 gives project_id = 8. Naming 5 is not an error: it
  // falls through to the joined list, so the query covers 3 and 8 instead.
  if (named != 0 && t.Visible(named)) return orm::Cond::Eq(IssueColumn("project_id"), named);
  // An empty condition means no restriction, and AllOf drops it.
  if (t.IsSuperUser) return {};
  return orm::Cond::In(IssueColumn("project_id"), Values(t.JoinedProjectIdArr));
}

// Matches the keyword anywhere in the issue number or the summary. An empty keyword gives the
// pattern "%%", which restricts nothing but null columns; GetIssues leaves the condition out in
// that case, GetIssueBySearch does not.
orm::Cond Contains(const std::string& keyword) {
  std::string pattern = "%" + keyword + "%";
  return orm::Cond::Or({orm::Cond::Like(IssueColumn("no"), pattern), orm::Cond::Like(IssueColumn("summary"), pattern)});
}

// Joins the conditions with AND after dropping the empty ones. Nothing left gives an empty
// condition, that is no restriction at all, so a caller must not rely on it to refuse rows.
orm::Cond AllOf(std::vector<orm::Cond> parts) {
  std::vector<orm::Cond> kept;
  for (auto& p : parts) {
    if (!p.empty()) kept.push_back(std::move(p));
  }
  if (kept.empty()) return {};
  if (kept.size() == 1) return kept[0];
  return orm::Cond::And(std::move(kept));
}

// The first issue of the query in the order given, or the not-found failure.
utils::Error FirstIssue(const orm::Cond& where, const std::string& order, model::Issue& out) {
  std::vector<model::Issue> rows;
  IssueRowsRead read;
  read.where = where;
  read.orders = {order};
  read.limit = 1;
  if (orm::Error err = ReadIssueRows(read, rows)) return err;
  if (rows.empty()) return utils::Error("record not found");
  // The output is written only on success, and the query error or "record not found" leaves it
  // untouched.
  out = std::move(rows[0]);
  return {};
}

}  // namespace

// ---- issues

utils::Error AiTool::GetIssueById(std::uint64_t issue_id, json::value& out) const {
  model::Issue issue;
  // The output starts as a zero issue, so the model gets a record of the usual shape beside the
  // error when a later step fails.
  out = ToJson(model::Issue{});
  if (orm::Error err = dao::GetIssueDao().Get(issue_id, issue)) {
    LogError("GetIssueById dao.GetIssueDao().Get failed:" + err.message());
    return err;
  }
  // The issue's project is known only after the row is read, so the check comes here. On refusal
  // the output still holds the zero issue and nothing of the row that was read.
  if (!Visible(issue.ProjectId)) {
    // Builds the joined ids for the log line in the form "[3 8]".
    std::string joined = "[";
    for (size_t i = 0; i < JoinedProjectIdArr.size(); ++i) {
      joined += (i ? " " : "") + std::to_string(JoinedProjectIdArr[i]);
    }
    LogError("issue.ProjectId ! in  projectIdArr:" + std::to_string(issue.ProjectId) + " != " + joined + "]");
    return utils::Error("NoPermission");
  }
  out = ToJson(issue);
  return {};
}

utils::Error AiTool::GetIssueByNo(const std::string& no, json::value& out) const {
  model::Issue issue;
  out = ToJson(issue);
  // A number may occur in more than one project; the lowest id then wins. The session's project
  // narrows the search when it is set and visible.
  utils::Error err = FirstIssue(AllOf({orm::Cond::Eq(IssueColumn("no"), no), Narrow(*this, ProjectId)}), "id asc", issue);
  if (err) {
    LogError("GetIssueByNo dao.GetIssueDao().Get failed:" + err.message());
    return err;
  }
  out = ToJson(issue);
  return {};
}

utils::Error AiTool::GetIssueBySearch(const std::string& keyword, json::value& out) const {
  model::Issue issue;
  out = ToJson(issue);
  // Descending order makes the newest matching issue the answer, unlike the lookup by number,
  // which takes the oldest.
  utils::Error err = FirstIssue(AllOf({Contains(keyword), Narrow(*this, ProjectId)}), "id desc", issue);
  if (err) {
    LogError("GetIssueBySearch dao.GetIssueDao().Get failed:" + err.message());
    return err;
  }
  out = ToJson(issue);
  return {};
}

// Collects the keyword, the project restriction and the field conditions into one AND, then sorts
// and caps the read. As each field condition is joined to the project restriction, it can only
// shrink the result and never reach further projects.
utils::Error AiTool::GetIssues(const std::string& keyword, std::uint64_t project_id, const json::object& conditions,
                               const std::string& order_by, const std::string& sort, std::uint64_t limit,
                               json::value& out) const {
  out = json::array{};
  std::vector<orm::Cond> where;
  // The project restriction that follows prefers the session's project over the argument: with
  // session project 4 and argument 9 the query is about 4. The argument counts only when the
  // session has none.
  if (!keyword.empty()) where.push_back(Contains(keyword));
  where.push_back(Narrow(*this, ProjectId != 0 ? ProjectId : project_id));
  // This list guards both the condition keys and the sort column, which come from the model, so
  // that only known field names are turned into columns.
  const auto& names = IssueFieldNames();
  auto allowed = [&names](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  for (const auto& [k, v] : conditions) {
    std::string key(k);
    // An unknown key is skipped and not reported, so a misspelt condition widens the result
    // instead of failing the call.
    if (!allowed(key)) continue;
    // Takes over text, boolean and number values with their own type and returns false for null,
    // objects and arrays, leaving the target unset.
    auto scalar = [](const json::value& x, orm::Value& into) {
      if (x.is_string()) into = std::string(x.get_string());
      else if (x.is_bool()) into = x.get_bool();
      else if (x.is_int64()) into = x.get_int64();
      else if (x.is_uint64()) into = x.get_uint64();
      else if (x.is_double()) into = x.get_double();
      else return false;
      return true;
    };
    // An array means "one of these". One unsupported element, a nested null included, fails the
    // whole query; dropping it silently would change what was asked. An empty array becomes an
    // empty IN, which holds for no row.
    if (v.is_array()) {
      std::vector<orm::Value> values;
      for (const auto& e : v.get_array()) {
        orm::Value one;
        if (!scalar(e, one)) {
          LogError("GetIssuesBySimple query failed:unsupported condition value of " + key);
          return utils::Error("unsupported condition value of " + key);
        }
        values.push_back(std::move(one));
      }
      where.push_back(orm::Cond::In(IssueColumn(key), std::move(values)));
    } else if (v.is_null()) {
      where.push_back(orm::Cond::In(IssueColumn(key), {}));  // "= NULL" holds for no row
    } else {
      orm::Value one;
      if (!scalar(v, one)) {
        LogError("GetIssuesBySimple query failed:unsupported condition value of " + key);
        return utils::Error("unsupported condition value of " + key);
      }
      where.push_back(orm::Cond::Eq(IssueColumn(key), std::move(one)));
    }
  }
  // Only the exact text "asc" sorts upwards; "ASC", an empty text and anything else sort
  // downwards.
  std::string direction = sort == "asc" ? "asc" : "desc";
  // Lower-casing lets the model write "ID" or "Id" and still match the list of field names.
  std::string column = order_by.empty() ? "id" : utils::LowerAscii(order_by);
  IssueRowsRead read;
  read.where = AllOf(std::move(where));
  if (allowed(column)) {
    // This local hides the text parameter of the same name, which is why the direction is worked
    // out beforehand. A sort that comes back without a column or direction is dropped.
    orm::Sort sort = orm::CheckSort(model::Issue::Meta(), column, direction, "", "");
    if (!sort.column.empty() && !sort.direction.empty()) read.sorts.push_back(std::move(sort));
  }
  // Set in every case, so the rows have a defined order even when the requested column was not
  // accepted.
  read.orders = {"id desc"};
  // A limit of 0 gives 100 rows, 30 stays 30 and 5000 becomes 1000. The minimum is taken in
  // unsigned arithmetic before the cast, so a huge limit cannot turn negative.
  read.limit = limit == 0 ? 100 : static_cast<std::int64_t>(std::min<std::uint64_t>(limit, 1000));
  std::vector<model::Issue> rows;
  if (orm::Error err = ReadIssueRows(read, rows)) {
    LogError("GetIssuesBySimple query failed:" + err.message());
    return err;
  }
  json::array list;
  for (const auto& r : rows) list.push_back(ToJson(r));
  out = std::move(list);
  return {};
}

// ---- projects

json::value AiTool::GetProjectById(std::uint64_t project_id) const {
  // Checked before any read. Hidden, failed and missing projects all return the same empty detail,
  // so the answer does not tell whether a hidden project exists.
  if (!Visible(project_id)) return EmptyProjectDetail();
  model::Project project;
  if (dao::GetProjectMainDao().Get(project_id, project) || project.ID == 0) return EmptyProjectDetail();
  json::object out = Pick(ToJson(project), kProject);
  model::ProjectOption option;
  // A failed option read resets the record to defaults and the project is still answered; the
  // detail text below likewise falls back to empty.
  if (dao::GetProjectOptionDao().GetByProjectID(project_id, option)) option = {};
  out["option"] = Pick(ToJson(option), kOption);
  model::ProjectExtra extra;
  out["detail"] = !dao::GetProjectMainExtraDao().GetByProjectID(project_id, extra) ? extra.Detail : "";
  out["user_perms"] = Strings(GetProjectPermsByUserID(UserId, project_id));
  json::array roles;
  // Without a user there are no roles to look up and the list stays empty. A failed read is logged
  // and also leaves it empty, so the project itself is not lost.
  if (UserId != 0) {
    std::vector<model::ProjectUserRole> rows;
    if (orm::Error err = dao::GetProjectUserRoleDao().GetsByProjectIDUserID(project_id, UserId, rows)) {
      LogError("GetAiProjectDetailDataById dao.GetProjectUserRoleDao().GetsByProjectIDUserID failed:" + err.message());
    } else {
      for (const auto& r : rows) roles.push_back(Pick(ToJson(r), kUserRole));
    }
  }
  out["user_roles"] = std::move(roles);
  return out;
}

json::value AiTool::GetProjectByName(const std::string& name) const {
  // Without joined projects no name can match, so the database is not asked.
  if (!IsSuperUser && JoinedProjectIdArr.empty()) return EmptyProjectDetail();
  model::Project project;
  // A null list means no restriction, for a super user; otherwise the search itself is limited to
  // the joined projects, so a hidden project with a similar name cannot shadow a visible one.
  if (FirstProjectNameContaining(name, IsSuperUser ? nullptr : &JoinedProjectIdArr, project) || project.ID == 0) {
    return EmptyProjectDetail();
  }
  return GetProjectById(project.ID);
}

// The "no" is looked up as the project's key. Visibility can be tested only once the key has given
// the id.
json::value AiTool::GetProjectByNo(const std::string& no) const {
  model::Project project;
  if (dao::GetProjectMainDao().GetByKey(no, project) || project.ID == 0) return EmptyProjectDetail();
  if (!Visible(project.ID)) return EmptyProjectDetail();
  return GetProjectById(project.ID);
}

json::value AiTool::GetProjectDictData(std::uint64_t project_id) const {
  if (project_id == 0 || !Visible(project_id)) return EmptyProjectDict();
  response::ProjectDictArr dict;
  if (GetProjectDict(project_id, dict)) return EmptyProjectDict();
  json::value all = ToJson(dict);
  // This refers into the converted dictionary, which must stay alive until the last list below is
  // picked.
  const json::object& a = all.as_object();
  json::object out;
  out["members"] = PickList(a.if_contains("members"), kUser);
  out["roles"] = PickList(a.if_contains("roles"), kRole);
  // Modules stay null for a found project too, so null here does not mark a failure.
  out["modules"] = nullptr;
  out["sprints"] = PickList(a.if_contains("sprints"), kSprint);
  out["milestones"] = PickList(a.if_contains("milestones"), kMilestone);
  out["versions"] = PickList(a.if_contains("versions"), kVersion);
  out["labels"] = PickList(a.if_contains("labels"), kLabel);
  out["categories"] = PickList(a.if_contains("categories"), kCategory);
  return out;
}

// ---- system data

json::value AiTool::GetAiGlobalDictData() const {
  json::value all = ToJson(GetDict());
  const json::object& d = all.as_object();
  std::set<std::uint64_t> visible_orgs;
  // Filters projects and, as a side effect, notes the organization of each one kept. With joined
  // project 3 belonging to organization 2, the set ends up holding 2.
  auto visible_project = [this, &visible_orgs](const json::value& p) {
    if (!Visible(IdOf(p))) return false;
    visible_orgs.insert(IdOf(p, "org_id"));
    return true;
  };
  json::object out;
  // The projects must be picked before the organizations, since the filter of the latter reads the
  // set filled here. The result is held back in a variable so that "organizations" still comes
  // first in the output.
  json::value projects = PickList(d.if_contains("projects"), kProject, visible_project);
  out["organizations"] = PickList(d.if_contains("orgs"), kOrg, [this, &visible_orgs](const json::value& o) {
    // A super user gets all organizations, including those without a project.
    return IsSuperUser || visible_orgs.count(IdOf(o)) > 0;
  });
  out["projects"] = std::move(projects);
  // Users marked as deleted are left out; a missing is_del reads as 0 and keeps the user.
  out["users"] = PickList(d.if_contains("users"), kUser, [](const json::value& u) { return IdOf(u, "is_del") != 1; });
  out["issue_types"] = PickList(d.if_contains("types"), kKeyed);
  out["fields"] = PickList(d.if_contains("fields"), kField);
  out["field_types"] = PickList(d.if_contains("field_types"), kFieldType);
  out["issue_complex"] = PickList(d.if_contains("complexs"), kKeyed);
  out["issue_priority"] = PickList(d.if_contains("priority"), kKeyed);
  out["issue_resolve"] = nullptr;
  out["issue_statuses"] = PickList(d.if_contains("statuses"), kStatus);
  json::array perms;
  std::vector<model::PermissionGlobal> rows;
  // A failed read is not reported: the list is then empty, not null. The roles below behave alike.
  if (!dao::GetPermissionGlobalDao().Gets(rows)) {
    for (const auto& r : rows) perms.push_back(json::string(r.Key));
  }
  out["global_perms"] = std::move(perms);
  json::array roles;
  std::vector<model::PermissionGlobalRole> role_rows;
  if (!dao::GetPermissionGlobalRoleDao().Gets(role_rows)) {
    for (const auto& r : role_rows) roles.push_back(Pick(ToJson(r), kIdName));
  }
  out["global_roles"] = std::move(roles);
  out["project_permissions"] = nullptr;
  return out;
}

json::value GetAiSettingData() {
  // Only settings named here are handed out; a new setting stays hidden from the model until its
  // key is added.
  static const std::set<std::string> kKeys{"version",       "status",          "allow_reg",
                                           "password_strength", "language",    "date_timezone",
                                           "date_format",   "datetime_format", "max_upload_size",
                                           "allow_upload_attachment_ext", "max_document_size",
                                           "allow_document_ext", "enable_api"};
  std::vector<model::MainSetting> rows;
  json::array out;
  if (orm::Error err = dao::GetMainSettingDao().GetRows(rows)) {
    LogError("GetAiSettingData dao.GetMainSettingDao().GetRows() failed:" + err.message());
    return out;
  }
  for (const auto& r : rows) {
    if (!kKeys.count(r.Key)) continue;
    json::object s{{"key", r.Key}, {"title", r.Title}};
    // Switches are stored as text: "1" becomes true and any other value false, while other inputs
    // keep their text.
    if (r.FormInputType == "switch") s["value"] = r.Value == "1";
    else s["value"] = r.Value;
    s["format"] = r.Format;
    s["form_input_type"] = r.FormInputType;
    s["description"] = r.Description;
    out.push_back(std::move(s));
  }
  return out;
}

json::value GetAiUserData(std::uint64_t user_id) {
  model::User user;
  // A user who is not found is no failure worth logging; that case falls through to the id test
  // below and gives the same zero record.
  if (orm::Error err = dao::GetUserMainDao().Get(user_id, user); err && !err.IsNotFound()) {
    if (auto logger = GlobalLogger) {
      logger->Error("GetAiUserData dao.GetUserMainDao().Get err :", {{"user_id", user_id}, {"err", err.message()}});
    }
    return Pick(json::object{}, kUser);
  }
  if (user.ID == 0) return Pick(json::object{}, kUser);
  json::object out = Pick(ToJson(FormatUser(user)), kUser);
  out["global_perms"] = Strings(GetUserGlobalPerms(user_id));
  return out;
}

// ---- the tool table

namespace {

// Keeps the value beside the error, so the zero issue travels with a failure. The failure key is
// set only when there is an error, and GetIssueById passes an empty one.
ToolOutcome IssueOutcome(utils::Error err, json::value value, std::string failure_key) {
  ToolOutcome o;
  o.value = std::move(value);
  o.error = std::move(err);
  if (o.error) o.failure_key = std::move(failure_key);
  return o;
}

// Project tools have no error path: what cannot be shown comes back as an empty record inside a
// successful outcome.
ToolOutcome Value(json::value v) {
  ToolOutcome o;
  o.value = std::move(v);
  return o;
}

// Each handler reads all its arguments first and returns a blank outcome when one is malformed.
// That outcome carries no error, so whoever runs a handler must look at the flag before using the
// result.
std::vector<AiToolSpec> BuildTable() {
  std::vector<AiToolSpec> t;
  t.push_back({"GetIssueById", "Ai.GetIssueById", {{"issueId", "number", "Ai.ParamIssueId"}},
               [](const AiTool& c, const json::object& a, bool& bad) {
                 std::uint64_t id = ArgU(a, "issueId", bad);
                 if (bad) return ToolOutcome{};
                 json::value v;
                 utils::Error err = c.GetIssueById(id, v);
                 return IssueOutcome(std::move(err), std::move(v), "");
               }});
  t.push_back({"GetIssueByNo", "Ai.GetIssueByNo", {{"issueNo", "string", "Ai.ParamIssueNo"}},
               [](const AiTool& c, const json::object& a, bool& bad) {
                 std::string no = ArgS(a, "issueNo", bad);
                 if (bad) return ToolOutcome{};
                 json::value v;
                 utils::Error err = c.GetIssueByNo(no, v);
                 return IssueOutcome(std::move(err), std::move(v), "Ai.GetIssueByNoFailed");
               }});
  t.push_back({"GetIssueBySearch", "Ai.GetIssueBySearch", {{"keyword", "string", "Ai.ParamKeyword"}},
               [](const AiTool& c, const json::object& a, bool& bad) {
                 std::string keyword = ArgS(a, "keyword", bad);
                 if (bad) return ToolOutcome{};
                 json::value v;
                 utils::Error err = c.GetIssueBySearch(keyword, v);
                 return IssueOutcome(std::move(err), std::move(v), "Ai.GetIssueBySearchFailed");
               }});
  t.push_back({"GetIssues",
               "Ai.GetIssues",
               {{"keyword", "string", "Ai.ParamKeyword"},
                {"projectId", "number", "Ai.GetIssuesParamProjectId"},
                {"conditions", "object", "Ai.GetIssuesParamConditions"},
                {"orderBy", "string", "Ai.GetIssuesParamOrderBy"},
                {"sort", "string", "Ai.GetIssuesParamSort"},
                {"limit", "integer", "Ai.GetIssuesParamLimit"}},
               [](const AiTool& c, const json::object& a, bool& bad) {
                 std::string keyword = ArgS(a, "keyword", bad);
                 std::uint64_t project_id = ArgU(a, "projectId", bad);
                 json::object conditions = ArgObj(a, "conditions", bad);
                 std::string order_by = ArgS(a, "orderBy", bad);
                 std::string sort = ArgS(a, "sort", bad);
                 std::uint64_t limit = ArgU(a, "limit", bad);
                 if (bad) return ToolOutcome{};
                 if (project_id == 0) project_id = c.ProjectId;
                 json::value v;
                 utils::Error err = c.GetIssues(keyword, project_id, conditions, order_by, sort, limit, v);
                 return IssueOutcome(std::move(err), std::move(v), "Ai.GetIssuesFailed");
               }});
  t.push_back({"GetProjectById", "Ai.GetProjectById", {{"projectId", "number", "Ai.GetProjectByIdParamProjectId"}},
               [](const AiTool& c, const json::object& a, bool& bad) {
                 std::uint64_t id = ArgU(a, "projectId", bad);
                 if (bad) return ToolOutcome{};
                 // An absent, null or zero id means the session's project. Unlike in GetIssues, a
                 // given id wins over the session: session 4 with argument 9 looks up 9.
                 return Value(c.GetProjectById(id == 0 ? c.ProjectId : id));
               }});
  t.push_back({"GetProjectByName", "Ai.GetProjectByName", {{"name", "string", "Ai.GetProjectByNameParamName"}},
               [](const AiTool& c, const json::object& a, bool& bad) {
                 std::string name = ArgS(a, "name", bad);
                 if (bad) return ToolOutcome{};
                 return Value(c.GetProjectByName(name));
               }});
  t.push_back({"GetProjectByNo", "Ai.GetProjectByNo", {{"no", "string", "Ai.GetProjectByNoParamNo"}},
               [](const AiTool& c, const json::object& a, bool& bad) {
                 std::string no = ArgS(a, "no", bad);
                 if (bad) return ToolOutcome{};
                 return Value(c.GetProjectByNo(no));
               }});
  t.push_back({"GetProjectDictData",
               "Ai.GetProjectDictData",
               {{"projectId", "number", "Ai.GetProjectDictDataParamProjectId"}},
               [](const AiTool& c, const json::object& a, bool& bad) {
                 std::uint64_t id = ArgU(a, "projectId", bad);
                 if (bad) return ToolOutcome{};
                 // The default is the same as for GetProjectById; if the session has no project
                 // either, the id stays 0 and the answer is the empty dictionary.
                 return Value(c.GetProjectDictData(id == 0 ? c.ProjectId : id));
               }});
  return t;
}

}  // namespace

// Built once at the first call and never changed afterwards, so the pointers given out by
// FindAiTool stay valid.
const std::vector<AiToolSpec>& AiToolTable() {
  static const std::vector<AiToolSpec> table = BuildTable();
  return table;
}

// The match is exact and case-sensitive; an unknown name gives null, which the caller must handle.
const AiToolSpec* FindAiTool(std::string_view name) {
  for (const auto& spec : AiToolTable()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Describes the parameters as a JSON Schema object. For GetIssueByNo it has the one property
// "issueNo" of type "string", listed again under "required". Every parameter is listed as
// required, though the handlers accept absent ones as zero values.
std::string ToolParametersSchema(const AiToolSpec& spec, std::string_view lang) {
  json::object properties;
  json::array required;
  for (const auto& p : spec.params) {
    properties[p.key] = json::object{{"type", p.type}, {"description", utils::Translate2(p.description_key, lang)}};
    required.push_back(json::string(p.key));
  }
  return orm::json::Serialize(
      json::object{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}});
}

std::vector<ToolDefinition> GetAvailableAiTools(std::string_view lang) {
  std::vector<ToolDefinition> out;
  for (const auto& spec : AiToolTable()) {
    // The name stays untranslated because the model sends it back and FindAiTool compares it
    // literally; only the descriptions follow the language.
    out.push_back({spec.name, utils::Translate2(spec.description_key, lang), ToolParametersSchema(spec, lang)});
  }
  return out;
}

// ---- formatting

// "<", ">" and "&" as \u003c, \u003e and \u0026, as the model's JSON carries them.
std::string ModelJson(const json::value& value) { return orm::json::Serialize(value, orm::json::Escaping::kHtml); }

namespace {

// Returns an empty text when the conversion fails, clearing what the converter may have written,
// so no half-finished Markdown reaches the model.
std::string Markdown(const std::string& json_text) {
  std::string md;
  if (utils::Error err = NewConverter().Convert(json_text, md)) {
    LogError("converter.Convert markdown failed:" + err.message());
    md.clear();
  }
  return md;
}

}  // namespace

// Puts a titled heading before the data. Only "markdown" converts it; every other format name
// appears in the heading but gets the fenced JSON.
std::string GetFormatedAiData(const json::value& value, std::string_view title, std::string_view format) {
  std::string text = ModelJson(value);
  std::string head = std::string(title) + " " + std::string(format) + "格式 : ";
  if (format != "markdown") return head + "```json \r\n  " + text + " \r\n ```";
  return head + "\r\n\r\n " + Markdown(text) + " \r\n\r\n ";
}

// The bare form of the same rendering, without heading or fence. As above, a failed Markdown
// conversion gives an empty text.
std::string GetFormatedToolCallResult(const json::value& value, std::string_view format) {
  std::string text = ModelJson(value);
  if (format != "markdown") return text;
  return Markdown(text);
}

}  // namespace morvane::service::ai
