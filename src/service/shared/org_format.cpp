/*
 * Builds an organisation's presented form from its stored row.
 */
#include "service/shared/org_format.hpp"

#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/url.hpp"

namespace morvane::service {

response::MainOrgResponse FormatOrg(const model::Org& org) {
  response::MainOrgResponse out;
  // Copies the stored fields first; done later, this would overwrite the converted avatar address
  // with the stored one.
  static_cast<model::Org&>(out) = org;
  auto [exists, address] = utils::ConvertRelateUrl2Abs(org.Avatar);
  out.Avatar = address;
  out.AvatarExist = exists;
  out.CreatedAtText = utils::GetFormatDateTime(org.CreatedAt, Setting("datetime_format"));
  return out;
}

}  // namespace morvane::service
