#pragma once

// The users a request of the administration area lists: a non-empty list of
// ids, each once, every one a user (a missing one refuses the whole list).

#include <optional>
#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

inline Result<Ids> PostedUserIds(web::Context& c, const std::optional<std::vector<std::uint64_t>>& posted) {
  if (!posted || posted->empty()) return ParamError();
  auto ids = IdList(*posted);
  if (!ids) return ids;
  auto users = LoadAll<model::User>(c, *ids);
  if (!users) return users.answer();
  return ids;
}

}  // namespace morvane::api
