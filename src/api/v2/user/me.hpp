#pragma once

#include <optional>
#include <vector>

#include <boost/json/object.hpp>

#include "api/common.hpp"
#include "orm/db.hpp"

namespace morvane::api {

// userApi's own record of the signed-in user, the avatar and profile changes,
// the password change and the sign-out.
std::vector<NamedHandler> UserMeHandlers();

// ---- shared by the handlers that write user rows

// The posted values as the columns of an update: texts, numbers, booleans and
// null; nothing when a value is a list or an object.
std::optional<orm::Map> UserColumns(const boost::json::object& values);
// Empties what no answer, push or event of a user carries: the password
// digest and every token (sign-in and device tokens).
void DropSecrets(model::User& user);
inline model::User WithoutSecrets(model::User user) {
  DropSecrets(user);
  return user;
}
// Whether a posted avatar may be stored: an address with a scheme, or a path
// that stays inside the attachment folder (no ".." segment).
bool AvatarAllowed(std::string_view avatar);

}  // namespace morvane::api
