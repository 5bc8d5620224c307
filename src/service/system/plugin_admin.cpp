/*
 * Keeps the plugin register: lists, adds, changes and deletes its records. Adding and changing
 * both turn the form into a record with FromForm, check that it fits the columns and ask NameTaken
 * whether the name is free before they write. Each successful write is followed by a reload of the
 * "plugins" dictionary data, while a refused or failed one returns before it.
 */
#include "service/system/plugin_admin.hpp"

#include <boost/json/value_from.hpp>

#include <string_view>

#include "dao/org_dao.hpp"
#include "global/logger.hpp"
#include "orm/fields.hpp"
#include "orm/json.hpp"
#include "service/shared/column_changes.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/system/admin_settings.hpp"

namespace morvane::service {
namespace {

// The plugin columns that the form writes, all of them on every change.
constexpr std::string_view kFormColumns[] = {"icon", "icon_type", "icon_foreground", "icon_background",
                                             "name", "title",     "description",     "version",
                                             "url",  "company",   "enable",          "is_display"};

// The plugin with the form's values in those columns.
model::MainPlugin FromForm(const model::request::Plugin& in) {
  // Goes through JSON, so form fields and record columns meet by their key names. What the form
  // does not carry keeps the default of a new record.
  model::MainPlugin row;
  FromJson(boost::json::value_from(in), row);
  return row;
}

// Whether a plugin other than `self` has the name.
Error NameTaken(const std::string& name, std::uint64_t self, bool& taken) {
  taken = false;
  model::MainPlugin other;
  orm::Error e = dao::GetMainPluginDao().GetByName(name, other);
  // Not finding the name is the good case here; only another error is a failure of the lookup.
  if (e && !e.IsNotFound()) return AdminStoreFailed("dao.GetMainPluginDao().GetByName", e);
  // `self` lets a plugin keep its own name. AddPlugin passes 0, so any stored plugin with the name
  // counts.
  taken = !e && other.ID != 0 && other.ID != self;
  return {};
}

}  // namespace

Error Plugins(std::vector<model::MainPlugin>& out) {
  if (orm::Error e = dao::GetMainPluginDao().Gets(out)) return Error::Key("ServerError").Detail(e.message());
  return {};
}

Error AddPlugin(const model::request::Plugin& in, model::MainPlugin& out) {
  out = FromForm(in);
  if (Error e = CheckColumnsFit(model::MainPlugin::Meta(), &out)) return e;
  bool taken = false;
  if (Error e = NameTaken(in.Name, 0, taken)) return e;
  if (taken) return Error::Key("NameExist");
  const auto dao = dao::GetMainPluginDao();
  // Set after FromForm, so the form cannot make a plugin built-in, which DeletePlugin would refuse
  // to delete.
  out.IsSystem = 0;
  // One above the highest weight in use: with 7 as the highest, the new plugin gets 8.
  out.OrderWeight = dao.GetMaxOrderWeight() + 1;
  if (orm::Error e = dao.Insert(out)) return AdminStoreFailed("dao.GetMainPluginDao().Insert", e);
  ReloadDictData("plugins");
  return {};
}

Error ChangePlugin(const model::MainPlugin& row, const model::request::Plugin& in, boost::json::object& written) {
  written.clear();
  const model::MainPlugin changed = FromForm(in);
  if (Error e = CheckColumnsFit(model::MainPlugin::Meta(), &changed)) return e;
  // An unchanged name needs no lookup.
  if (in.Name != row.Name) {
    bool taken = false;
    if (Error e = NameTaken(in.Name, row.ID, taken)) return e;
    if (taken) return Error::Key("NameExist");
  }
  orm::Map columns;
  const boost::json::value form = boost::json::value_from(in);
  // Every name in kFormColumns must be both a column of the record and a key of the form: the
  // column pointer is dereferenced unchecked, and at() throws on a missing key. The table gets the
  // converted value, `written` the form's own.
  for (std::string_view column : kFormColumns) {
    columns[std::string(column)] = orm::FieldValue(*model::MainPlugin::Meta().Column(column), &changed);
    written[column] = form.as_object().at(column);
  }
  if (orm::Error e = dao::GetMainPluginDao().UpdateByMap(row.ID, columns)) {
    GlobalLogger->Error("dao.GetMainPluginDao().UpdateByMap err :" + e.message(), {{"id", row.ID}});
    // Filled before the update, so it is emptied again: after a failure it must not name columns
    // that were not stored.
    written.clear();
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  ReloadDictData("plugins");
  return {};
}

Error DeletePlugin(const model::MainPlugin& row, std::int64_t& rows) {
  rows = 0;
  // Checked on the record the caller passed in, before the table is touched.
  if (row.IsSystem == 1) return Error::Key("SystemDefaultData");
  if (orm::Error e = dao::GetMainPluginDao().Delete(row.ID, &rows)) {
    GlobalLogger->Error("dao.GetMainPluginDao().IssueDelete err :" + e.message(), {{"id", row.ID}});
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  ReloadDictData("plugins");
  return {};
}

}  // namespace morvane::service
