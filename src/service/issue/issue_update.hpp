#pragma once

// Changing an issue from a map of column names to new values, and keeping the
// tables that repeat its lists (versions, labels, assistants), its custom
// field values, its attachments and the parents' subtask counters in line.
//
// Keys are checked against the issue table's columns before anything is
// written, columns that only the server sets (id, number, project,
// organisation, creator, counters, stamps) are refused, and values are bound
// with their kind checked against the column. The row and its side tables are
// written in one transaction: a failure leaves the issue as it was.

#include <boost/json/fwd.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "records/issue.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// The change map of an update: issue column names to new values.
using IssueChangeMap = std::map<std::string, boost::json::value>;

// The keys that name an issue column but may not be changed through a map.
bool IsIssueWriteProtected(std::string_view column);

// The change map of posted keys (the request's keys of an issue change): the
// reporter and the assignee are posted as "reporter_user_id" and
// "assignee_user_id" and stored in "reporter_id" and "assignee_id".
IssueChangeMap IssueChangeMapOf(const boost::json::object& posted);

// The date text of "start_date_time" and "due_date_time": a date alone, a
// date with a time of day ("2024-05-01 09:30:00", "2024-05-01T09:30"), or an
// ISO 8601 date-time with a zone, which is moved into the server's zone.
// Written as "YYYY-MM-DD HH:MM:SS"; nothing when the text does not read.
std::optional<std::string> NormalizeIssueDate(std::string_view text);

// Changes the issue. The map is rewritten in place (the callers hand it on to
// the update event): "modifier_id" becomes the current user, the id lists
// their JSON text, the two dates their normalised text, and a status that the
// strict flow refuses within a larger change is dropped. `before` receives the
// issue as it was. The error's key is "DataNotFound",
// "StrictStatusFlowEnabledNotAllowed" or "ServerErrorWithMsg" (with "msg").
utils::Error IssueUpdate(std::uint64_t current_user_id, std::uint64_t issue_id, IssueChangeMap& map,
                         model::Issue& before);

// Brings the side tables in line with a change that was just written to the
// issue row, inside the caller's transaction. Attachments that the change
// dropped are collected into `removed_attachments` for RemoveIssueAttachments
// after the commit.
utils::Error SyncRedundantField(orm::Session& s, std::uint64_t issue_id, const IssueChangeMap& map,
                                const model::Issue& before, std::vector<std::uint64_t>& removed_attachments);
// The same in a transaction of its own, for a caller that wrote the row itself.
utils::Error SyncRedundantField(std::uint64_t issue_id, const IssueChangeMap& map, const model::Issue& before);

// ---- the lists beside an issue

enum class IssueSideList { kEffectVersion, kFixVersion, kLabel, kAssistant };
// One row per id, in order (duplicates included).
orm::Error InsertIssueSideRows(orm::Session& s, IssueSideList list, std::uint64_t issue_id,
                               const std::vector<std::uint64_t>& ids);
// Every row of the issue in that list replaced by one row per id.
orm::Error ReplaceIssueSideRows(orm::Session& s, IssueSideList list, std::uint64_t issue_id,
                                const std::vector<std::uint64_t>& ids);

// ---- attachments that an update drops

// Deletes the listed attachments of the issue (only those bound to it), with
// their stored files.
void RemoveIssueAttachments(std::uint64_t issue_id, const std::vector<std::uint64_t>& ids);

}  // namespace morvane::service
