#include "service/shared/user_format.hpp"

#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/url.hpp"

namespace morvane::service {

response::UserFormatted FormatUser(const model::User& user) {
  response::UserFormatted out;
  if (user == model::User{}) return out;
  // Encoding leaves the secrets out (the password digest, the tokens).
  static_cast<model::User&>(out) = user;
  // The answer's own colour members stand in for the user's under the same keys.
  out.AvatarForeground = user.AvatarForeground;
  out.AvatarBackground = user.AvatarBackground;
  out.CreateTimeText = utils::GetFormatDateTime(user.CreatedAt, Setting("datetime_format"));
  if (user.AvatarType == "url") {
    auto [exists, address] = utils::ConvertRelateUrl2Abs(user.Avatar);
    out.Avatar = address;
    out.AvatarExist = exists;
  }
  return out;
}

}  // namespace morvane::service
