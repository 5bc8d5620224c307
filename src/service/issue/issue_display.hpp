#pragma once

// The columns of a project's issue table: the list the project imposes on
// its members, else the member's own list, else the default list; and the
// fields left to add. The fields are the entries of the current dictionary
// snapshot, shared with it (and with their JSON texts) instead of copied.

#include <cstdint>
#include <string>
#include <vector>

#include "orm/shared_record.hpp"
#include "records/dict.hpp"
#include "records/project.hpp"

namespace morvane::service {

// The default columns, in order.
const std::vector<std::string>& DefaultDisplayFieldNames();

// Fields of the dictionary, each kept alive with its snapshot.
using DisplayFieldList = std::vector<orm::Shared<model::DictFieldMain>>;

// The fields shown (in list order; a listed name that is no field adds
// nothing, a name listed twice adds its field twice) and every other field of
// the dictionary.
void GetDisplayFields(std::uint64_t user_id, std::uint64_t project_id, DisplayFieldList& shown,
                      DisplayFieldList& hidden);
// The same with the project's option row already read (by the formatting of
// the same request).
void GetDisplayFields(std::uint64_t user_id, std::uint64_t project_id, const model::ProjectOption& project,
                      DisplayFieldList& shown, DisplayFieldList& hidden);

}  // namespace morvane::service
