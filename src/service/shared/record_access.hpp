#pragma once

// Records read by id for a caller, with the rule that says whose they are.
//
// Every table record has an owner rule: a project (its "project_id" column,
// or, for a record reached through a parent, the parent's project), a user
// (personal records: dashboards, follows, messages, assistant sessions), or
// nobody (shared data such as dictionaries, which the route's own check
// guards). The handler kit loads records through ReadRecord and decides with
// the owner whether the request may touch them; see api/kit.hpp.
//
// The rules are one table in record_access.cpp, keyed by the record's name. A
// record without an entry is owned by its "project_id" column when it has one;
// a record that has neither cannot be loaded (the read refuses), so a new
// record type is never opened by accident.

#include <cstdint>
#include <string>
#include <vector>

#include "orm/error.hpp"
#include "orm/meta.hpp"

namespace morvane::service {

struct RecordOwner {
  enum class Kind {
    kNone,     // the record type has no owner rule: nobody may load it by id
    kProject,  // `id` is the project that owns the record
    kUser,     // `id` is the user that owns the record
    kShared,   // shared data: the route's check is all there is
  };
  Kind kind = Kind::kNone;
  std::uint64_t id = 0;
};

// The row of the record's table with the id (soft-deleted rows count as
// missing) into `record`, which is a record of that type. The not-found error
// when there is none.
orm::Error ReadRecord(const orm::RecordMeta& meta, std::uint64_t id, void* record);
// The rows with the listed ids (each once); `next` gives the record for the
// next row. Rows that do not exist are simply not read.
orm::Error ReadRecords(const orm::RecordMeta& meta, const std::vector<std::uint64_t>& ids,
                       const std::function<void*()>& next);

// Who owns a record that was read: its project, through its parent when the
// rule names one (which costs one read of the parent's project), or its user.
orm::Error OwnerOf(const orm::RecordMeta& meta, const void* record, RecordOwner& out);

// Whether the user may see the project: a member of it (any role) or a holder
// of the global right to manage projects. A failed read counts as no.
bool CanSeeProject(std::uint64_t user_id, std::uint64_t project_id);

// The names of the table records that have no owner rule (for the tests: the
// list must stay empty).
std::vector<std::string> RecordsWithoutOwnerRule(const std::vector<const orm::RecordMeta*>& tables);

}  // namespace morvane::service
