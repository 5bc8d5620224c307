#pragma once

// Custom fields: the vocabulary of field types, the two conversions of a
// field's default value between its stored text and its typed form, and the
// custom field values of issues.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "records/issue.hpp"
#include "records/request/issue.hpp"

namespace morvane::service {

// The 41 field type names in their fixed order ("Text", "TextArea", ...,
// "DictIssueComplex"); a type is one of them, compared exactly.
const std::vector<std::string>& GlobalIssueFieldType();
bool IsGlobalIssueFieldType(std::string_view type);

// The kinds of a default value: "string", "number", "array", "object", "boolean".
// Stored text to typed value: "string" and "boolean" the text itself, "number"
// a signed decimal integer (0 when the text is not one), "array" and "object"
// the decoded JSON (the empty text for an empty text, null when it does not
// decode), any other kind the empty text.
boost::json::value ConvertStr2SelfVal(std::string_view kind, std::string_view text);
// Typed value to stored text: "array" and "object" the JSON text; "number"
// integers in decimal, fractions in plain shortest form, texts unchanged,
// anything else its JSON text; "string" and "boolean" a text unchanged and any
// other value in its text form (true, 3); any other kind the empty text.
std::string Convert2Str(std::string_view kind, const boost::json::value& value);

// ---- values of issues (inside the caller's transaction)

// One value row per item, in order, for a new issue.
orm::Error InsertIssueCustomValues(orm::Session& s, std::uint64_t issue_id, std::uint64_t project_id,
                                   const std::vector<model::IssueCustomField>& items);
// Each item updates the issue's stored value of its field with its non-empty
// fields, or adds a row when the field has none; values of unnamed fields stay.
orm::Error SyncIssueCustomValues(orm::Session& s, std::uint64_t issue_id, std::uint64_t project_id,
                                 const std::vector<model::IssueCustomField>& items);

// Whether issues use a dictionary entry, in the caller's session: `n` is 1
// when an issue holds a value of the custom field, or when the issue column
// (a column of the issue table) holds the key, else 0.
orm::Error CountFieldValuesInUse(orm::Session& s, std::uint64_t field_id, std::int64_t& n);
orm::Error CountIssuesWithKey(orm::Session& s, std::string_view issue_column, const std::string& key, std::int64_t& n);

}  // namespace morvane::service
