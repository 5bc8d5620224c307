// dictApi's issue dictionaries: every signed-in user reads them from the
// dictionary snapshot; the holders of the global right to manage issues add,
// change and delete their entries, which reaches every server and browser.
// An entry that issues still use is not deleted. The status-flow diagram of
// an issue type is read and written by the type's id.

#include "api/v2/dict/issue_dict.hpp"

#include "api/dict_family.hpp"
#include "records/request/dict.hpp"
#include "records/response/project.hpp"
#include "service/project/status_flow.hpp"
#include "utils/datetime.hpp"

namespace morvane::api {
namespace issue_dict {

namespace rq = model::request;
using response::Dict;

using Types = dict::Of<model::DictIssueType, &Dict::IssueTypes, rq::DictIssueTypeStruct>;
using Templates = dict::Of<model::DictIssueDescriptionTemplate, &Dict::IssueDescriptionTemplate,
                           rq::DictIssueDescriptionTemplateStruct>;
using Statuses = dict::Of<model::DictIssueStatus, &Dict::IssueStatuses, rq::DictIssueStatusStruct>;
// The rule templates are no part of the snapshot: they are only written here.
using Flows = dict::Of<model::DictRule, nullptr, rq::DictFlowStruct>;
using Priorities = dict::Of<model::DictIssuePriority, &Dict::IssuePriority, rq::DictIssuePriorityStruct>;
using Resolves = dict::Of<model::DictIssueResolve, &Dict::IssueResolve, rq::DictIssueResolveStruct>;
using Fields = dict::Of<model::DictFieldMain, &Dict::Fields, rq::DictIssueFieldStruct>;
using FieldTypes = dict::Of<model::DictFieldType, &Dict::FieldTypes, rq::DictIssueFieldTypeStruct>;
using Complexes = dict::Of<model::DictIssueComplex, &Dict::IssueComplex, rq::DictIssueComplexStruct>;

using dict::Names;

template <class D>
void Reads(std::vector<NamedHandler>& out, const Names& names) {
  out.push_back({names.list, dict::List<D>});
  out.push_back({names.get, dict::Get<D>});
}

// ---------------------------------------------------------------- status flows

Answer GetIssueStateFlowList(web::Context&) {
  std::vector<response::DictStateFlowOfType> flows;
  if (utils::Error err = service::GetIssueTypeStateFlows(flows)) return err;
  return OkWith(std::move(flows));
}

Answer GetIssueStateFlow(web::Context& c) {
  auto type = dict::Entry<Types>(c);
  if (!type) return type.answer();
  response::DictStateFlow flow;
  if (utils::Error err = service::GetIssueTypeStateFlow(type->Key, flow)) return err;
  return OkWith(std::move(flow));
}

// ---------------------------------------------------------------- writes

// The three writes of one dictionary: the add completes its row with
// `prepare` and stores it with `store`; the change checks the stored row with
// `change`; the delete refuses what `remove` refuses and an entry that issues
// still use.
template <class D, class Prepare, class Store, class Change, class Remove>
void Writes(std::vector<NamedHandler>& out, const Names& names, Prepare prepare, Store store, Change change,
            Remove remove) {
  out.push_back({names.add, [prepare, store](web::Context& c) { return dict::Add<D>(c, prepare, store); }});
  out.push_back({names.patch, [change](web::Context& c) { return dict::Patch<D>(c, change); }});
  out.push_back({names.remove, [remove](web::Context& c) {
                   return dict::Delete<D>(c, service::DictRemoval{.refuse_in_use = true}, remove);
                 }});
}

// A description template carries the time of its add.
constexpr auto StampedNow = [](model::DictIssueDescriptionTemplate& row, const auto&) -> std::optional<Answer> {
  row.Created = row.Updated = static_cast<std::uint32_t>(utils::GetUnixTime());
  return std::nullopt;
};
// A field is stored under a name of its own, made from its type.
constexpr auto InsertField = [](model::DictFieldMain& row) {
  return service::InsertDictField(row, row.Type.empty() ? std::string("field") : row.Type);
};

// The issue type whose diagram a request names: by the path's "id", or by the
// key that a body gives.
Result<model::DictIssueType> TypeOfKey(const std::string& key) {
  auto listed = dict::Snapshot<Types>();
  if (!listed) return listed.answer();
  for (const auto& type : *listed->rows) {
    if (type.Key == key) return type;
  }
  return NotFound();
}

Answer AddIssueStateFlow(web::Context& c) {
  auto in = Bind<rq::DictStateFlowAdd>(c);
  if (!in) return in.answer();
  auto type = TypeOfKey(in->IssueTypeKey);
  if (!type) return type.answer();
  rq::SaveDictStateFlow flow;
  flow.Cells = std::move(in->Cells);
  flow.Edges = std::move(in->Edges);
  if (utils::Error err = service::SaveIssueTypeStateFlow(type->Key, flow)) return err;
  return Ok();
}

Answer PatchIssueStateFlow(web::Context& c) {
  auto type = dict::Entry<Types>(c);
  if (!type) return type.answer();
  auto in = Bind<rq::SaveDictStateFlow>(c);
  if (!in) return in.answer();
  if (utils::Error err = service::SaveIssueTypeStateFlow(type->Key, *in)) return err;
  return Ok();
}

// The diagram goes back to the start block alone.
Answer DeleteIssueStateFlow(web::Context& c) {
  auto type = dict::Entry<Types>(c);
  if (!type) return type.answer();
  if (utils::Error err = service::ResetIssueTypeStateFlow(type->Key)) return err;
  return Ok();
}

}  // namespace issue_dict

std::vector<NamedHandler> DictIssueHandlers() {
  using namespace issue_dict;
  const Names types{"dictApi.GetIssueTypes", "dictApi.GetIssueType", "dictApi.AddIssueType", "dictApi.PatchIssueType",
                    "dictApi.DeleteIssueType"};
  const Names templates{"dictApi.GetIssueDescriptionTemplates", "dictApi.GetIssueDescriptionTemplate",
                        "dictApi.AddIssueDescriptionTemplate", "dictApi.PatchIssueDescriptionTemplate",
                        "dictApi.DeleteIssueDescriptionTemplate"};
  const Names statuses{"dictApi.GetIssueStatuses", "dictApi.GetIssueStatus", "dictApi.AddIssueStatus",
                       "dictApi.PatchIssueStatus", "dictApi.DeleteIssueStatus"};
  const Names priorities{"dictApi.GetIssuePriorityAll", "dictApi.GetIssuePriority", "dictApi.AddIssuePriority",
                         "dictApi.PatchIssuePriority", "dictApi.DeleteIssuePriority"};
  const Names resolves{"dictApi.GetIssueResolves", "dictApi.GetIssueResolve", "dictApi.AddIssueResolve",
                       "dictApi.PatchIssueResolve", "dictApi.DeleteIssueResolve"};
  const Names fields{"dictApi.GetIssueFields", "dictApi.GetIssueField", "dictApi.AddIssueField",
                     "dictApi.PatchIssueField", "dictApi.DeleteIssueField"};
  const Names field_types{"dictApi.GetIssueFieldTypes", "dictApi.GetIssueFieldType", "dictApi.AddIssueFieldType",
                          "dictApi.PatchIssueFieldType", "dictApi.DeleteIssueFieldType"};
  const Names complexes{"dictApi.GetIssueComplexAll", "dictApi.GetIssueComplex", "dictApi.AddIssueComplex",
                        "dictApi.PatchIssueComplex", "dictApi.DeleteIssueComplex"};
  std::vector<NamedHandler> out;
  Reads<Types>(out, types);
  Reads<Templates>(out, templates);
  Reads<Statuses>(out, statuses);
  Reads<Priorities>(out, priorities);
  Reads<Resolves>(out, resolves);
  Reads<Fields>(out, fields);
  Reads<FieldTypes>(out, field_types);
  Reads<Complexes>(out, complexes);
  out.push_back({"dictApi.GetIssueStateFlowList", GetIssueStateFlowList});
  out.push_back({"dictApi.GetIssueStateFlow", GetIssueStateFlow});

  const Names flows{nullptr, nullptr, "dictApi.AddIssueFlow", "dictApi.PatchIssueFlow", "dictApi.DeleteIssueFlow"};
  using dict::AnyChange, dict::AsPosted, dict::BuiltInKept, dict::Insert, dict::KeyOfBuiltInKept;
  Writes<Types>(out, types, AsPosted, Insert, KeyOfBuiltInKept, BuiltInKept);
  Writes<Templates>(out, templates, StampedNow, Insert, AnyChange, BuiltInKept);
  Writes<Statuses>(out, statuses, AsPosted, Insert, KeyOfBuiltInKept, BuiltInKept);
  Writes<Flows>(out, flows, AsPosted, Insert, AnyChange, BuiltInKept);
  Writes<Priorities>(out, priorities, AsPosted, Insert, KeyOfBuiltInKept, BuiltInKept);
  Writes<Resolves>(out, resolves, AsPosted, Insert, KeyOfBuiltInKept, BuiltInKept);
  Writes<Fields>(out, fields, AsPosted, InsertField, AnyChange, BuiltInKept);
  Writes<FieldTypes>(out, field_types, AsPosted, Insert, AnyChange, BuiltInKept);
  Writes<Complexes>(out, complexes, AsPosted, Insert, KeyOfBuiltInKept, BuiltInKept);
  out.push_back({"dictApi.AddIssueStateFlow", AddIssueStateFlow});
  out.push_back({"dictApi.PatchIssueStateFlow", PatchIssueStateFlow});
  out.push_back({"dictApi.DeleteIssueStateFlow", DeleteIssueStateFlow});
  return out;
}

}  // namespace morvane::api
