/*
 * Reads and writes the rows behind a user's home page: dashboards, placed widgets, key-value
 * settings and per-project table options. Changes posted as JSON pass through ColumnChanges, which
 * yields a typed row and the column map that is then written, while new rows are built field by
 * field and checked with CheckColumnsFit before the insert. Writes whose rows must agree, such as
 * the index mark and the order of the panels, run inside dao::WriteTransaction. Settings and
 * project options are made on demand: when a read finds none, the defaults are written and the
 * read is repeated. Nothing is kept in memory between calls.
 */
#include "service/account/home_page.hpp"

#include <algorithm>
#include <source_location>
#include <utility>

#include "dao/org_dao.hpp"
#include "dao/transaction.hpp"
#include "dao/user_pref_dao.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/account/user_account.hpp"
#include "service/shared/column_changes.hpp"
#include "service/issue/issue_display.hpp"
#include "service/planning/timeline.hpp"

namespace morvane::service {
namespace {

using model::UserDashboard;
using model::UserProjectOption;
using model::UserSetting;
using model::UserWidget;

const std::string& DashboardTable() { return dao::GetTableNameByStruct<UserDashboard>(); }
const std::string& WidgetTable() { return dao::GetTableNameByStruct<UserWidget>(); }

// A failed write, logged with the user and answered with its text.
Error WriteFailed(std::string_view what, const std::string& message, std::uint64_t user_id, std::source_location l = std::source_location::current()) {
  // The location is a default argument, so it is taken where WriteFailed is called and the log
  // entry points at the failing operation.
  LogError(std::string(what) + " err:" + message, {{"user_id", user_id}}, l);
  return Error::Key("ServerErrorWithMsg").WithParam("msg", message);
}
Error WriteFailed(std::string_view what, const orm::Error& e, std::uint64_t user_id,
                  std::source_location l = std::source_location::current()) {
  // Passes its own location on; without it the log would name this line instead of the caller's.
  return WriteFailed(what, e.message(), user_id, l);
}

// Takes the index mark from the user's dashboards other than `keep`.
orm::Error ClearIndexMarks(orm::Session& s, std::uint64_t user_id, std::uint64_t keep) {
  // 2 is the stored value for "not the index". With keep = 9 and marked dashboards 3 and 9, 3
  // becomes 2 and 9 stays untouched, so the function can run before or after the kept row gets its
  // own mark.
  return orm::From<UserDashboard>(s)
      .Where("user_id = ? AND id <> ? AND is_index = 1", user_id, keep)
      .Update({{"is_index", orm::Value(std::uint64_t{2})}});
}

}  // namespace

// ---------------------------------------------------------------- dashboards

Error ListDashboards(std::uint64_t user_id, std::vector<UserDashboard>& out) {
  out.clear();
  // A failed read is logged with its text, but the answer carries just the general "ServerError".
  if (orm::Error e = dao::GetUserDashboardDao().GetListByUserID(user_id, out)) {
    if (GlobalLogger) GlobalLogger->Error("dao.GetUserDashboardDao().GetListByUserID err:" + e.message());
    return Error::Key("ServerError");
  }
  for (auto& d : out) d = FormatDashboard(std::move(d));
  return {};
}

Error IndexDashboard(std::uint64_t user_id, UserDashboard& out) {
  return dao::GetUserDashboardDao().GetByIndex(user_id, out);
}

// The row is built from the request, checked against the column sizes, then inserted. On a failed
// write `out` goes back to the empty dashboard, so the caller doesn't see a row that was not
// stored.
Error AddDashboard(std::uint64_t user_id, const model::request::UserDashboard& in, UserDashboard& out) {
  out = UserDashboard{};
  out.UserID = user_id;
  out.Name = in.Name;
  out.Description = in.Description;
  out.Layout = in.Layout;
  out.Data = in.Data;
  // A request without the mark gives 0, which the stored form does not use: 1 is the index, 2 is
  // not.
  out.IsIndex = in.IsIndex == 0 ? 2 : in.IsIndex;
  out.IsSystem = 2;
  out.Background = in.Background;
  out.BackgroundImage = in.BackgroundImage;
  if (Error e = CheckColumnsFit(UserDashboard::Meta(), &out,
                                {"name", "description", "layout", "is_index", "background", "background_image"}))
    return e;
  orm::Error e = dao::WriteTransaction({DashboardTable()}, [&](orm::Session& s) -> orm::Error {
    // The insert has to come first: it gives `out` the id that ClearIndexMarks must spare. With
    // the id still 0, the new dashboard would lose its own mark too.
    if (orm::Error err = s.Insert(out)) return err;
    if (out.IsIndex == 1) return ClearIndexMarks(s, user_id, out.ID);
    return {};
  });
  if (e) {
    out = UserDashboard{};
    return WriteFailed("dao.GetUserDashboardDao().Insert", e, user_id);
  }
  return {};
}

// `dashboard` must be the stored row, since its ID picks the row to update and its UserID the
// dashboards that lose their mark. An empty change set succeeds without touching the database.
Error ChangeDashboard(const UserDashboard& dashboard, const boost::json::object& changes) {
  if (changes.empty()) return {};
  UserDashboard row = dashboard;
  orm::Map values;
  if (Error e = ColumnChanges(changes, row, values)) return e;
  // Both conditions are needed: the copy already holds IsIndex 1 when the dashboard is the index
  // one, so a change of its name alone would otherwise clear marks for no reason.
  const bool made_index = changes.contains("is_index") && row.IsIndex == 1;
  orm::Error e = dao::WriteTransaction({DashboardTable()}, [&](orm::Session& s) -> orm::Error {
    if (made_index) {
      // An error here ends the transaction before the dashboard itself is updated, so the old
      // index mark is not lost without a new one being set.
      if (orm::Error err = ClearIndexMarks(s, dashboard.UserID, dashboard.ID)) return err;
    }
    return orm::From<UserDashboard>(s).Where("id = ?", dashboard.ID).Update(values);
  });
  if (e) return WriteFailed("dao.GetUserDashboardDao().UpdateByMap", e, dashboard.UserID);
  return {};
}

Error DeleteDashboard(std::uint64_t id, std::int64_t& rows) {
  rows = 0;
  // The user is logged as 0 because this function is given just the row's id.
  if (orm::Error e = dao::GetUserDashboardDao().Delete(id, &rows)) return WriteFailed("dao.GetUserDashboardDao().Delete", e, 0);
  return {};
}

// ---------------------------------------------------------------- widgets

Error ListWidgets(std::uint64_t user_id, std::vector<UserWidget>& out) {
  out.clear();
  if (orm::Error e = dao::GetUserWidgetDao().GetsByUserID(user_id, out)) return WriteFailed("dao.GetUserWidgetDao().GetsByUserID", e, user_id);
  return {};
}

// The catalogue entry is looked up first, so a placed widget refers to an id that was found there.
Error AddWidget(std::uint64_t user_id, const model::request::UserWidget& in, UserWidget& out) {
  out = UserWidget{};
  model::MainWidget kind;
  // The sign is tested before the cast, as -1 would turn into a huge unsigned id. An error of the
  // lookup gets the same answer as a missing entry.
  if (in.WidgetID <= 0 || dao::GetMainWidgetDao().Get(static_cast<std::uint64_t>(in.WidgetID), kind) || kind.ID == 0)
    return Error::Key("ServerErrorWithMsg").WithParam("msg", "widget id not found");
  out.UserID = user_id;
  out.WidgetID = in.WidgetID;
  out.OrderWeight = in.OrderWeight;
  out.Panel = in.Panel;
  out.Parameter = in.Parameter.empty() ? "{}" : in.Parameter;
  out.IsSavedParameter = in.IsSavedParameter == 0 ? 2 : in.IsSavedParameter;
  if (Error e = CheckColumnsFit(UserWidget::Meta(), &out, {"order_weight", "panel", "parameter", "is_saved_parameter"}))
    return e;
  if (orm::Error e = dao::GetUserWidgetDao().Insert(out)) {
    out = UserWidget{};
    return WriteFailed("dao.GetUserWidgetDao().Insert", e, user_id);
  }
  return {};
}

// Stores the whole arrangement or none of it: an error from one widget or from the dashboard is
// returned from the transaction body and undoes the earlier updates.
Error ArrangeWidgets(std::uint64_t user_id, const WidgetPanels& panels) {
  // A scratch row that serves just to measure the layout against its column, before the
  // transaction is opened.
  UserDashboard layout;
  layout.Layout = panels.layout;
  if (Error e = CheckColumnsFit(UserDashboard::Meta(), &layout, {"layout"})) return e;
  orm::Error e = dao::WriteTransaction({WidgetTable(), DashboardTable()}, [&](orm::Session& s) -> orm::Error {
    const std::pair<const char*, const std::vector<std::uint64_t>*> lists[] = {
        {"first", &panels.first}, {"second", &panels.second}, {"third", &panels.third}};
    for (const auto& [panel, ids] : lists) {
      for (std::size_t i = 0; i < ids->size(); ++i) {
        // The weight is the position in the list: with second = {12, 5}, widget 12 gets panel
        // "second" and weight 0, widget 5 the same panel and weight 1.
        orm::Map values{{"panel", orm::Value(std::string(panel))}, {"order_weight", orm::Value(std::uint64_t{i})}};
        // The condition on user_id keeps an id belonging to another user from matching a row.
        if (orm::Error err = orm::From<UserWidget>(s).Where("id = ? AND user_id = ?", (*ids)[i], user_id).Update(values))
          return err;
      }
    }
    UserDashboard index;
    // Ordering by id settles which row is used should several be marked: the lowest id.
    orm::Error found = orm::From<UserDashboard>(s).Where("user_id = ? AND is_index = 1", user_id).Order("id").First(index);
    if (found && !found.IsNotFound()) return found;
    // Not-found is an expected outcome here, so it leads to a first dashboard that already carries
    // the layout and needs no second write.
    if (found.IsNotFound()) {
      index = FirstUserDashboard(user_id);
      index.Layout = panels.layout;
      return s.Insert(index);
    }
    return orm::From<UserDashboard>(s).Where("id = ?", index.ID).Update({{"layout", orm::Value(panels.layout)}});
  });
  if (e) return WriteFailed("dao.GetUserWidgetDao().UpdateByMap", e, user_id);
  return {};
}

Error ChangeWidget(std::uint64_t id, const boost::json::object& changes) {
  if (changes.empty()) return {};
  // An empty row is enough: it receives the typed values while they are converted, and just the
  // columns gathered in `values` are written.
  UserWidget row;
  orm::Map values;
  if (Error e = ColumnChanges(changes, row, values)) return e;
  if (orm::Error e = dao::GetUserWidgetDao().UpdateByMap(id, values)) return WriteFailed("dao.GetUserWidgetDao().UpdateByMap", e, 0);
  return {};
}

Error DeleteWidget(std::uint64_t id, std::int64_t& rows) {
  rows = 0;
  if (orm::Error e = dao::GetUserWidgetDao().Delete(id, &rows)) return WriteFailed("dao.GetUserWidgetDao().Delete", e, 0);
  return {};
}

// ---------------------------------------------------------------- settings

Error PersonalSettings(std::uint64_t user_id, std::vector<UserSetting>& out) {
  out.clear();
  orm::Error e = dao::GetUserSettingDao().GetByUserID(user_id, out);
  // The second read happens when the first succeeded with no rows and the defaults were written. A
  // failure in any of these steps is not reported; the caller gets an empty list.
  if (!e && out.empty() && !InitUserSetting(user_id)) e = dao::GetUserSettingDao().GetByUserID(user_id, out);
  if (e) out.clear();
  return {};
}

Error ChangePersonalSetting(std::uint64_t user_id, const std::string& key, const std::string& value) {
  // Writing the defaults first means a user who never opened the settings can still change one of
  // them.
  if (Error e = InitUserSetting(user_id)) return WriteFailed("service.InitUserSetting", e.message(), user_id);
  std::vector<UserSetting> rows;
  if (orm::Error e = dao::GetUserSettingDao().GetByUserID(user_id, rows)) return WriteFailed("dao.GetUserSettingDao().GetByUserID", e, user_id);
  // An update by key would have no row to act on for an unknown key, so the key is looked for
  // among the user's rows and refused if absent.
  if (std::none_of(rows.begin(), rows.end(), [&](const UserSetting& r) { return r.Key == key; }))
    return Error::Key("ParamError").Detail("no personal setting " + key);
  UserSetting row;
  row.Value = value;
  if (Error e = CheckColumnsFit(UserSetting::Meta(), &row, {"value"})) return e;
  if (orm::Error e = dao::GetUserSettingDao().UpdateByKeyValue(user_id, key, value))
    return WriteFailed("dao.GetUserSettingDao().UpdateByKeyValue", e, user_id);
  return {};
}

Error ResetPersonalSettings(std::uint64_t user_id, std::vector<UserSetting>& out) {
  out.clear();
  if (Error e = ResetUserSetting(user_id)) return WriteFailed("service.ResetUserSetting", e.message(), user_id);
  // By now the reset is stored, so a failure to read it back gives an empty list and not an error.
  if (dao::GetUserSettingDao().GetByUserID(user_id, out)) out.clear();
  return {};
}

Error ProjectOptions(std::uint64_t user_id, std::uint64_t project_id, UserProjectOption& out) {
  out = UserProjectOption{};
  orm::Error e = dao::GetUserProjectOptionDao().GetByUserIDProjectID(user_id, project_id, out);
  if (e.IsNotFound()) {
    // The result of the creation is not looked at; the read that follows decides, and if it fails
    // too the options come back empty.
    InitUserProjectSetting(user_id, project_id);
    e = dao::GetUserProjectOptionDao().GetByUserIDProjectID(user_id, project_id, out);
  }
  if (e) out = UserProjectOption{};
  return {};
}

// The posted values are converted before the options row is looked up or made, so a refused
// request does not create one.
Error ChangeProjectOptions(std::uint64_t user_id, std::uint64_t project_id, const boost::json::object& changes) {
  if (changes.empty()) return {};
  // Works on a copy because "display_fields" may be replaced by its parsed form while the caller's
  // object is const.
  boost::json::object columns = changes;
  // A string holding the text of a two-name JSON array becomes an array of two strings; a value
  // that is already an array is left as it is.
  if (boost::json::value* fields = columns.if_contains("display_fields"); fields && fields->is_string()) {
    try {
      *fields = orm::json::Parse(fields->get_string());
    } catch (const std::exception&) {
      return Error::Key("ParamError").Detail("display_fields: not a list of field names");
    }
  }
  UserProjectOption row;
  orm::Map values;
  if (Error e = ColumnChanges(columns, row, values)) return e;
  UserProjectOption stored;
  orm::Error e = dao::GetUserProjectOptionDao().GetByUserIDProjectID(user_id, project_id, stored);
  if (e.IsNotFound()) {
    if (Error made = InitUserProjectSetting(user_id, project_id))
      return WriteFailed("service.InitUserProjectSetting", made.message(), user_id);
    // Read again after the creation because the update below needs the id of the new row.
    e = dao::GetUserProjectOptionDao().GetByUserIDProjectID(user_id, project_id, stored);
  }
  if (e) return WriteFailed("dao.GetUserProjectOptionDao().GetByUserIDProjectID", e, user_id);
  if (orm::Error err = dao::GetUserProjectOptionDao().UpdateByMap(stored.ID, values))
    return WriteFailed("dao.GetUserProjectOptionDao().UpdateByMap", err, user_id);
  return {};
}

response::ProjectDisplayFields ProjectDisplayFieldsOf(std::uint64_t user_id, std::uint64_t project_id) {
  DisplayFieldList shown, hidden;
  GetDisplayFields(user_id, project_id, shown, hidden);
  response::ProjectDisplayFields out;
  // Both lists are made present before they are filled, so a project with nothing hidden answers
  // an empty list instead of a missing one.
  out.DisplayFields.emplace();
  out.HidedFields.emplace();
  for (const auto& f : shown) out.DisplayFields->push_back(*f);
  for (const auto& f : hidden) out.HidedFields->push_back(*f);
  return out;
}

}  // namespace morvane::service
