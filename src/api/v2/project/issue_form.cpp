// projectIssueLayoutApi: the "create" and "edit" forms of each issue type in
// the request's project, copied from the global layout on first read, with
// their tabs and fields changed by the project's managers. Tabs, fields and
// the issue an edit form is read for belong to the request's project.

#include "api/v2/project/issue_form.hpp"

#include "records/issue.hpp"
#include "records/request/workflow.hpp"
#include "service/project/project_issue_form.hpp"

namespace morvane::api {
namespace project_issue_form {

// The form of the path: an issue type key and "create" or "edit".
Result<std::pair<std::string, std::string>> PathIssueForm(const web::Context& c) {
  // The match is exact: "Edit" is refused like an empty key. The pair holds the issue type key
  // first and the form second, which is how FormGet hands them to the service.
  std::string key(c.Param("issue_type_key"));
  std::string form(c.Param("form_type"));
  if (key.empty() || (form != "create" && form != "edit")) return ParamError();
  return std::pair{std::move(key), std::move(form)};
}

Answer FormGet(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto form = PathIssueForm(c);
  if (!form) return form.answer();
  std::string status;
  // The issue counts for an edit form alone, and an absent or empty issue_id is no error. In those
  // cases the status stays empty; otherwise the issue must load, and its status key goes into the
  // reading of the form.
  if (std::optional<std::string> issue_id = c.Query("issue_id"); form->second == "edit" && issue_id && !issue_id->empty()) {
    auto issue = Load<model::Issue>(c, QueryId(c, "issue_id"));
    if (!issue) return issue.answer();
    status = issue->StatusKey;
  }
  response::ProjectIssueFormTab out;
  if (utils::Error err =
          service::ReadProjectIssueForm(*project, form->first, form->second, Language(c), status, out)) {
    return err;
  }
  return OkWith(std::move(out));
}

Answer FormAddTab(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::ProjectIssueFormTabAdd>(c);
  if (!in) return in.answer();
  // The same rule as in PathIssueForm, repeated because here the type and form come from the body.
  if (in->IssueTypeKey.empty() || (in->FormType != "create" && in->FormType != "edit")) return ParamError();
  model::ProjectIssueFormTab tab;
  if (utils::Error err = service::AddProjectIssueFormTab(*project, *in, tab)) return err;
  return OkWith(std::move(tab));
}

Answer FormUpdateTab(web::Context& c) {
  // The tab is loaded before the body is read, so a tab that is missing or of another project is
  // answered first, whatever was posted.
  auto tab = Load<model::ProjectIssueFormTab>(c, PathId(c));
  if (!tab) return tab.answer();
  auto in = Bind<model::ProjectIssueFormTabUpdate>(c);
  if (!in) return in.answer();
  if (in->Name.empty()) return ParamError("name");
  if (utils::Error err = service::RenameProjectIssueFormTab(*tab, in->Name)) return err;
  return OkWith(std::move(*tab));
}

Answer FormRemoveTab(web::Context& c) {
  // The service gets the loaded row and not the bare id, so a tab outside the request's project
  // never reaches the removal.
  auto tab = Load<model::ProjectIssueFormTab>(c, PathId(c));
  if (!tab) return tab.answer();
  if (utils::Error err = service::RemoveProjectIssueFormTab(*tab)) return err;
  return PlainOk();
}

Answer FormAddField(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::ProjectIssueFormLayoutAdd>(c);
  if (!in) return in.answer();
  if (in->FormType != "create" && in->FormType != "edit") return ParamError("form_type");
  // A tab id of 0 means the field is posted without a tab, so there is nothing to load. Any other
  // id must be a tab of the request's project before the field is added to it.
  if (in->TabId != 0) {
    auto tab = Load<model::ProjectIssueFormTab>(c, in->TabId);
    if (!tab) return tab.answer();
  }
  model::ProjectIssueFormLayout row;
  if (utils::Error err = service::AddProjectIssueFormField(*project, *in, row)) return err;
  return OkWith(std::move(row));
}

Answer FormRemoveField(web::Context& c) {
  // Names a layout row, which is one field's place in a form, by the path's id.
  auto row = Load<model::ProjectIssueFormLayout>(c, PathId(c));
  if (!row) return row.answer();
  if (utils::Error err = service::RemoveProjectIssueFormField(*row)) return err;
  return PlainOk();
}

Answer FormOrder(web::Context& c) {
  auto in = Bind<model::ProjectIssueFormLayoutFieldOrderWeight>(c);
  if (!in) return in.answer();
  Result<Ids> ids = IdList(in->IdArr.value_or(std::vector<std::uint64_t>{}));
  if (!ids) return ids.answer();
  // The loaded rows serve just as a check: one id that fails to load refuses the whole request, so
  // no part of the order is written. The service then works from the ids alone, and the same list
  // is the answer.
  auto rows = LoadAll<model::ProjectIssueFormLayout>(c, *ids);
  if (!rows) return rows.answer();
  if (utils::Error err = service::ReorderProjectIssueFormFields(*ids)) return err;
  return OkWith(std::move(*ids));
}

}  // namespace project_issue_form

std::vector<NamedHandler> ProjectIssueFormHandlers() {
  using namespace project_issue_form;
  // The functions carry the prefix Form, while the registered names do not; PutOrderWeight is
  // FormOrder.
  return {
      {"projectIssueLayoutApi.Get", FormGet},
      {"projectIssueLayoutApi.AddTab", FormAddTab},
      {"projectIssueLayoutApi.UpdateTab", FormUpdateTab},
      {"projectIssueLayoutApi.RemoveTab", FormRemoveTab},
      {"projectIssueLayoutApi.AddField", FormAddField},
      {"projectIssueLayoutApi.RemoveField", FormRemoveField},
      {"projectIssueLayoutApi.PutOrderWeight", FormOrder},
  };
}

}  // namespace morvane::api
