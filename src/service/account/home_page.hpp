#pragma once

// The signed-in user's home page: personal dashboards (one of them the index
// dashboard), the widgets placed in the three panels of the home page, the
// personal key-value settings of the browser client, and the options of the
// issue table in each project. Every function works on rows the caller has
// already checked to be the user's own; the services never look at another
// user's rows.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "records/request/account.hpp"
#include "records/request/project.hpp"
#include "records/response/issue.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// ---------------------------------------------------------------- dashboards

// The user's dashboards, highest weight first, with their date texts; only
// id, name, layout, is_index, is_system, order_weight and created_at are read.
Error ListDashboards(std::uint64_t user_id, std::vector<model::UserDashboard>& out);
// The user's index dashboard (the lowest id among those marked); not-found
// when there is none.
Error IndexDashboard(std::uint64_t user_id, model::UserDashboard& out);

// Stores a new dashboard of the user: "is_index" 0 is stored as 2, a value
// too long for its column is "ParamError", and a dashboard made the index one
// takes the mark from the user's others in the same transaction.
Error AddDashboard(std::uint64_t user_id, const model::request::UserDashboard& in, model::UserDashboard& out);
// Writes the posted keys of the request record to the dashboard; "is_index"
// 1 clears the mark of the user's other dashboards in the same transaction.
Error ChangeDashboard(const model::UserDashboard& dashboard, const boost::json::object& changes);
Error DeleteDashboard(std::uint64_t id, std::int64_t& rows);

// ---------------------------------------------------------------- widgets

// The user's placed widgets, highest weight first.
Error ListWidgets(std::uint64_t user_id, std::vector<model::UserWidget>& out);
// Places a widget of the catalogue ("widget id not found" when the catalogue
// has none with the id, whatever its status); an empty parameter is stored as
// "{}", an "is_saved_parameter" of 0 as 2.
Error AddWidget(std::uint64_t user_id, const model::request::UserWidget& in, model::UserWidget& out);
// The three panels of the home page in one transaction: each listed widget
// gets its panel ("first", "second", "third") and its place in the list as
// its weight, and the layout is stored on the user's index dashboard (the
// first dashboard is made when the user has none), where it reads back.
struct WidgetPanels {
  std::string layout;
  std::vector<std::uint64_t> first, second, third;
};
Error ArrangeWidgets(std::uint64_t user_id, const WidgetPanels& panels);
// Writes "order_weight" and "parameter" of the changes.
Error ChangeWidget(std::uint64_t id, const boost::json::object& changes);
Error DeleteWidget(std::uint64_t id, std::int64_t& rows);

// ---------------------------------------------------------------- settings

// The user's personal settings; the defaults are written first when the user
// has none yet.
Error PersonalSettings(std::uint64_t user_id, std::vector<model::UserSetting>& out);
// Sets the value of one of the user's settings (the defaults are written
// first): a key the user has no setting of is "ParamError", so is a value too
// long for its column.
Error ChangePersonalSetting(std::uint64_t user_id, const std::string& key, const std::string& value);
// All default settings written over the user's values in one transaction;
// settings of other keys stay.
Error ResetPersonalSettings(std::uint64_t user_id, std::vector<model::UserSetting>& out);

// The user's options in the project, made (empty) at the first read.
Error ProjectOptions(std::uint64_t user_id, std::uint64_t project_id, model::UserProjectOption& out);
// Writes the posted keys of the request record to the user's options in the
// project (made first when missing): "display_fields" as a list of field
// names or the JSON text of one.
Error ChangeProjectOptions(std::uint64_t user_id, std::uint64_t project_id, const boost::json::object& changes);
// The columns of the user's issue table in the project and the fields left.
response::ProjectDisplayFields ProjectDisplayFieldsOf(std::uint64_t user_id, std::uint64_t project_id);

}  // namespace morvane::service
