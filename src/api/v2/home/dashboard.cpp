// userApi's dashboards and placed widgets. Every dashboard and widget a
// request names is loaded through the kit, whose owner rule gives it to its
// user: another user's row answers as a missing one and is never touched.

#include "api/v2/home/dashboard.hpp"

#include "records/request/account.hpp"
#include "service/account/home_page.hpp"
#include "service/planning/timeline.hpp"

namespace morvane::api {
namespace home_dashboard {
namespace {

// The dashboard of the path's "id"; "0" names the user's index dashboard.
Result<model::UserDashboard> PathDashboard(web::Context& c) {
  // The id is compared as text before PathId runs, so "0" never reaches Load as a row id. Since
  // every handler that calls this gets the alias, a change or delete of "0" acts on the index
  // dashboard too.
  if (c.Param("id") == "0") {
    model::UserDashboard index;
    // This branch goes round the kit's Load and its owner rule; passing the signed-in user's id is
    // what ties the lookup to that user.
    if (service::Error e = service::IndexDashboard(UserId(c), index)) {
      // A user without an index dashboard gets the plain not-found answer; any other error goes
      // out through Failed as a hidden cause.
      return e.IsNotFound() ? NotFound() : Failed(e, Cause::kHidden);
    }
    return index;
  }
  return Load<model::UserDashboard>(c, PathId(c));
}

Answer GetDashboards(web::Context& c) {
  std::vector<model::UserDashboard> list;
  if (service::Error e = service::ListDashboards(UserId(c), list)) return e;
  return OkWith(std::move(list));
}

Answer GetDashboard(web::Context& c) {
  auto dashboard = PathDashboard(c);
  if (!dashboard) return dashboard.answer();
  // Only this read passes the row through FormatDashboard; the list and the add answer with rows
  // as the service filled them.
  return OkWith(service::FormatDashboard(std::move(*dashboard)));
}

Answer AddDashboard(web::Context& c) {
  auto in = Bind<model::request::UserDashboard>(c);
  if (!in) return in.answer();
  model::UserDashboard stored;
  if (service::Error e = service::AddDashboard(UserId(c), *in, stored)) return e;
  return OkWith(std::move(stored));
}

Answer PatchDashboard(web::Context& c) {
  auto dashboard = PathDashboard(c);
  if (!dashboard) return dashboard.answer();
  // The dashboard is resolved before the body is read, so an unknown id is answered first,
  // whatever the body holds.
  auto changes = Changes<model::request::UserDashboard>(c);
  if (!changes) return changes.answer();
  if (service::Error e = service::ChangeDashboard(*dashboard, *changes)) return e;
  return OkWithValue(std::move(*changes));
}

Answer DeleteDashboard(web::Context& c) {
  auto dashboard = PathDashboard(c);
  if (!dashboard) return dashboard.answer();
  std::int64_t rows = 0;
  // The id comes from the loaded row, not from the path: for "0" it is the index dashboard's real
  // id. The service gets no user id here, so ownership rests on PathDashboard.
  if (service::Error e = service::DeleteDashboard(dashboard->ID, rows)) return e;
  return OkWith(rows);
}

Answer GetWidgets(web::Context& c) {
  std::vector<model::UserWidget> list;
  if (service::Error e = service::ListWidgets(UserId(c), list)) return e;
  return SucceededWith(std::move(list));
}

Answer GetWidget(web::Context& c) {
  auto widget = Load<model::UserWidget>(c, PathId(c));
  if (!widget) return widget.answer();
  return OkWith(std::move(*widget));
}

Answer AddWidget(web::Context& c) {
  auto in = Bind<model::request::UserWidget>(c);
  if (!in) return in.answer();
  model::UserWidget stored;
  if (service::Error e = service::AddWidget(UserId(c), *in, stored)) return e;
  return OkWith(std::move(stored));
}

// The three panels of the home page. Every listed widget must be the user's:
// one that is missing or another user's refuses the whole request.
Answer PutWidgets(web::Context& c) {
  auto in = Bind<model::request::UserPutWidgets>(c);
  if (!in) return in.answer();
  service::WidgetPanels panels;
  panels.layout = in->Layout;
  Ids all;
  // Each pair ties a posted list to the panel it fills; both are pointers, so writing through
  // `out` changes `panels` itself.
  for (auto [list, out] : {std::pair{&in->First, &panels.first}, std::pair{&in->Second, &panels.second},
                           std::pair{&in->Third, &panels.third}}) {
    // A panel that the body leaves out is skipped and keeps its empty list of ids.
    if (!*list) continue;
    Result<Ids> ids = IdList(**list);
    if (!ids) return ids.answer();
    *out = std::move(*ids);
    all.insert(all.end(), out->begin(), out->end());
  }
  // The joined list can repeat an id across panels: 3,5 in the first and 5 in the second arrive
  // here as 3,5,5.
  Result<Ids> distinct = IdList(all);
  if (!distinct) return distinct.answer();
  // The loaded rows serve only as the ownership check. It has to come before ArrangeWidgets, so
  // that a refusal leaves the stored panels as they were.
  auto widgets = LoadAll<model::UserWidget>(c, *distinct);
  if (!widgets) return widgets.answer();
  if (service::Error e = service::ArrangeWidgets(UserId(c), panels)) return e;
  return Ok();
}

Answer PatchWidget(web::Context& c) {
  auto widget = Load<model::UserWidget>(c, PathId(c));
  if (!widget) return widget.answer();
  auto changes = Changes<model::request::UserPatchWidget>(c);
  if (!changes) return changes.answer();
  // ChangeWidget gets an id and no user, so the Load above must stay ahead of it.
  if (service::Error e = service::ChangeWidget(widget->ID, *changes)) return e;
  return OkWithValue(std::move(*changes));
}

Answer DeleteWidget(web::Context& c) {
  auto widget = Load<model::UserWidget>(c, PathId(c));
  if (!widget) return widget.answer();
  std::int64_t rows = 0;
  if (service::Error e = service::DeleteWidget(widget->ID, rows)) return e;
  return OkWith(rows);
}

}  // namespace
}  // namespace home_dashboard

std::vector<NamedHandler> HomeDashboardHandlers() {
  using namespace home_dashboard;
  // The handlers have internal linkage, so other source files reach them only through this table.
  return {
      {"userApi.GetDashboards", GetDashboards},   {"userApi.GetDashboard", GetDashboard},
      {"userApi.AddDashboard", AddDashboard},     {"userApi.PatchDashboard", PatchDashboard},
      {"userApi.DeleteDashboard", DeleteDashboard}, {"userApi.GetWidgets", GetWidgets},
      {"userApi.GetWidget", GetWidget},           {"userApi.AddWidget", AddWidget},
      {"userApi.PutWidgets", PutWidgets},         {"userApi.PatchWidget", PatchWidget},
      {"userApi.DeleteWidget", DeleteWidget},
  };
}

}  // namespace morvane::api
