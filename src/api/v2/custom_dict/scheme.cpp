// customDictSchemeApi: a project's own dictionaries and their columns. A
// dictionary named by id is loaded through the kit, so it is one of the
// request's project; table and column names never come from the request (the
// service generates them or finds them among the table's columns).

#include "api/v2/custom_dict/scheme.hpp"

#include <string>
#include <utility>

#include "records/request/project.hpp"
#include "service/project/custom_dict.hpp"

namespace morvane::api {
namespace dict_scheme {

using model::ProjectCustomDictScheme;

// A dictionary that is not there (or not the project's), as the read tells it.
Answer NotThere() { return ServerErrorWithMsg(orm::Error::NotFound().message()); }

// The column routes name the dictionary "table_id": one that is not there
// answers the missing parameter with the read's text.
Answer TableNotThere() {
  // Same not-found text as NotThere, but placed in the detail of a keyed error that names the
  // parameter.
  return utils::Error::Key("ParamNotFoundError").WithParam("name", "table_id").Detail(orm::Error::NotFound().message(), "");
}

// PathId's result goes straight into Load, so the column handlers have one result to check. Each
// of them calls this before binding the body: a missing dictionary is answered ahead of a
// malformed body.
Result<ProjectCustomDictScheme> TableOfPath(web::Context& c) {
  return Load<ProjectCustomDictScheme>(c, PathId(c, "table_id"), TableNotThere());
}

Answer Gets(web::Context& c) {
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  std::vector<ProjectCustomDictScheme> list;
  // A failed listing is answered as success with an empty list; clearing drops any rows read
  // before the failure.
  if (service::ListCustomDicts(project->ID, list)) list.clear();
  return OkWith(std::move(list));
}

Answer Get(web::Context& c) {
  auto dict = Load<ProjectCustomDictScheme>(c, PathId(c), NotThere());
  if (!dict) return dict.answer();
  // Fills the loaded dictionary in place with its entries and columns, so it has to run before the
  // dictionary is moved into the answer.
  service::FillCustomDictContents(*dict);
  return OkWith(std::move(*dict));
}

Answer NameExist(web::Context& c) {
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  const std::string name(c.Param("name"));
  if (name.empty()) return ParamError();
  // The answer is the result of the check itself: a name already in use is a successful reply
  // here, while Update refuses it with "NameExist".
  return OkWithValue(service::CustomDictNameUsed(project->ID, name));
}

Answer Add(web::Context& c) {
  auto in = Bind<model::ProjectCustomDictSchemeAdd>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  auto project = RequestProject(c);
  if (!project) return project.answer();
  // The body repeats the project id, and it must equal the request's project: a body naming
  // project 8 in a request for project 5 is refused with "AuthInvalid" and nothing is added.
  if (in->ProjectID != *project) return Refusal("AuthInvalid");
  // Only the project, name and description are set here, field by field, so no other posted value
  // reaches the new dictionary.
  ProjectCustomDictScheme dict;
  dict.ProjectID = *project;
  dict.Name = in->Name;
  dict.Description = in->Description;
  if (utils::Error err = service::AddCustomDict(CallerOf(c), dict)) return err;
  return OkWith(std::move(dict));
}

Answer Update(web::Context& c) {
  auto dict = Load<ProjectCustomDictScheme>(c, PathId(c), NotThere());
  if (!dict) return dict.answer();
  auto changes = Changes<model::ProjectCustomDictSchemeUpdate>(c);
  if (!changes) return changes.answer();
  // The name is checked only when it is posted as a string; a change of the description alone
  // skips the lookup.
  if (const boost::json::value* name = changes->if_contains("name"); name && name->is_string()) {
    const std::string text(name->get_string());
    // Passing the dictionary's own id leaves it out of the search, so posting its present name
    // again is not refused as a duplicate.
    if (service::CustomDictNameUsed(dict->ProjectID, text, dict->ID)) return Refusal("NameExist");
  }
  // With nothing to change, the answer is an empty object without an "id", and the service is not
  // called.
  if (changes->empty()) return OkWithValue(boost::json::object());
  if (utils::Error err = service::ChangeCustomDict(*dict, *changes)) return err;
  // The map is moved only after the service has used it. The answer holds the changed keys plus
  // the id, not the whole dictionary: a new name for dictionary 7 comes back as that "name" and
  // "id" 7.
  boost::json::object answer = std::move(*changes);
  answer["id"] = dict->ID;
  return OkWithValue(std::move(answer));
}

Answer Delete(web::Context& c) {
  // No answer for a missing dictionary is passed here, so the kit's default applies instead of
  // NotThere.
  auto dict = Load<ProjectCustomDictScheme>(c, PathId(c));
  if (!dict) return dict.answer();
  if (utils::Error err = service::DeleteCustomDict(*dict)) return err;
  return PlainOk();
}

Answer AddColumn(web::Context& c) {
  auto dict = TableOfPath(c);
  if (!dict) return dict.answer();
  auto in = Bind<model::ProjectCustomDictSchemeColumnAdd>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  model::ProjectCustomDictAttribute attr;
  // The service fills attr, and the new column is answered from it rather than from the posted
  // body.
  if (utils::Error err = service::AddCustomDictColumn(CallerOf(c), *dict, *in, attr)) return err;
  return OkWith(std::move(attr));
}

Answer ChangeColumn(web::Context& c) {
  auto dict = TableOfPath(c);
  if (!dict) return dict.answer();
  auto in = Bind<model::ProjectCustomDictSchemeColumnUpdate>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  model::ProjectCustomDictAttribute attr;
  if (utils::Error err = service::ChangeCustomDictColumn(CallerOf(c), *dict, *in, attr)) return err;
  return OkWith(std::move(attr));
}

Answer DropColumn(web::Context& c) {
  auto dict = TableOfPath(c);
  if (!dict) return dict.answer();
  auto in = Bind<model::ProjectCustomDictSchemeColumnDrop>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  // Only the posted field goes to the service, together with the loaded dictionary, so the drop is
  // bound to a table of the request's project.
  if (utils::Error err = service::DropCustomDictColumn(*dict, in->Field)) return err;
  return Ok();
}

}  // namespace dict_scheme

// The handlers have external linkage, and customDictDataApi defines Gets, Get, Add, Update and
// Delete with the same signatures. The dict_scheme namespace keeps the two sets apart at link
// time, and the using directive inside this body keeps the short names from spreading.
std::vector<NamedHandler> CustomDictSchemeHandlers() {
  using namespace dict_scheme;
  return {
      {"customDictSchemeApi.Gets", Gets},
      {"customDictSchemeApi.Get", Get},
      {"customDictSchemeApi.NameExist", NameExist},
      {"customDictSchemeApi.Add", Add},
      {"customDictSchemeApi.Update", Update},
      {"customDictSchemeApi.Delete", Delete},
      {"customDictSchemeApi.AddColumn", AddColumn},
      {"customDictSchemeApi.ChangeColumn", ChangeColumn},
      {"customDictSchemeApi.DropColumn", DropColumn},
  };
}

}  // namespace morvane::api
