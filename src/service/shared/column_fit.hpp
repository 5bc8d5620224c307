#pragma once

// Whether a record's values fit the columns they are written to, checked
// before the write so that a value too long or too large is refused as the
// caller's mistake instead of failing in the database.

#include <string_view>
#include <vector>

#include "orm/meta.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// "ParamError" naming the first of the listed columns (every stored column
// when none is listed) whose value its column cannot hold: a text longer than
// its char, varchar or text column (in characters, bytes for text), a number
// outside its integer column's range. With `copied_into`, the values must
// also fit the columns of that name in that table, which they are copied to
// later (a template's rows into a project's).
Error CheckColumnsFit(const orm::RecordMeta& meta, const void* record, const std::vector<std::string_view>& columns = {},
                      const orm::RecordMeta* copied_into = nullptr);

}  // namespace morvane::service
