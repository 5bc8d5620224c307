#pragma once

// The writes of the rows of the global dictionaries: issue types, statuses,
// priorities, resolutions, complexities, fields, field types, description
// templates and rule templates. One template over the row's record, made for
// each of these in dict_rows.cpp. Each write that succeeds reloads the row's
// dictionary in the snapshot of every server and tells every browser
// (SyncDict); rule templates are no part of the snapshot and only their
// tables change.
//
// Failures come back as the answers' keys: "ServerErrorWithMsg" with the
// database's text for a refused write, "ParamError" for a change that names
// no column, "CannotModifiedReferencedData" for an entry that issues use.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "records/dict.hpp"
#include "records/request/dict.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// Inserts the row (its id is filled) and syncs its dictionary.
template <class Row>
utils::Error InsertDictRow(Row& row);

// One more than the largest order weight of the row's table (1 for an empty
// table or when the largest cannot be read).
template <class Row>
std::uint64_t NextDictOrderWeight();

// Writes the changes (JSON keys that are the columns of the row's table) to
// the row and syncs its dictionary, also when there is no change to write.
template <class Row>
utils::Error ChangeDictRow(const Row& row, const boost::json::object& changes);

struct DictRemoval {
  // Refused while issues use the entry (their type, status, priority,
  // resolution or complexity is its key; they hold values of the field).
  bool refuse_in_use = false;
  // The rows after it move one place forward, in the same transaction.
  bool close_gap = false;
};
// Deletes the row (a field is marked deleted) and syncs its dictionary.
template <class Row>
utils::Error RemoveDictRow(const Row& row, DictRemoval how);

// Writes the order of the listed rows (each a row of the table) in one
// transaction so that the dictionary's list reads them in this order:
// 100000 - k for the k-th id when the list is read by descending weight,
// 100000 + k when it is read ascending; an id listed twice keeps the weight of
// its last position. Rows not listed keep their weights.
template <class Row>
utils::Error ReorderDictRows(const std::vector<std::uint64_t>& ids, bool descending);

// ---- issue types and fields

// An issue type of the administration area: the key must be free (else the
// refusal "Key " + "DataExist" + ":"), its weight is the largest + 1, and in
// one transaction with the row the key receives the start block of its
// status-flow diagram (unless a deleted type of that key left a diagram) and
// a copy of the form layout of the type "task". Then the types and the
// layouts are synced.
utils::Error AddIssueType(model::DictIssueType& row);

// A new field definition under a name that no other field has: the given
// name's stem followed by "-" and the current second, and when another field
// has that name already "-2", "-3", ... after it.
utils::Error InsertDictField(model::DictFieldMain& row, const std::string& stem);

}  // namespace morvane::service
