/*
 * Turns rows of an import, whose fields are all text, into requests to create issues and hands
 * them over in one call. IssueImport first resolves the project and its organisation, then builds
 * lookup tables once, and CheckRow uses them to translate names, keys and ids for each row.
 * Checking gathers every failed check of a row into one message instead of stopping at the first.
 * Creation starts only when no row has a message, so a single bad row holds back the whole import.
 */
#include "service/issue/issue_import.hpp"

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "dao/issue.hpp"
#include "dao/member_dao.hpp"
#include "dao/org_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/project_dict_dao.hpp"
#include "orm/value.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/issue/issue_create.hpp"
#include "utils/convert.hpp"
#include "utils/translate.hpp"

namespace morvane::service {

namespace {

using Names = std::map<std::string, std::string, std::less<>>;   // name or key → key
using Ids = std::map<std::string, std::uint64_t, std::less<>>;   // name, id text or user name → id

// One dictionary by its names and by its keys; a later entry wins.
struct ByNameAndKey {
  // Both maps lead to the key, so a match by name or by key gives the same kind of result.
  Names by_name;
  Names by_key;
};

template <class List>
ByNameAndKey KeyLookup(const List& list) {
  ByNameAndKey out;
  // A dictionary without a list gives empty maps; any name or key looked up in them is then
  // reported as not found.
  if (!list) return out;
  for (const auto& item : *list) {
    out.by_name[item.Name] = item.Key;
    out.by_key[item.Key] = item.Key;
  }
  return out;
}

// One project list by its names and by its ids written in decimal.
struct ByNameAndId {
  Ids by_name;
  Ids by_id;
};

template <class Row>
ByNameAndId IdLookup(const std::vector<Row>& rows) {
  ByNameAndId out;
  for (const auto& row : rows) {
    // Of two rows with the same name the later one is found by name, but both stay reachable by
    // id.
    out.by_name[row.Name] = row.ID;
    out.by_id[std::to_string(row.ID)] = row.ID;
  }
  return out;
}

// Built once per import and only read afterwards, so checking a row's names and ids needs no
// further queries on these lists.
struct Lookups {
  Ids users;
  ByNameAndKey types, priorities, statuses, resolutions, complexities;
  ByNameAndId modules, versions, sprints, milestones, labels;
};

Error Failure(const std::string& text) { return Error::Text(text).Prefixed(text); }

// Row appears only in the body and cannot be deduced, so callers spell out both template
// arguments. On a failed read `out` keeps its former content.
template <class Dao, class Row>
orm::Error ReadProjectList(const Dao& dao, std::uint64_t project_id, ByNameAndId& out) {
  std::vector<Row> rows;
  if (orm::Error e = dao.GetsByProjectID(project_id, rows)) return e;
  out = IdLookup(rows);
  return {};
}

orm::Error BuildLookups(std::uint64_t project_id, Lookups& out) {
  {
    // The block lets go of the dictionary snapshot before the database reads begin. That is
    // possible because the lookups hold their own strings and ids, not references into it.
    const auto dict = GetDictSet();
    const auto& users = dict->Get<&response::Dict::Users>().list;
    if (users)
      for (const auto& u : *users) out.users[u.Username] = u.ID;
    out.types = KeyLookup(dict->Get<&response::Dict::IssueTypes>().list);
    out.priorities = KeyLookup(dict->Get<&response::Dict::IssuePriority>().list);
    out.statuses = KeyLookup(dict->Get<&response::Dict::IssueStatuses>().list);
    out.resolutions = KeyLookup(dict->Get<&response::Dict::IssueResolve>().list);
    out.complexities = KeyLookup(dict->Get<&response::Dict::IssueComplex>().list);
  }
  if (orm::Error e = ReadProjectList<dao::ProjectModuleDao, model::ProjectModule>(dao::GetProjectModuleDao(),
                                                                                   project_id, out.modules))
    return e;
  if (orm::Error e = ReadProjectList<dao::ProjectVersionDao, model::ProjectVersion>(dao::GetProjectVersionDao(),
                                                                                     project_id, out.versions))
    return e;
  if (orm::Error e = ReadProjectList<dao::ProjectSprintDao, model::ProjectSprint>(dao::GetProjectSprintDao(),
                                                                                   project_id, out.sprints))
    return e;
  if (orm::Error e = ReadProjectList<dao::ProjectMilestoneDao, model::ProjectMilestone>(
          dao::GetProjectMilestoneDao(), project_id, out.milestones))
    return e;
  return ReadProjectList<dao::ProjectLabelDao, model::ProjectLabel>(dao::GetProjectLabelDao(), project_id,
                                                                    out.labels);
}

// A decimal integer, or 0 when the whole text is not one.
template <class N>
N ReadNumber(const std::string& text) {
  N value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end must be checked too. "12"
  // gives 12, while "12h", " 12", "+5", an empty text and a number too large for N give 0; "-3" is
  // read only by a signed N.
  if (ec != std::errc() || end != text.data() + text.size()) return N{};
  return value;
}

// The checks of one row, each failed one adding its text to `err`.
class RowCheck {
 public:
  // Keeps references to both arguments, so the lookups and the message text must outlive the
  // check.
  RowCheck(const Lookups& l, std::string& err) : l_(l), err_(err) {}

