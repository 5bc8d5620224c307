#pragma once

// The locking reads by key that start the write transactions of the users and
// the settings, on the session of the transaction: the rows stay locked until
// it ends, so that two changes of one row follow one another.

#include <string>
#include <vector>

#include "orm/db.hpp"
#include "records/system.hpp"
#include "records/user.hpp"

namespace morvane::dao {

// The users with the name (none or one), locked.
orm::Error LockUsersByName(orm::Session& s, const std::string& username, std::vector<model::User>& out);
// The setting rows with the key (none or one), locked.
orm::Error LockSettingsByKey(orm::Session& s, const std::string& key, std::vector<model::MainSetting>& out);

}  // namespace morvane::dao
