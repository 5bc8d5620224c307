// adminApi's issue fields: the holders of the global right to manage issues
// read the field definitions and field types from the dictionary snapshot,
// add custom fields (each under a name of its own), change fields within
// what a built-in or used field may change, and delete custom fields. Every
// write reaches the snapshot of every server and every browser.

#include "api/v2/dict/field_admin.hpp"

#include "api/dict_family.hpp"
#include "records/request/dict.hpp"
#include "records/response/project.hpp"
#include "service/project/dict_field.hpp"

namespace morvane::api {
namespace field_admin {

namespace rq = model::request;
using response::Dict;

using Fields = dict::Of<model::DictFieldMain, &Dict::Fields, rq::DictIssueFieldStruct>;
using FieldTypes = dict::Of<model::DictFieldType, &Dict::FieldTypes, rq::DictIssueFieldTypeStruct>;

Answer GetIssueFieldDecoded(web::Context& c) {
  auto field = dict::Entry<Fields>(c);
  if (!field) return field.answer();
  return OkWith(service::DecodedDictField(*field));
}

Answer AddIssueFieldChecked(web::Context& c) {
  auto in = Bind<rq::DictIssueFieldStruct>(c);
  if (!in) return in.answer();
  model::DictFieldMain row;
  if (utils::Error err = service::AddDictField(*in, row)) return err;
  return OkWith(std::move(row));
}

Answer PatchIssueFieldChecked(web::Context& c) {
  auto field = Load<model::DictFieldMain>(c, PathId(c));
  if (!field) return field.answer();
  auto kept = Changes<rq::DictIssueFieldStruct>(c);
  if (!kept) return kept.answer();
  if (std::optional<Answer> emptied = dict::EmptiedRequired<Fields>(*kept)) return *emptied;
  if (utils::Error err = service::ChangeDictField(*field, *kept)) return err;
  return OkWithValue(std::move(*kept));
}

// The field types of the sections "base" and "dynamic", in that order, each
// when it has a type; types of other sections are left out.
Answer GetIssueFieldTypesBySection(web::Context&) {
  auto listed = dict::Snapshot<FieldTypes>();
  if (!listed) return listed.answer();
  std::vector<response::DictFieldTypeSection> sections;
  for (const char* section : {"base", "dynamic"}) {
    response::DictFieldTypeSection group;
    group.Label = section;
    for (const auto& type : *listed->rows) {
      if (type.Section == section) group.Children.push_back(type);
    }
    if (!group.Children.empty()) sections.push_back(std::move(group));
  }
  return OkWith(std::move(sections));
}

}  // namespace field_admin

std::vector<NamedHandler> AdminFieldHandlers() {
  using namespace field_admin;
  return {
      {"adminApi.GetIssueFields", dict::List<Fields>},
      {"adminApi.GetIssueField", GetIssueFieldDecoded},
      {"adminApi.AddIssueField", AddIssueFieldChecked},
      {"adminApi.PatchIssueField", PatchIssueFieldChecked},
      {"adminApi.DeleteIssueField",
       [](web::Context& c) { return dict::Delete<Fields>(c, service::DictRemoval{}, dict::BuiltInKept); }},
      {"adminApi.GetIssueFieldTypes", dict::List<FieldTypes>},
      {"adminApi.GetIssueFieldTypesBySection", GetIssueFieldTypesBySection},
      {"adminApi.GetIssueFieldType", dict::Get<FieldTypes>},
  };
}

}  // namespace morvane::api