  // A name and a key of one dictionary: the key's match stands over the name's.
  void NameOrKey(const std::string& name, const std::string& key, const ByNameAndKey& dict, const char* name_prefix,
                 const char* key_prefix, std::string& target) {
    // Both are looked up when both are given, so either can be reported. If the name leads to
    // "bug" and the key is "task", the second call overwrites the first and "task" stands.
    if (!name.empty()) Find(dict.by_name, name, name_prefix, target);
    if (!key.empty()) Find(dict.by_key, key, key_prefix, target);
  }
  // A name and an id of one project list: the id's match stands over the name's.
  void NameOrId(const std::string& name, const std::string& id, const ByNameAndId& list, const char* name_prefix,
                const char* id_prefix, std::uint64_t& target) {
    if (!name.empty()) Find(list.by_name, name, name_prefix, target);
    // Only the id is trimmed; the name must match exactly as written.
    const std::string trimmed = utils::TrimStr(id);
    if (!trimmed.empty()) Find(list.by_id, trimmed, id_prefix, target);
  }
  void User(const std::string& name, const char* prefix, std::uint64_t& target) {
    if (!name.empty()) Find(l_.users, name, prefix, target);
  }
  // Comma-separated names or ids: the matches in order; the unmatched parts
  // are reported after `prefix` unless it is null.
  std::vector<std::uint64_t> List(const std::string& text, const Ids& lookup, const char* prefix) {
    // With "a, ,b" where only "a" is known as 3, the result is {3}, the blank part is skipped, and
    // the prefix "Labels: " gives "Labels: ,b not found; ". Repeated names stay repeated.
    std::vector<std::uint64_t> ids;
    std::string missing;
    for (const std::string& part : utils::Split(text, ",")) {
      const std::string name = utils::TrimStr(part);
      if (name.empty()) continue;
      if (auto it = lookup.find(name); it != lookup.end()) {
        ids.push_back(it->second);
      } else {
        missing += "," + name;
      }
    }
    if (!missing.empty() && prefix) err_ += std::string(prefix) + missing + " not found; ";
    return ids;
  }
  void Fail(const std::string& text) { err_ += text; }

 private:
  // Leaves the target as it was when nothing matches, so an earlier match or the default survives;
  // the added message is what rejects the row.
  template <class Map, class T>
  void Find(const Map& map, const std::string& value, const char* prefix, T& target) {
    auto it = map.find(value);
    if (it == map.end()) {
      err_ += std::string(prefix) + value + " not found; ";
    } else {
      target = it->second;
    }
  }

