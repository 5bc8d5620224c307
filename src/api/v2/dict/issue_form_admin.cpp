// adminApi's global issue form layouts: the "create" and "edit" forms of each
// issue type, read with what the form designer draws, replaced whole (or not
// at all), and their tabs. Every write reaches the dictionary snapshot of
// every server and every browser.

#include "api/v2/dict/issue_form_admin.hpp"

#include "records/request/dict.hpp"
#include "service/project/issue_form_admin.hpp"

namespace morvane::api {
namespace issue_form_admin {

namespace rq = model::request;

struct FormOf {
  std::string issue_type_key;
  std::string ui_type;
};

// The path's layout: a key and a form type ("create" or "edit"), else "ParamError".
Result<FormOf> PathForm(const web::Context& c) {
  FormOf form{std::string(c.Param("issue_type_key")), std::string(c.Param("ui_type"))};
  if (form.issue_type_key.empty() || form.ui_type.empty()) return ParamError();
  if (form.ui_type != "create" && form.ui_type != "edit") return ParamError();
  return form;
}

Answer GetIssueFormUIs(web::Context& c) {
  auto form = PathForm(c);
  if (!form) return form.answer();
  response::IssueFormUIs2 out;
  if (utils::Error err = service::GetIssueFormUIs(form->issue_type_key, form->ui_type, out)) return err;
  return OkWith(std::move(out));
}

Answer SaveIssueFormUI(web::Context& c) {
  auto form = PathForm(c);
  if (!form) return form.answer();
  auto layout = PostedMap(c);
  if (!layout) return layout.answer();
  if (utils::Error err = service::SaveIssueFormUI(form->issue_type_key, form->ui_type, *layout)) return err;
  return Ok();
}

Answer IssueFormTabs(web::Context& c) {
  auto form = PathForm(c);
  if (!form) return form.answer();
  std::vector<model::DictIssueUITab> tabs;
  if (utils::Error err = service::GetIssueFormTabs(form->issue_type_key, form->ui_type, tabs)) return err;
  return OkWith(std::move(tabs));
}

Answer AddIssueFormTab(web::Context& c) {
  auto in = Bind<rq::IssueFormUiTab>(c);
  if (!in) return in.answer();
  model::DictIssueUITab tab;
  if (utils::Error err = service::AddIssueFormTab(*in, tab)) return err;
  return OkWith(std::move(tab));
}

Answer PatchIssueFormTab(web::Context& c) {
  auto tab = Load<model::DictIssueUITab>(c, PathId(c));
  if (!tab) return tab.answer();
  auto kept = Changes<rq::IssueFormUiTab>(c);
  if (!kept) return kept.answer();
  if (const boost::json::value* ui = kept->if_contains("ui_type");
      ui && !(ui->is_string() && (ui->get_string() == "create" || ui->get_string() == "edit"))) {
    return ParamError("ui_type");
  }
  if (utils::Error err = service::ChangeIssueFormTab(*tab, *kept)) return err;
  return OkWithValue(std::move(*kept));
}

Answer DeleteIssueFormTab(web::Context& c) {
  auto tab = Load<model::DictIssueUITab>(c, PathId(c));
  if (!tab) return tab.answer();
  if (utils::Error err = service::RemoveIssueFormTab(*tab)) return err;
  return Ok();
}

}  // namespace issue_form_admin

std::vector<NamedHandler> AdminIssueFormHandlers() {
  using namespace issue_form_admin;
  return {
      {"adminApi.GetIssueFormUIs", GetIssueFormUIs},
      {"adminApi.SaveIssueFormUI", SaveIssueFormUI},
      {"adminApi.IssueFormTabs", IssueFormTabs},
      {"adminApi.AddIssueFormTab", AddIssueFormTab},
      {"adminApi.PatchIssueFormTab", PatchIssueFormTab},
      {"adminApi.DeleteIssueFormTab", DeleteIssueFormTab},
  };
}

}  // namespace morvane::api
