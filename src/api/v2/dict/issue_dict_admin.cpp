// adminApi's issue dictionaries: the holders of the global right to manage
// issues list, add, change, delete and reorder the types, statuses,
// complexities, priorities and resolutions. Every write reaches the dictionary
// snapshot of every server and every browser. Built-in entries are not
// deleted, the key of an entry never changes, and a reorder is read back in
// the order it was saved. A new issue type gets the start block of its
// status-flow diagram and a copy of the form layout of "task".

#include "api/v2/dict/issue_dict_admin.hpp"

#include "api/dict_family.hpp"
#include "records/request/dict.hpp"
#include "records/response/project.hpp"
#include "service/project/status_flow.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::api {
namespace issue_dict_admin {

namespace rq = model::request;
using response::Dict;

using Types = dict::Of<model::DictIssueType, &Dict::IssueTypes, rq::DictIssueTypeStruct, rq::DictIssueTypeUpdateStruct>;
using Statuses =
    dict::Of<model::DictIssueStatus, &Dict::IssueStatuses, rq::DictIssueStatusStruct, rq::DictIssueStatusUpdateStruct>;
using Complexes = dict::Of<model::DictIssueComplex, &Dict::IssueComplex, rq::DictIssueComplexStruct,
                           rq::DictIssueComplexUpdateStruct>;
using Priorities = dict::Of<model::DictIssuePriority, &Dict::IssuePriority, rq::DictIssuePriorityStruct,
                            rq::DictIssuePriorityUpdateStruct>;
using Resolves = dict::Of<model::DictIssueResolve, &Dict::IssueResolve, rq::DictIssueResolveStruct,
                          rq::DictIssueResolveUpdateStruct>;

// An issue type shows its creation time in the installation's format.
void WithCreatedText(model::DictIssueType& type, const std::string& format) {
  type.CreatedAtText = utils::GetFormatDateTime(type.CreatedAt, format);
}

Answer GetIssueTypes(web::Context& c) {
  const std::string format = service::Setting("datetime_format");
  return dict::ListShown<Types>(c, [&format](model::DictIssueType& type) { WithCreatedText(type, format); });
}

Answer GetIssueType(web::Context& c) {
  auto type = dict::Entry<Types>(c);
  if (!type) return type.answer();
  WithCreatedText(*type, service::Setting("datetime_format"));
  return OkWith(std::move(*type));
}

constexpr auto AddType = [](model::DictIssueType& row) { return service::AddIssueType(row); };

using dict::Names;

// `descending`: the dictionary's list is read highest weight first.
template <class D, class Change>
void Family(std::vector<NamedHandler>& out, const Names& names, service::DictRemoval removal, bool descending,
            Change change) {
  if (names.list) out.push_back({names.list, dict::List<D>});
  if (names.get) out.push_back({names.get, dict::Get<D>});
  out.push_back({names.add, [](web::Context& c) { return dict::Add<D>(c, dict::WeighedLast, dict::Insert); }});
  out.push_back({names.patch, [change](web::Context& c) { return dict::Patch<D>(c, change); }});
  out.push_back({names.remove, [removal](web::Context& c) { return dict::Delete<D>(c, removal, dict::BuiltInKept); }});
  out.push_back({names.reorder, [descending](web::Context& c) { return dict::Reorder<D>(c, descending); }});
}

// ---------------------------------------------------------------- status-flow diagram

// The path's "issue_type_key": "ParamError" when it is empty.
Result<std::string> PathTypeKey(const web::Context& c) {
  std::string key(c.Param("issue_type_key"));
  if (key.empty()) return ParamError();
  return key;
}

Answer GetIssueStateFlow(web::Context& c) {
  Result<std::string> key = PathTypeKey(c);
  if (!key) return key.answer();
  if (!service::DictLookup<&response::DictMap::IssueTypes>(*key)) return NotFound();
  response::DictStateFlow flow;
  if (utils::Error err = service::GetIssueTypeStateFlow(*key, flow)) return err;
  return OkWith(std::move(flow));
}

Answer SaveIssueStateFlow(web::Context& c) {
  Result<std::string> key = PathTypeKey(c);
  if (!key) return key.answer();
  auto in = Bind<rq::SaveDictStateFlow>(c);
  if (!in) return in.answer();
  if (utils::Error err = service::SaveIssueTypeStateFlow(*key, *in)) return err;
  return Ok();
}

}  // namespace issue_dict_admin

std::vector<NamedHandler> AdminIssueDictHandlers() {
  using namespace issue_dict_admin;
  std::vector<NamedHandler> out{
      {"adminApi.GetIssueTypes", GetIssueTypes},
      {"adminApi.GetIssueType", GetIssueType},
      {"adminApi.AddIssueType", [](web::Context& c) { return dict::Add<Types>(c, dict::AsPosted, AddType); }},
      {"adminApi.PatchIssueType", [](web::Context& c) { return dict::Patch<Types>(c, dict::KeyOfBuiltInKept); }},
      {"adminApi.DeleteIssueType",
       [](web::Context& c) { return dict::Delete<Types>(c, {.close_gap = true}, dict::BuiltInKept); }},
      {"adminApi.PutIssueTypesWeight", [](web::Context& c) { return dict::Reorder<Types>(c, false); }},
      {"adminApi.GetIssueStateFlow", GetIssueStateFlow},
      {"adminApi.SaveIssueStateFlow", SaveIssueStateFlow},
  };
  Family<Statuses>(out,
                   {"adminApi.GetIssueStatuses", "adminApi.GetIssueStatus", "adminApi.AddIssueStatus",
                    "adminApi.PatchIssueStatus", "adminApi.DeleteIssueStatus", "adminApi.PutIssueStatusesWeight"},
                   {.close_gap = true}, false, dict::AnyChange);
  Family<Complexes>(out,
                    {"adminApi.GetIssueComplexes", "adminApi.GetIssueComplex", "adminApi.AddIssueComplex",
                     "adminApi.PatchIssueComplex", "adminApi.DeleteIssueComplex", "adminApi.PutIssueComplexesWeight"},
                    {}, false, dict::AnyChange);
  Family<Priorities>(out,
                     {"adminApi.GetIssuePriorities", nullptr, "adminApi.AddIssuePriority",
                      "adminApi.PatchIssuePriority", "adminApi.DeleteIssuePriority",
                      "adminApi.PutIssuePrioritiesWeight"},
                     {}, true, dict::AnyChange);
  Family<Resolves>(out,
                   {"adminApi.GetIssueResolves", "adminApi.GetIssueResolve", "adminApi.AddIssueResolve",
                    "adminApi.PatchIssueResolve", "adminApi.DeleteIssueResolve", "adminApi.PutIssueResolvesWeight"},
                   {}, false, dict::AnyChange);
  return out;
}

}  // namespace morvane::api
