#pragma once

// The columns of a project's issue table: the list the project imposes on
// its members, else the member's own list, else the default list; and the
// fields left to add.

#include <cstdint>
#include <string>
#include <vector>

#include "records/dict.hpp"
#include "records/project.hpp"

namespace morvane::service {

// The default columns, in order.
const std::vector<std::string>& DefaultDisplayFieldNames();

// The fields shown (in list order; a listed name that is no field adds
// nothing, a name listed twice adds its field twice) and every other field of
// the dictionary.
void GetDisplayFields(std::uint64_t user_id, std::uint64_t project_id, std::vector<model::DictFieldMain>& shown,
                      std::vector<model::DictFieldMain>& hidden);
// The same with the project's option row already read (by the formatting of
// the same request).
void GetDisplayFields(std::uint64_t user_id, std::uint64_t project_id, const model::ProjectOption& project,
                      std::vector<model::DictFieldMain>& shown, std::vector<model::DictFieldMain>& hidden);

}  // namespace morvane::service
