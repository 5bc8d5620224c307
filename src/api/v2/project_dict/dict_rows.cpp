// The small dictionaries of a project (labels, label categories, modules,
// milestones, versions): one set of handlers for every kind, with each kind's
// differences in its traits. Rows named by id, and the labels a category
// names, are loaded through the kit, so they are rows of the request's
// project; a row of another project answers as a missing one.

#include "api/v2/project_dict/dict_rows.hpp"

#include <boost/json/array.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "event/events.hpp"
#include "records/request/project.hpp"
#include "service/project/project_dict_rows.hpp"

namespace morvane::api {
namespace dict_rows {

using model::ProjectCategoryLabel;
using model::ProjectLabel;
using model::ProjectMilestone;
using model::ProjectModule;
using model::ProjectVersion;

// What sets the kinds apart.
template <class Row> struct Kind;

// The primary template is only declared, so a kind without a specialization, or one lacking a
// member its handlers use, fails to compile. Add binds AddBody, Update reads ChangeBody, and the
// three event types are the tags passed to Publish.
template <> struct Kind<ProjectLabel> {
  using AddBody = model::ProjectLabelAdd;
  using ChangeBody = model::ProjectLabelUpdate;
  using Added = event::LabelAdd;
  using Updated = event::LabelUpdate;
  using Deleted = event::LabelDelete;
  static constexpr bool kCheckedId = true;  // row ids as CheckID reads them
  // The first two flags decide whether List and One call FillText; kCreator makes Add record the
  // requesting user in CreateBy.
  static constexpr bool kListText = true, kOneText = true, kCreator = true;
  // Copies only what the body may set. ProjectID and, where kCreator holds, CreateBy are filled in
  // by Add afterwards.
  static ProjectLabel Of(const AddBody& b) {
    ProjectLabel r;
    r.Name = b.Name, r.Color = b.Color, r.Description = b.Description;
    return r;
  }
  static event::LabelPayload AddedPayload(const ProjectLabel& r) { return {.Label = r}; }
  static event::LabelDeletePayload DeletedPayload(const ProjectLabel& r) { return {.Label = r}; }
  // RequestData is left empty here; Update adds the changed keys before it publishes.
  static event::LabelUpdatePayload UpdatedPayload(const ProjectLabel& r) { return {.UpdatePreLabel = r}; }
};

template <> struct Kind<ProjectCategoryLabel> {
  using AddBody = model::ProjectCategoryLabelAdd;
  using ChangeBody = model::ProjectCategoryLabelUpdate;
  using Added = event::CategoryLabelAdd;
  using Updated = event::CategoryLabelUpdate;
  using Deleted = event::CategoryLabelDelete;
  static constexpr bool kCheckedId = false;
  // With all three off, the handlers set neither a time text nor a creator on a category.
  static constexpr bool kListText = false, kOneText = false, kCreator = false;
  static ProjectCategoryLabel Of(const AddBody& b) {
    ProjectCategoryLabel r;
    r.Name = b.Name, r.Color = b.Color, r.Description = b.Description;
    // An absent list leaves the field at its default, while a posted empty list is still converted
    // and set. Add has already loaded the listed labels when this runs.
    if (b.LabelIdArr) r.LabelIdArr = model::JsonUintArr(*b.LabelIdArr);
    return r;
  }
  static event::CategoryLabelPayload AddedPayload(const ProjectCategoryLabel& r) { return {.CategoryLabel = r}; }
  static event::CategoryLabelDeletePayload DeletedPayload(const ProjectCategoryLabel& r) { return {.CategoryLabel = r}; }
  static event::CategoryLabelUpdatePayload UpdatedPayload(const ProjectCategoryLabel& r) {
    return {.UpdatePreCategoryLabel = r};
  }
};

template <> struct Kind<ProjectModule> {
  using AddBody = model::ProjectModuleAdd;
  using ChangeBody = model::ProjectModuleUpdate;
  using Added = event::ModuleAdd;
  using Updated = event::ModuleUpdate;
  using Deleted = event::ModuleDelete;
  static constexpr bool kCheckedId = false;
  static constexpr bool kListText = true, kOneText = true, kCreator = false;
  static ProjectModule Of(const AddBody& b) {
    ProjectModule r;
    r.Name = b.Name, r.Description = b.Description;
    return r;
  }
  static event::ModulePayload AddedPayload(const ProjectModule& r) { return {.Module = r}; }
  static event::ModuleDeletePayload DeletedPayload(const ProjectModule& r) { return {.Module = r}; }
  static event::ModuleUpdatePayload UpdatedPayload(const ProjectModule& r) { return {.UpdatePreModule = r}; }
};

template <> struct Kind<ProjectMilestone> {
  using AddBody = model::ProjectMilestoneAdd;
  using ChangeBody = model::ProjectMilestoneUpdate;
  using Added = event::MilestoneAdd;
  using Updated = event::MilestoneUpdate;
  using Deleted = event::MilestoneDelete;
  static constexpr bool kCheckedId = false;
  static constexpr bool kListText = true, kOneText = true, kCreator = false;
  static ProjectMilestone Of(const AddBody& b) {
    ProjectMilestone r;
    r.Name = b.Name, r.Description = b.Description, r.StartDateTime = b.StartDateTime, r.EndDateTime = b.EndDateTime;
    // The cast follows the row's own declaration, so the body and the row may hold the status in
    // different types.
    r.Status = static_cast<decltype(r.Status)>(b.Status);
    return r;
  }
  static event::MilestonePayload AddedPayload(const ProjectMilestone& r) { return {.Milestone = r}; }
  static event::MilestoneDeletePayload DeletedPayload(const ProjectMilestone& r) { return {.Milestone = r}; }
  static event::MilestoneUpdatePayload UpdatedPayload(const ProjectMilestone& r) { return {.UpdatePreMilestone = r}; }
};

template <> struct Kind<ProjectVersion> {
  using AddBody = model::ProjectVersionAdd;
  using ChangeBody = model::ProjectVersionUpdate;
  using Added = event::VersionAdd;
  using Updated = event::VersionUpdate;
  using Deleted = event::VersionDelete;
  static constexpr bool kCheckedId = false;
  // The time text is filled in the list but not for a single version. Both reads add the
  // attachments instead, in separate steps of List and One.
  static constexpr bool kListText = true, kOneText = false, kCreator = true;
  static ProjectVersion Of(const AddBody& b) {
    ProjectVersion r;
    r.Name = b.Name, r.Description = b.Description;
    // Same rule as a category's labels: no posted list, no assignment.
    if (b.AttachmentIdArr) r.AttachmentIdArr = model::JsonUintArr(*b.AttachmentIdArr);
    return r;
  }
  static event::VersionPayload AddedPayload(const ProjectVersion& r) { return {.Version = r}; }
  static event::VersionDeletePayload DeletedPayload(const ProjectVersion& r) { return {.Version = r}; }
  static event::VersionUpdatePayload UpdatedPayload(const ProjectVersion& r) { return {.UpdatePreVersion = r}; }
};

// These two flags are meant for `if constexpr`: code naming a field that just one kind has, such
// as LabelIdArr, is then dropped for the others instead of failing to compile.
template <class Row> constexpr bool kIsCategory = std::is_same_v<Row, ProjectCategoryLabel>;
template <class Row> constexpr bool kIsVersion = std::is_same_v<Row, ProjectVersion>;

// The key of the ids a row names (a category's labels, a version's
// attachments), and the record they name; none for the other kinds.
template <class Row> struct Links { using Record = void; static constexpr const char* kKey = nullptr; };
template <> struct Links<ProjectCategoryLabel> {
  using Record = ProjectLabel;
  // Update uses this key to find the list among the changes, to write the checked list back and to
  // put it in the answer, so it must match the key that the change body produces.
  static constexpr const char* kKey = "label_id_arr";
};
template <> struct Links<ProjectVersion> {
  using Record = model::MainFileAttachment;
  static constexpr const char* kKey = "attachment_id_arr";
};
// Settled at compile time by whether a key is set: true for categories and versions, false for
// labels, modules and milestones.
template <class Row> constexpr bool kHasLinks = Links<Row>::kKey != nullptr;

// The row id of the path: labels read it as CheckID does ("ParamError" for
// no id); the other kinds read 0 or no number as an id of no row, which only
// their read and change refuse with "ParamError".
template <class Row>
Result<Row> RowOfPath(web::Context& c, const Answer& missing, bool zero_is_param_error = true) {
  // Labels leave here, so zero_is_param_error has no effect on them.
  if constexpr (Kind<Row>::kCheckedId) return Load<Row>(c, PathId(c), missing);
  const std::uint64_t id = ParseId(c.Param("id"));
  // A path id of "0" stops here for One and Update. Delete passes false, so the 0 goes on to Load
  // and is answered with `missing`.
  if (id == 0 && zero_is_param_error) return ParamError();
  return Load<Row>(c, id, missing);
}

template <class Row>
void FillText(Row& row) {
  // The requires test turns this into a no-op for a row type without CreatedAtText, so the
  // handlers may call it for a kind without checking its fields.
  if constexpr (requires { row.CreatedAtText; }) row.CreatedAtText = service::DictTimeText(row.CreatedAt);
}

// The records a row names (a category's labels, a version's attachments):
// records of the request's project, each once; null names none.
template <class Row>
Result<std::vector<std::uint64_t>> LinkedIds(web::Context& c, const boost::json::value& list) {
  // Null is handled before IdList, which makes a posted null and a posted [] end up as the same
  // empty list in Update.
  if (list.is_null()) return std::vector<std::uint64_t>{};
  auto ids = IdList(list);
  if (!ids) return ids.answer();
  // Only the outcome of the load matters: one id that fails refuses the whole list, and otherwise
  // the ids, not the records, are returned.
  auto records = LoadAll<typename Links<Row>::Record>(c, *ids);
  if (!records) return records.answer();
  return std::move(*ids);
}

template <class Row>
Answer List(web::Context& c) {
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  std::vector<Row> rows;
  if (utils::Error err = service::ListProjectDictRows(project->ID, rows)) {
    // Versions show the cause of a failed read in the message; the other kinds keep it hidden.
    return Failed(err, kIsVersion<Row> ? Cause::kInMessage : Cause::kHidden);
  }
  if constexpr (kIsVersion<Row>) service::FillVersionAttachments(project->ID, rows);
  if constexpr (Kind<Row>::kListText)
    for (Row& r : rows) FillText(r);
  return OkWith(std::move(rows));
}

template <class Row>
Answer One(web::Context& c) {
  // A row that cannot be found is answered as "ServerError" here, unlike in Delete, which answers
  // it as not found.
  auto row = RowOfPath<Row>(c, Refusal("ServerError"));
  if (!row) return row.answer();
  if constexpr (Kind<Row>::kOneText) FillText(*row);
  if constexpr (kIsVersion<Row>) service::FillVersionAttachments(*row);
  return OkWith(std::move(*row));
}

template <class Row>
Answer NameExist(web::Context& c) {
  auto project = RequestProject(c);
  if (!project) return project.answer();
  const std::string name(c.Param("name"));
  if (name.empty()) return ParamError();
  return OkWithValue(service::ProjectDictNameUsed<Row>(*project, name));
}

template <class Row>
Answer Add(web::Context& c) {
  auto in = Bind<typename Kind<Row>::AddBody>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  // The body carries a project id of its own, which must equal the request's. A body naming
  // project 12 in a request for project 10 is refused before any name or link is looked up.
  if (in->ProjectID != project->ID) return Refusal("AuthInvalid");
  if constexpr (kIsCategory<Row> || kIsVersion<Row>) {
    // The lambda is called on the spot to pick the one list this body has. Its `const auto&`
    // return type refers to the field inside `in`, so nothing is copied and `listed` stays valid
    // as long as `in` does.
    const auto& listed = [&]() -> const auto& {
      if constexpr (kIsCategory<Row>) return in->LabelIdArr;
      else return in->AttachmentIdArr;
    }();
    // An absent list needs no check. A listed id that cannot be loaded ends the request here,
    // before anything is stored.
    if (listed) {
      auto linked = LinkedIds<Row>(c, orm::json::Put(*listed));
      if (!linked) return linked.answer();
    }
  }
  if (service::ProjectDictNameUsed<Row>(project->ID, in->Name)) return Refusal("NameExist");
  Row row = Kind<Row>::Of(*in);
  // The owner comes from the loaded project, since Kind::Of does not set it.
  row.ProjectID = project->ID;
  if constexpr (Kind<Row>::kCreator) row.CreateBy = UserId(c);
  if (utils::Error err = service::AddProjectDictRow(row)) return err;
  // Published only once the row is stored, so a failed add sends no event. The payload is built
  // after the call and carries whatever the service wrote into `row`.
  Publish(c, typename Kind<Row>::Added{}, Kind<Row>::AddedPayload(row));
  return OkWith(std::move(row));
}

template <class Row>
Answer Update(web::Context& c) {
  // The row is loaded before the changes are read because the name check needs its ProjectID and
  // ID.
  auto row = RowOfPath<Row>(c, ServerErrorWithMsg(orm::Error::NotFound().message()));
  if (!row) return row.answer();
  auto changes = Changes<typename Kind<Row>::ChangeBody>(c);
  if (!changes) return changes.answer();
  // The check applies only when the changes hold a string name. The row's own id goes along as a
  // third argument, which Add and NameExist have no row to supply.
  if (const boost::json::value* name = changes->if_contains("name"); name && name->is_string()) {
    if (service::ProjectDictNameUsed<Row>(row->ProjectID, std::string(name->get_string()), row->ID))
      return Refusal("NameExist");
  }
  // With nothing to change the answer is an empty object: no write, no event and no "id" in the
  // answer.
  if (changes->empty()) return OkWithValue(boost::json::object());
  // Stays unset unless the link key was posted, which keeps "not posted" apart from "posted empty"
  // when the answer is built below.
  std::optional<std::vector<std::uint64_t>> linked_ids;
  if constexpr (kHasLinks<Row>) {
    if (const boost::json::value* list = changes->if_contains(Links<Row>::kKey)) {
      auto linked = LinkedIds<Row>(c, *list);
      if (!linked) return linked.answer();
      // The checked list replaces the posted value in `changes`, so the service stores the former.
      // A posted null thus becomes an empty array.
      linked_ids = std::move(*linked);
      (*changes)[Links<Row>::kKey] = orm::json::Put(*linked_ids);
    }
  }
  if (utils::Error err = service::ChangeProjectDictRow(*row, *changes)) return err;
  auto payload = Kind<Row>::UpdatedPayload(*row);
  // The changes are copied into the event before they are moved into `answer`; the other way
  // round, RequestData could be left empty.
  for (const auto& [key, value] : *changes) payload.RequestData[std::string(key)] = value;
  Publish(c, typename Kind<Row>::Updated{}, std::move(payload));
  boost::json::object answer = std::move(*changes);
  // The ids as the column holds them, a JSON text (a category's empty list as a list).
  if constexpr (kHasLinks<Row>) {
    // For the posted ids 3 and 5 the answer holds a text for both kinds. For an empty list a
    // version still gets a text, while a category keeps the array already in the changes.
    if (linked_ids && (kIsVersion<Row> || !linked_ids->empty()))
      answer[Links<Row>::kKey] = orm::json::Encode(*linked_ids);
  }
  // Added after the event has been published, so this "id" is part of the answer but not of
  // RequestData.
  answer["id"] = row->ID;
  return OkWithValue(std::move(answer));
}

template <class Row>
Answer Delete(web::Context& c) {
  // Passing false gives an id of 0 the same not-found answer as a missing row; labels still go
  // through PathId.
  auto row = RowOfPath<Row>(c, NotFound(), false);
  if (!row) return row.answer();
  if (utils::Error err = service::DeleteProjectDictRow(*row)) return err;
  // `row` is the copy loaded above, so the event can describe the row after it has been deleted.
  Publish(c, typename Kind<Row>::Deleted{}, Kind<Row>::DeletedPayload(*row));
  return PlainOk();
}

template <class Row>
Answer PutWeight(web::Context& c) {
  auto project = RequestProject(c);
  if (!project) return project.answer();
  auto ids = PostedIdList(c, "id_arr");
  if (!ids) return ids.answer();
  // The ids are not loaded here; they go to the service together with the request's project. Row
  // must be named explicitly because no argument would let the compiler deduce it.
  if (utils::Error err = service::OrderProjectDictRows<Row>(*project, *ids)) return err;
  return Ok();
}

template <class Row>
void AddKind(std::vector<NamedHandler>& out, const std::string& group) {
  // Registers the six handlers that work the same way for every kind. PutWeight is left to the
  // caller, because the categories' route needs it for another row type than their own.
  out.push_back({group + ".Gets", List<Row>});
  out.push_back({group + ".Get", One<Row>});
  out.push_back({group + ".NameExist", NameExist<Row>});
  out.push_back({group + ".Add", Add<Row>});
  out.push_back({group + ".Update", Update<Row>});
  out.push_back({group + ".Delete", Delete<Row>});
}

}  // namespace dict_rows

// Five kinds with six common handlers and one reorder entry each give 35 entries. A new kind needs
// a Kind specialization, an AddKind call and its own PutWeight line.
std::vector<NamedHandler> ProjectDictRowHandlers() {
  using namespace dict_rows;
  std::vector<NamedHandler> out;
  AddKind<ProjectLabel>(out, "projectLabelApi");
  AddKind<ProjectCategoryLabel>(out, "projectCategoryLabelApi");
  AddKind<ProjectModule>(out, "projectModuleApi");
  out.push_back({"projectLabelApi.PutWeight", PutWeight<ProjectLabel>});
  // The categories' reorder route orders the project's labels.
  out.push_back({"projectCategoryLabelApi.PutWeight", PutWeight<ProjectLabel>});
  out.push_back({"projectModuleApi.PutWeight", PutWeight<ProjectModule>});
  AddKind<ProjectMilestone>(out, "projectMilestoneApi");
  out.push_back({"projectMilestoneApi.PutWeight", PutWeight<ProjectMilestone>});
  AddKind<ProjectVersion>(out, "versionApi");
  out.push_back({"versionApi.PutWeight", PutWeight<ProjectVersion>});
  return out;
}

}  // namespace morvane::api
