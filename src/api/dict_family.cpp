#include "api/dict_family.hpp"

#include <boost/json/parse.hpp>

namespace morvane::api::dict {

Result<Ids> ReorderedIds(web::Context& c) {
  boost::system::error_code ec;
  boost::json::value body = boost::json::parse(c.Body(), ec);
  if (ec || !body.is_object()) return ParamError();
  const boost::json::value* list = body.as_object().if_contains("id_arr");
  // No list, or null, is the empty list.
  if (list == nullptr || list->is_null()) return Ids{};
  return IdList(*list);
}

}  // namespace morvane::api::dict
