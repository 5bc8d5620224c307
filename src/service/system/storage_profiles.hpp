#pragma once

// The administration of the storage back ends that attachments and documents
// go to (the local disk and the object stores, one profile per type). The
// profiles' keys are written, never answered: answers tell only whether a key
// is stored, and a change that leaves a key out (or posts it empty or masked)
// keeps the stored one.

#include <boost/json/object.hpp>

#include <vector>

#include "records/request/admin.hpp"
#include "records/response/account.hpp"
#include "records/system.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The profile as answered: which setting uses it, whether its keys are set.
response::OssInfo StorageInfo(const model::MainOss& row);
Error StorageProfiles(std::vector<response::OssInfo>& out);
// A new profile: "is_public_bucket" 0 or 1 ("ParamNotInValidRangeError"),
// one profile per type ("DataExist").
Error AddStorageProfile(const model::request::FormCloudStorage& in, model::MainOss& out);
// Writes the posted keys of the form to the profile, under the same rules;
// `written` receives the keys written, the secret ones masked.
Error ChangeStorageProfile(const model::MainOss& row, const boost::json::object& changes, boost::json::object& written);
// The local and the built-in profiles ("SystemDefaultData") and the ones in
// use for attachments or documents ("CannotOperationUsingData") stay.
Error DeleteStorageProfile(const model::MainOss& row);

}  // namespace morvane::service
