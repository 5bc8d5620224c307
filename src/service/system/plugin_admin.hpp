#pragma once

// The plugin register of the administration: plain records that describe an
// add-on page (name, title, address, icon, version). Nothing is installed,
// loaded or run; the dictionary's plugin list follows every change.

#include <boost/json/object.hpp>

#include <cstdint>
#include <vector>

#include "records/request/admin.hpp"
#include "records/system.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// Every plugin, highest order weight first.
Error Plugins(std::vector<model::MainPlugin>& out);
// A new plugin from the form, after the others in order; "NameExist" when
// another has the name.
Error AddPlugin(const model::request::Plugin& in, model::MainPlugin& out);
// Writes every field of the form to the plugin (a field the form left out is
// emptied); "NameExist" when another plugin has the new name. `written` gets
// the columns written.
Error ChangePlugin(const model::MainPlugin& row, const model::request::Plugin& in, boost::json::object& written);
// Deletes the plugin; a built-in one is "SystemDefaultData". `rows` the rows deleted.
Error DeletePlugin(const model::MainPlugin& row, std::int64_t& rows);

}  // namespace morvane::service
