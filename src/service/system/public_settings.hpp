#pragma once

// What the browser client reads of the system settings and of the fixed
// option lists: the settings of one module (the secret ones empty), the
// installed language, the extensions allowed for attachments, the names of
// the project permissions and the grouped list of time zones. Settings are
// read from the table (through its read cache), not from the settings map.

#include <boost/json/array.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// Whether the setting holds a secret (a password, key or token): outside the
// administration it is answered empty, inside it masked.
bool IsSecretSetting(std::string_view key);

// The settings of the module ("" for every module), key to value, the
// secret ones empty. A failed read is answered with its own text.
Error ModuleSettings(const std::string& module, std::map<std::string, std::string>& out);
// The value of the setting "language"; a missing row is a failure.
Error InstalledLanguage(std::string& out);
// The pieces of "allow_upload_attachment_ext" with every white space removed
// (the fallback list when nothing is left), split at each comma, untrimmed.
Error AllowedAttachmentExts(std::vector<std::string>& out);
// The seventeen project permission names, in their fixed order.
std::vector<std::string> ProjectPermissionNames();
// The thirty-two time-zone groups, {"label", "children": [{"label", "value"}]},
// the first labelled with "FrequentUse" in the caller's language.
boost::json::array TimezoneGroups(const Caller& caller);

}  // namespace morvane::service
