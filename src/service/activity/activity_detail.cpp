/*
 * Compares two states of a record field by field and builds the list of changes for an activity
 * row. The Check functions feed a Changes object, and the order of their calls is the order of the
 * resulting list. Ids and keys are turned into named entries at the time of the comparison,
 * through the activity dictionary or the daos, so the list keeps the names of that moment.
 * EncodeActivityDetails then writes the list as JSON text, the form that FormatActivity decodes.
 */
#include "service/activity/activity_detail.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <string_view>

#include "dao/issue.hpp"
#include "dao/member_dao.hpp"
#include "dao/project_dict_dao.hpp"
#include "orm/json.hpp"
#include "service/activity/activity_dict.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"
#include "utils/record.hpp"

namespace morvane::service {
namespace {

using Entry = response::ActivityDetailBeforeAfter;
using Side = std::vector<Entry>;

Entry Named(std::uint64_t id, std::string text, std::string color = "", std::string bg_color = "") {
  Entry e;
  e.ID = id;
  e.Text = std::move(text);
  e.Color = std::move(color);
  e.BgColor = std::move(bg_color);
  return e;
}

// A plain value is one entry with ID 0 and no colors. An empty text still gives one entry, unlike
// a failed lookup, which gives an empty side.
Side Plain(std::string text) { return {Named(0, std::move(text))}; }

template <class N>
Side Number(N value) {
  return Plain(std::to_string(value));
}

// The change list under construction, in the order of the calls.
class Changes {
 public:
  // Adds without comparing, so the caller decides what counts as a change; Text, Num and Ref make
  // that test themselves.
  void Add(std::string_view field, Side before, Side after) {
    response::ActivityDetail d;
    d.Field = std::string(field);
    d.Before = std::move(before);
    d.After = std::move(after);
    list_.push_back(std::move(d));
  }
  void Text(std::string_view field, const std::string& before, const std::string& after) {
    if (before != after) Add(field, Plain(before), Plain(after));
  }
  template <class N>
  void Num(std::string_view field, N before, N after) {
    if (before != after) Add(field, Number(before), Number(after));
  }
  // An id or key naming another record: sides from `side`.
  template <class V, class Fn>
  void Ref(std::string_view field, const V& before, const V& after, Fn&& side) {
    // The sides are looked up only when the values differ, so an unchanged reference costs no
    // lookup. A changed one is recorded even if neither side can be found; both are then empty.
    if (before != after) Add(field, side(before), side(after));
  }
  // Moves the list out, so it is called once, as the last step of a check.
  ActivityDetails Take() { return std::move(list_); }