  const Lookups& l_;
  std::string& err_;
};

// Whether a date-time text reads as the creation reads it ("YYYY-MM-DD
// HH:MM:SS"); an empty text is no date and passes.
bool DateReads(const std::string& text) {
  if (text.empty()) return true;
  // Fixes the shape before parsing: "2024-01-31 09:30:00" has 19 characters with a blank at index
  // 10, while the same text with a "T" there is refused.
  if (text.size() != 19 || text[10] != ' ') return false;
  auto t = orm::DateTime::Parse(text);
  // A parsed value must also be marked valid; having a result is not enough.
  return t && t->valid;
}

// Ids take the place of the names' result as a whole; the two lists are not merged. Names are
// still checked when ids are given, so their misses are reported too. With both texts empty the
// target stays without a value, which differs from an empty list.
void Lists(RowCheck& check, const std::string& names, const std::string& ids, const ByNameAndId& lookup,
           const char* name_prefix, const char* id_prefix, std::optional<std::vector<std::uint64_t>>& target) {
  if (!names.empty()) target = check.List(names, lookup.by_name, name_prefix);
  if (!ids.empty()) target = check.List(ids, lookup.by_id, id_prefix);
}

// Builds the request even when checks fail; the caller must drop it if `err` is not empty.
// `numbers` is shared by the rows of one import and collects the issue numbers met so far.
model::IssueAdd CheckRow(const model::IssueImport& row, std::uint64_t project_id, const Lookups& l,
                         std::set<std::string>& numbers, std::string& err) {
  model::IssueAdd r;
  r.Line = row.Line;
  r.ProjectId = project_id;
  RowCheck check(l, err);

  if (!row.NO.empty()) {
    model::Issue existing;
    // Counts as taken only when the read succeeded and gave a real id; a failed lookup lets the
    // number pass.
    if (!dao::GetIssueDao().GetByNo(row.NO, existing) && existing.ID != 0) check.Fail("No exist; ");
    // Two rows of one file with the same number are one issue written twice.
    if (!numbers.insert(row.NO).second) check.Fail("No repeated; ");
  }
  if (row.Summary.empty()) check.Fail("Summary is empty; ");
  r.Summary = row.Summary;
  r.Description = row.Description;

  check.NameOrKey(row.Type, row.TypeKey, l.types, "Type: ", "TypeKey: ", r.TypeKey);
  // Tests the resolved key, not the posted text, so a type that matched nothing gets this message
  // besides its "not found".
  if (r.TypeKey.empty()) check.Fail("Type requeried; ");
  check.NameOrKey(row.Priority, row.PriorityKey, l.priorities, "Priority: ", "PriorityKey: ", r.PriorityKey);
  check.NameOrKey(row.Status, row.StatusKey, l.statuses, "StrictStatusRows: ", "StatusKey: ", r.StatusKey);
  check.NameOrKey(row.Resolve, row.ResolveKey, l.resolutions, "Resolve: ", "ResolveKey: ", r.ResolveKey);
  check.NameOrKey(row.Complex, row.ComplexKey, l.complexities, "Complex: ", "ComplexKey: ", r.ComplexKey);

  // Weight, like the duration below, is not reported when it is unreadable: it becomes 0 and the
  // row still passes.
  r.Weight = ReadNumber<std::int64_t>(row.Weight);
  check.User(row.AssigneeUser, "AssigneeUser: ", r.AssigneeId);
  check.User(utils::TrimStr(row.Reporter), "Reporter: ", r.ReporterId);
  // Assistants are matched by user name only; an empty cell leaves the list without a value.
  if (!row.Assistants.empty()) r.AssistantsIdArr = check.List(row.Assistants, l.users, "Assistants: ");

  check.NameOrId(row.Sprint, row.SprintId, l.sprints, "Sprint: ", "SprintId: ", r.SprintID);
  check.NameOrId(row.Module, row.ModuleId, l.modules, "Module: ", "ModuleID: ", r.ModuleID);
  check.NameOrId(row.Milestone, row.MilestoneId, l.milestones, "Milestone: ", "MilestoneId: ", r.MilestoneID);

  // The null prefixes keep List silent: fix versions that match nothing are left out and the row
  // still passes, whereas unknown effect versions and labels reject it.
  Lists(check, row.FixVersion, row.FixVersionIds, l.versions, nullptr, nullptr, r.FixVersionIdArr);
  Lists(check, row.EffectVersion, row.EffectVersionIds, l.versions, "EffectVersion: ", "EffectVersionIds: ",
        r.EffectVersionIdArr);
  Lists(check, row.Labels, row.LabelsIds, l.labels, "Labels: ", "LabelsIds: ", r.LabelIdArr);

  // Pairs the name used in messages with a pointer to the row's text, so nothing is copied for the
  // check.
  const std::pair<const char*, const std::string*> dates[] = {{"StartDateTime", &row.StartDate},
                                                             {"DueDateTime", &row.DueDate},
                                                             {"PlanStartDateTime", &row.PlanStartDate},
                                                             {"PlanDueDateTime", &row.PlanDueDate}};
  for (const auto& [name, text] : dates) {
    if (!DateReads(*text)) check.Fail(std::string(name) + ": " + *text + " is not a date; ");
  }
  // The checked texts are passed on unparsed; an empty one stays empty.
  r.StartDateTime = row.StartDate;
  r.DueDateTime = row.DueDate;
  r.PlanStartDateTime = row.PlanStartDate;
  r.PlanDueDateTime = row.PlanDueDate;
  r.Environment = row.Environment;
  r.Duration = ReadNumber<std::uint64_t>(row.Duration);
  return r;
}

}  // namespace

Error IssueImport(std::uint64_t user_id, const std::string& lang, std::uint64_t project_id,
                  const std::vector<model::IssueImport>& rows, ImportResult& out) {
  out = ImportResult{};
  model::Project project;
  dao::GetProjectMainDao().Get(project_id, project);
  // The read's error is not looked at: an id still 0 covers both a missing project and a failed
  // read.
  if (project.ID == 0) return Failure("Project'id :" + std::to_string(project_id) + " not found");
  model::Org org;
  orm::Error org_error = dao::GetMainOrgDao().Get(static_cast<std::uint64_t>(project.OrgID), org);
  if (org.ID == 0 || org_error.IsNotFound())
    return Failure(utils::Translate2("Org.IDNotFound", lang) + ":" + std::to_string(project.OrgID));

  // Must be filled before the loop, since every row is checked against it. A failed read ends the
  // import here rather than reporting each name as unknown.
  Lookups lookups;
  if (orm::Error e = BuildLookups(project.ID, lookups)) return e;

  std::vector<model::IssueAdd> requests;
  std::set<std::string> numbers;
  for (const auto& row : rows) {
    // Fresh for each row; whether it is still empty after the check decides if the row becomes a
    // request or an error line.
    std::string err;
    model::IssueAdd request = CheckRow(row, project.ID, lookups, numbers, err);
    if (!err.empty()) {
      response::ImportError line;
      line.Line = row.Line;
      line.Msg = std::move(err);
      out.errors.push_back(std::move(line));
    } else {
      requests.push_back(std::move(request));
    }
  }
  // Placed after the loop so that the caller gets the messages of all bad rows at once, before
  // anything is created.
  if (!out.errors.empty()) return Failure("import data error");
  if (requests.empty()) return {};

  std::size_t failed = 0;
  if (Error e = IssueAddAllByImport(user_id, org.ID, lang, requests, out.created, &failed)) {
    response::ImportError line;
    line.Line = failed < requests.size() ? requests[failed].Line : 0;
    // Prefers the error's own text and falls back to its general message when there is none.
    line.Msg = e.text().empty() ? e.message() : e.text();
    out.errors.push_back(std::move(line));
    // After a failure the result carries only the error line, whatever the creation had put into
    // the list.
    out.created.clear();
    return Failure("import server error");
  }
  return {};
}

// Takes the user and language from the caller and leaves the rest to IssueImport.
Error Import(const Caller& caller, std::uint64_t project_id, const std::vector<model::IssueImport>& rows,
             ImportResult& out) {
  return IssueImport(caller.user_id, caller.language, project_id, rows, out);
}

}  // namespace morvane::service
