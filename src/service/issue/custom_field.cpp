/*
 * Holds the names of the field types, converts default values between stored text and JSON values,
 * and writes the custom field values of issues. The conversions answer bad input with a fallback
 * value and not with an error. The write functions work in the caller's session and stop at the
 * first database error, leaving it to the caller's transaction to undo the rows written before it.
 */
#include "service/issue/custom_field.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <map>

#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "utils/convert.hpp"

namespace morvane::service {

using model::IssueCustomField;
using model::IssueFieldCustomValue;

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
const std::vector<std::string>& GlobalIssueFieldType() {
  static const std::vector<std::string> names = {
      "Text",           "TextArea",          "Select",           "MultipleSelect",    "Tag",
      "Radio",          "Checkbox",          "Number",           "Slider",            "Rate",
      "ColorPicker",    "Switch",            "Date",             "Time",              "DateTime",
      "UploadFile",     "UploadImg",         "Vditor",           "RichText",          "Project",
      "ProjectVersion", "Attachment",        "ProjectIssue",     "ProjectIssues",     "ProjectModule",
      "ProjectModules", "ProjectSprint",     "ProjectSprints",   "ProjectLabel",      "ProjectLabels",
      "ProjectMilestone", "ProjectMilestones", "ProjectUser",    "ProjectUsers",      "ProjectTable",
      "ProjectTables",  "DictIssueType",     "DictIssuePriority", "DictIssueResolution", "DictIssueStatus",
      "DictIssueComplex"};
  return names;
}

bool IsGlobalIssueFieldType(std::string_view type) {
  const auto& names = GlobalIssueFieldType();
  return std::find(names.begin(), names.end(), type) != names.end();
}

boost::json::value ConvertStr2SelfVal(std::string_view kind, std::string_view text) {
  if (kind == "string" || kind == "boolean") return boost::json::value(boost::json::string(text));
  if (kind == "number") {
    std::int64_t n = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, n);
    // The whole text must be the number: "12" gives 12, while "12a", "+5", " 7", the empty text
    // and a value beyond 64 bits give 0.
    if (ec != std::errc() || ptr != end || text.empty()) n = 0;
    return boost::json::value(n);
  }
  if (kind == "array" || kind == "object") {
    // Handled before the parser, which would report an empty text as an error and so turn it into
    // null.
    if (text.empty()) return boost::json::value(boost::json::string());
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec);
    if (ec) return nullptr;
    return v;
  }
  return boost::json::value(boost::json::string());
}

// Not an exact inverse of ConvertStr2SelfVal: the number text "12a" is read as 0 and goes back as
// "0".
std::string Convert2Str(std::string_view kind, const boost::json::value& value) {
  if (kind == "array" || kind == "object") return orm::json::Serialize(value);
  if (kind == "number") {
    if (value.is_null()) return "null";
    return utils::Interface2Str(value);
  }
  if (kind == "string" || kind == "boolean") return utils::Interface2Str(value);
  return "";
}

namespace {

// Leaves the row's own id unset, which suits an insert; SyncIssueCustomValues fills it in to
// update a stored row.
IssueFieldCustomValue ValueRow(std::uint64_t issue_id, std::uint64_t project_id, const IssueCustomField& item) {
  IssueFieldCustomValue row;
  row.IssueID = issue_id;
  row.ProjectID = project_id;
  row.FieldID = item.FieldID;
  row.Value = item.Value;
  return row;
}

// Logs the row that failed and still returns the error, since the caller has to end its
// transaction.
orm::Error InsertValue(orm::Session& s, IssueFieldCustomValue& row) {
  orm::Error e = s.Insert(row);
  if (e)
    GlobalLogger->Error("dao.GetIssueFieldCustomValueDao().Insert err:" + e.message(), {{"row", orm::json::Encode(row)}});
  return e;
}

}  // namespace

orm::Error InsertIssueCustomValues(orm::Session& s, std::uint64_t issue_id, std::uint64_t project_id,
                                   const std::vector<IssueCustomField>& items) {
  for (const auto& item : items) {
    IssueFieldCustomValue row = ValueRow(issue_id, project_id, item);
    if (orm::Error e = InsertValue(s, row)) return e;
  }
  return {};
}

orm::Error SyncIssueCustomValues(orm::Session& s, std::uint64_t issue_id, std::uint64_t project_id,
                                 const std::vector<IssueCustomField>& items) {
  std::vector<IssueFieldCustomValue> stored;
  if (orm::Error e = s.Model<IssueFieldCustomValue>().Where("issue_id = ?", issue_id).Order("id").Find(stored))
    return e;
  std::map<std::uint64_t, std::uint64_t> row_of_field;  // the later row of a field counts
  // The rows come in ascending id and later ones overwrite earlier ones: of rows 5 and 9 for one
  // field, 9 is the one updated.
  for (const auto& v : stored) row_of_field[v.FieldID] = v.ID;
  for (const auto& item : items) {
    IssueFieldCustomValue row = ValueRow(issue_id, project_id, item);
    if (auto found = row_of_field.find(item.FieldID); found != row_of_field.end()) {
      // With the id set, the update goes to the stored row of the field.
      row.ID = found->second;
      if (orm::Error e = s.Update(row)) {
        GlobalLogger->Error("dao.GetIssueFieldCustomValueDao().UpdateByObj err:" + e.message(),
                            {{"row", orm::json::Encode(row)}});
        return e;
      }
    } else {
      if (orm::Error e = InsertValue(s, row)) return e;
      // A second item for the same field in this call then updates the new row instead of adding
      // another. This relies on the insert having filled in `row.ID`.
      row_of_field[row.FieldID] = row.ID;
    }
  }
  return {};
}

orm::Error CountFieldValuesInUse(orm::Session& s, std::uint64_t field_id, std::int64_t& n) {
  return s.Model<model::IssueFieldCustomValue>().Where("field_id = ?", field_id).Limit(1).Count(n);
}

orm::Error CountIssuesWithKey(orm::Session& s, std::string_view issue_column, const std::string& key, std::int64_t& n) {
  // A column name cannot be bound as a value, so it is quoted into the text, while the key is
  // bound.
  const std::string condition = orm::Quote(issue_column) + " = ?";
  return s.Model<model::Issue>().Where(condition, key).Limit(1).Count(n);
}

}  // namespace morvane::service