 private:
  ActivityDetails list_;
};

// ---- sides of looked-up records

Side UserSide(std::int64_t id) {
  response::UserFormatted u;
  // The sign is tested before the cast, since -1 would become a huge unsigned id. An id of 0 or
  // below, like an unknown user, gives an empty side.
  if (id <= 0 || !GetActivityDict()->User(static_cast<std::uint64_t>(id), u)) return {};
  return {Named(u.ID, u.Username)};
}
Side UserSideU(std::uint64_t id) {
  response::UserFormatted u;
  if (!GetActivityDict()->User(id, u)) return {};
  return {Named(u.ID, u.Username)};
}
Side ProjectSide(std::uint64_t id) {
  response::ProjectMainBasicResponse p;
  if (!GetActivityDict()->Project(id, p)) return {};
  return {Named(p.ID, p.Name)};
}
Side OrgSide(std::uint64_t id) {
  response::MainOrgResponse o;
  if (!GetActivityDict()->Org(id, o)) return {};
  return {Named(o.ID, o.Name)};
}

// `lookup` is a member function of the dictionary that fills a record of type T by its key and
// returns whether it was found; T needs ID, Name and Color.
template <class T, class Lookup>
Side DictSide(const std::string& key, Lookup lookup) {
  T r;
  if (!((*GetActivityDict()).*lookup)(key, r)) return {};
  return {Named(r.ID, r.Name, r.Color)};
}

// Kept apart from DictSide because a status also carries a background color.
Side StatusSide(const std::string& key) {
  model::DictIssueStatus s;
  if (!GetActivityDict()->IssueStatus(key, s)) return {};
  return {Named(s.ID, s.Name, s.Color, s.BgColor)};
}

Side ModuleSide(std::int64_t id) {
  model::ProjectModule m;
  // A failed read and a record left with ID 0 both count as not found.
  if (id <= 0 || dao::GetProjectModuleDao().Get(static_cast<std::uint64_t>(id), m) || m.ID == 0) return {};
  return {Named(m.ID, m.Name)};
}

// One call fetches all labels. The entries follow the order of the rows returned, not that of the
// ids, and a failed read gives an empty side.
Side LabelsSide(const std::vector<std::uint64_t>& ids) {
  std::vector<model::ProjectLabel> labels;
  if (dao::GetProjectLabelDao().GetsByIDArr(ids, labels)) return {};
  Side side;
  for (const auto& l : labels) side.push_back(Named(l.ID, l.Name, l.Color));
  return side;
}

Side VersionsSide(const std::vector<std::uint64_t>& ids) {
  std::vector<model::ProjectVersion> versions;
  // An empty id list is answered without a query.
  if (ids.empty() || dao::GetProjectVersionDao().GetsByIdArr(ids, versions)) return {};
  Side side;
  for (const auto& v : versions) side.push_back(Named(v.ID, v.Name));
  return side;
}

// Looked up one by one, so the entries keep the order of the ids; an unknown user is left out.
Side UsersSide(const std::vector<std::uint64_t>& ids) {
  Side side;
  for (std::uint64_t id : ids) {
    Side one = UserSideU(id);
    side.insert(side.end(), one.begin(), one.end());
  }
  return side;
}

// The issue is shown by its summary; id 0, a failed read and a record without an id give an empty
// side.
Side MasterSide(std::uint64_t id) {
  model::Issue issue;
  if (id == 0 || dao::GetIssueDao().Get(id, issue) || issue.ID == 0) return {};
  return {Named(issue.ID, issue.Summary)};
}

// ---- date-times of issues (held in universal time)

std::string DateTimeText(const orm::DateTime& t) { return t.valid ? utils::TimeToDateTime(t.unix) : ""; }
std::string DateText(const orm::DateTime& t) {
  // Cuts the date-time text to its first ten characters, the length of "0001-01-01", which stands
  // in for an unset time.
  std::string text = DateTimeText(t);
  return text.empty() ? "0001-01-01" : text.substr(0, 10);
}

// Id lists of issues: two empty lists are equal whether or not they were set;
// otherwise the same ids in the same order.
bool SameIds(const model::JsonUintArr& a, const model::JsonUintArr& b) { return a.items() == b.items(); }

template <class T>
std::string JsonText(const T& value) {
  // An encoding error reads as an empty list, so the comparison goes on instead of throwing out of
  // the check.
  try {
    return orm::json::Encode(value);
  } catch (const std::exception&) {
    return "[]";
  }
}

}  // namespace

ActivityDetails CheckIssueFields(const model::Issue& before, const model::Issue& after) {
  using C = model::Issue::Col;
  using D = ActivityDict;
  Changes c;
  c.Text(C::NO, before.NO, after.NO);
  c.Text(C::Summary, before.Summary, after.Summary);
  // The id is signed here, so the lambda tests for a positive value before the cast, as UserSide
  // does.
  c.Ref(C::ProjectId, before.ProjectId, after.ProjectId,
        [](std::int64_t id) { return id > 0 ? ProjectSide(static_cast<std::uint64_t>(id)) : Side{}; });
  c.Ref(C::OrgId, before.OrgId, after.OrgId,
        [](std::int64_t id) { return id > 0 ? OrgSide(static_cast<std::uint64_t>(id)) : Side{}; });
  c.Ref(C::TypeKey, before.TypeKey, after.TypeKey,
        [](const std::string& k) { return DictSide<model::DictIssueType>(k, &D::IssueType); });
  c.Ref(C::ModuleID, before.ModuleID, after.ModuleID, ModuleSide);
  c.Ref(C::PriorityKey, before.PriorityKey, after.PriorityKey,
        [](const std::string& k) { return DictSide<model::DictIssuePriority>(k, &D::IssuePriority); });
  // A changed order is a change: 3,5 against 5,3 is recorded with both lists.
  if (!SameIds(before.LabelIdArr, after.LabelIdArr))
    c.Add(C::LabelIdArr, LabelsSide(before.LabelIdArr.items()), LabelsSide(after.LabelIdArr.items()));
  c.Ref(C::StatusKey, before.StatusKey, after.StatusKey, StatusSide);
  c.Ref(C::AssigneeId, before.AssigneeId, after.AssigneeId, UserSide);
  c.Ref(C::ReporterId, before.ReporterId, after.ReporterId, UserSide);
  if (!SameIds(before.AssistantsIdArr, after.AssistantsIdArr))
    c.Add(C::AssistantsIdArr, UsersSide(before.AssistantsIdArr.items()), UsersSide(after.AssistantsIdArr.items()));
  // Compared as values and written as text only for the entry; an unset time shows as an empty
  // text.
  if (before.StartDateTime != after.StartDateTime)
    c.Add(C::StartDateTime, Plain(DateTimeText(before.StartDateTime)), Plain(DateTimeText(after.StartDateTime)));
  c.Text(C::ResolveDate, before.ResolveDate, after.ResolveDate);
  // Compared as a full date-time but shown as a date.
  if (before.DueDateTime != after.DueDateTime)
    c.Add(C::DueDateTime, Plain(DateText(before.DueDateTime)), Plain(DateText(after.DueDateTime)));
  c.Text(C::Description, before.Description, after.Description);
  c.Ref(C::ResolveKey, before.ResolveKey, after.ResolveKey,
        [](const std::string& k) { return DictSide<model::DictIssueResolve>(k, &D::IssueResolve); });
  if (!SameIds(before.FixVersionIdArr, after.FixVersionIdArr))
    c.Add(C::FixVersionIdArr, VersionsSide(before.FixVersionIdArr.items()), VersionsSide(after.FixVersionIdArr.items()));
  if (!SameIds(before.EffectVersionIdArr, after.EffectVersionIdArr))
    c.Add(C::EffectVersionIdArr, VersionsSide(before.EffectVersionIdArr.items()),
          VersionsSide(after.EffectVersionIdArr.items()));
  c.Ref(C::ComplexKey, before.ComplexKey, after.ComplexKey,
        [](const std::string& k) { return DictSide<model::DictIssueComplex>(k, &D::IssueComplex); });
  c.Num(C::Duration, before.Duration, after.Duration);
  c.Ref(C::MasterID, before.MasterID, after.MasterID, MasterSide);
  return c.Take();
}

ActivityDetails CheckProjectFields(const ExtraValues& pre_extra, const ExtraValues& curr_extra,
                                   const model::Project& before, const model::Project& after) {
  using C = model::Project::Col;
  Changes c;
  c.Text(C::Name, before.Name, after.Name);
  c.Text(C::URL, before.URL, after.URL);
  c.Ref(C::LeaderID, before.LeaderID, after.LeaderID, UserSideU);
  c.Text(C::Description, before.Description, after.Description);
  c.Text(C::Key, before.Key, after.Key);
  c.Text(C::Avatar, before.Avatar, after.Avatar);
  c.Ref(C::OrgID, before.OrgID, after.OrgID,
        [](std::int64_t id) { return id > 0 ? OrgSide(static_cast<std::uint64_t>(id)) : Side{}; });
  {
    const std::string key(model::ProjectExtra::Col::Detail);
    auto pre = pre_extra.find(key);
    auto curr = curr_extra.find(key);
    const bool has_pre = pre != pre_extra.end();
    const bool has_curr = curr != curr_extra.end();
    // A key present on one side only is a change. The values are read only when both iterators are
    // valid, which the order of the tests ensures.
    bool changed = has_pre != has_curr || (has_pre && has_curr && pre->second != curr->second);
    if (changed) {
      // An absent value arrives as a null pointer, so `has` is tested first. Absent and empty text
      // both give an empty side: from absent to "abc" the entry has nothing before and one entry
      // after.
      auto side = [](bool has, const boost::json::value* v) -> Side {
        if (!has) return {};
        if (v->is_string() && v->get_string().empty()) return {};
        return Plain(utils::Interface2Str(*v));
      };
      c.Add(key, side(has_pre, has_pre ? &pre->second : nullptr), side(has_curr, has_curr ? &curr->second : nullptr));
    }
  }
  c.Ref(C::DefaultAssigneeID, before.DefaultAssigneeID, after.DefaultAssigneeID, UserSideU);
  // The number is recorded as text, such as "1", which GetBeforeAfterText later replaces with the
  // label for this column.
  c.Num(C::Archived, before.Archived, after.Archived);
  return c.Take();
}

ActivityDetails CheckProjectRuleFields(const model::ProjectRule& before, const model::ProjectRule& after) {
  using C = model::ProjectRule::Col;
  Changes c;
  c.Ref(C::ProjectID, before.ProjectID, after.ProjectID, ProjectSide);
  c.Text(C::Name, before.Name, after.Name);
  c.Text(C::Description, before.Description, after.Description);
  c.Num(C::IsSystem, before.IsSystem, after.IsSystem);
  return c.Take();
}

ActivityDetails CheckProjectRoleFields(const model::ProjectRole& before, const model::ProjectRole& after) {
  // The label's column names, which hold the same texts.
  using C = model::ProjectLabel::Col;
  Changes c;
  c.Text(C::Name, before.Name, after.Name);
  c.Text(C::Description, before.Description, after.Description);
  return c.Take();
}

std::pair<ActivityDetails, utils::Error> CheckProjectMemberRole(const std::vector<model::ProjectRole>& before,
                                                                const std::vector<model::ProjectRole>& after) {
  // With no role on either side there is nothing to report, so the caller gets an error instead of
  // an empty list.
  if (before.empty() && after.empty()) return {{}, utils::Error(kErrBothRolesEmpty)};
  auto side = [](const std::vector<model::ProjectRole>& roles) {
    Side s;
    for (const auto& r : roles) s.push_back(Named(r.ID, r.Name));
    return s;
  };
  Changes c;
  // Added without a comparison, so equal role lists also give an entry. A member's first role
  // shows as an empty before and one entry after.
  c.Add(model::ProjectUserRole::Col::RoleID, side(before), side(after));
  return {c.Take(), {}};
}

// CheckIssueFields compares label lists through SameIds and takes a list never set as equal to an
// empty one; the JSON comparison here tells them apart.
ActivityDetails CheckCategoryLabelFields(const model::ProjectCategoryLabel& before,
                                         const model::ProjectCategoryLabel& after) {
  using C = model::ProjectCategoryLabel::Col;
  Changes c;
  c.Text(C::Name, before.Name, after.Name);
  c.Text(C::Description, before.Description, after.Description);
  // Compared as JSON: a list never set ("null") differs from an empty one.
  if (JsonText(before.LabelIdArr) != JsonText(after.LabelIdArr))
    c.Add(C::LabelIdArr, LabelsSide(before.LabelIdArr.items()), LabelsSide(after.LabelIdArr.items()));
  c.Num(C::OrderWeight, before.OrderWeight, after.OrderWeight);
  return c.Take();
}

ActivityDetails CheckLabelFields(const model::ProjectLabel& before, const model::ProjectLabel& after) {
  using C = model::ProjectLabel::Col;
  Changes c;
  c.Text(C::Name, before.Name, after.Name);
  c.Text(C::Description, before.Description, after.Description);
  c.Text(C::Color, before.Color, after.Color);
  // A move in the order alone is recorded too, say from 10 to 20 as the texts "10" and "20".
  c.Num(C::OrderWeight, before.OrderWeight, after.OrderWeight);
  return c.Take();
}

ActivityDetails CheckVersionFields(const model::ProjectVersion& before, const model::ProjectVersion& after) {
  using C = model::ProjectVersion::Col;
  Changes c;
  c.Text(C::Name, before.Name, after.Name);
  c.Text(C::Description, before.Description, after.Description);
  c.Num(C::OrderWeight, before.OrderWeight, after.OrderWeight);
  return c.Take();
}

ActivityDetails CheckModuleFields(const model::ProjectModule& before, const model::ProjectModule& after) {
  using C = model::ProjectModule::Col;
  Changes c;
  c.Text(C::Name, before.Name, after.Name);
  c.Text(C::Description, before.Description, after.Description);
  c.Num(C::OrderWeight, before.OrderWeight, after.OrderWeight);
  return c.Take();
}

ActivityDetails CheckSprintFields(const model::ProjectSprint& before, const model::ProjectSprint& after) {
  using C = model::ProjectSprint::Col;
  Changes c;
  c.Text(C::Name, before.Name, after.Name);
  // Recorded as a number; GetBeforeAfterText turns "2" into the translated "StatusCompleted" when
  // the stream is shown.
  c.Num(C::Status, before.Status, after.Status);
  c.Num(C::IsRunning, before.IsRunning, after.IsRunning);
  // Sprint dates are held as text, unlike those of an issue, so two spellings of one moment count
  // as a change.
  c.Text(C::StartDateTime, before.StartDateTime, after.StartDateTime);
  c.Text(C::EndDateTime, before.EndDateTime, after.EndDateTime);
  c.Text(C::Target, before.Target, after.Target);
  c.Text(C::Inspect, before.Inspect, after.Inspect);
  c.Text(C::Review, before.Review, after.Review);
  c.Text(C::Description, before.Description, after.Description);
  c.Num(C::OrderWeight, before.OrderWeight, after.OrderWeight);
  return c.Take();
}

ActivityDetails CheckFilterFields(const model::IssueFilter& before, const model::IssueFilter& after) {
  using C = model::IssueFilter::Col;
  Changes c;
  c.Ref(C::ProjectID, before.ProjectID, after.ProjectID, ProjectSide);
  c.Text(C::Name, before.Name, after.Name);
  c.Text(C::Description, before.Description, after.Description);
  c.Text(C::ShareObj, before.ShareObj, after.ShareObj);
  c.Text(C::ShareScope, before.ShareScope, after.ShareScope);
  // The condition list as JSON text, compared and shown as such.
  const std::string pre = JsonText(before.Conditions);
  const std::string curr = JsonText(after.Conditions);
  c.Text(C::Conditions, pre, curr);
  return c.Take();
}

// Encodes without the catch that JsonText has, so an encoding error reaches the caller.
std::string EncodeActivityDetails(const ActivityDetails& details) { return orm::json::Encode(details); }

}  // namespace morvane::service
