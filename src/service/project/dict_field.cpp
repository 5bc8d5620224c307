/*
 * Adds, changes and decodes the definitions of issue fields. A new field is built as a complete
 * record with fixed defaults and handed to InsertDictField; a change is cut down to the keys the
 * field may take and handed to ChangeDictRow. Transactions, logging and syncing are left to those
 * two. Decoding turns the texts stored in a row into JSON values and takes a custom field's type
 * from the cached dictionaries.
 */
#include "service/project/dict_field.hpp"

#include <boost/json/parse.hpp>

#include <array>
#include <string_view>

#include "global/database.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "records/issue.hpp"
#include "service/issue/custom_field.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/dict_rows.hpp"

namespace morvane::service {
utils::Error AddDictField(const model::request::DictIssueFieldStruct& in, model::DictFieldMain& row) {
  if (!IsGlobalIssueFieldType(in.Type)) return utils::Error::Key("ParamNotInValidRangeError");
  row = {};
  row.Title = in.Title;
  row.Type = in.Type;
  row.DefaultValueType = in.DefaultValueType;
  row.DefaultValue = Convert2Str(in.DefaultValueType, in.DefaultValue);
  row.Options = in.Options;
  row.IsSystem = 0;
  row.IsDrag = 1;
  row.IsQuery = 1;
  row.IsSort = 1;
  row.QueryOperator = "=,!=";
  row.IsBoardColumnQuery = 2;
  row.Width = 180;
  row.DefaultLength = 180;
  row.OrderWeight = static_cast<decltype(row.OrderWeight)>(NextDictOrderWeight<model::DictFieldMain>());
  // The posted type is the stem of the generated name, so the request supplies the title but not
  // the name.
  return InsertDictField(row, in.Type);
}

utils::Error ChangeDictField(const model::DictFieldMain& row, const boost::json::object& changes) {
  std::string type;
  if (const boost::json::value* posted = changes.if_contains("type"); posted && posted->is_string()) {
    type = std::string(posted->get_string());
  }
  // A "type" that is missing or no string leaves the text empty and is judged by this same check,
  // before the row is looked at.
  if (!IsGlobalIssueFieldType(type)) return utils::Error::Key("ParamNotInValidRangeError");
  boost::json::object write;
  if (row.IsSystem == 1) {
    for (std::string_view key : std::array<std::string_view, 3>{"title", "default_value", "default_value_type"}) {
      if (const boost::json::value* v = changes.if_contains(key)) write[key] = *v;
    }
  } else {
    // Issues' values are counted only when the type really differs; posting the present type again
    // costs no query.
    if (type != row.Type) {
      std::int64_t used = 0;
      if (orm::Error e = CountFieldValuesInUse(*GlobalDB, row.ID, used)) {
        return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
      }
      if (used > 0) return utils::Error::Key("CannotModifiedReferencedData");
    }
    write = changes;
  }
  return ChangeDictRow(row, write);
}

response::DictFieldMain DecodedDictField(const model::DictFieldMain& row) {
  response::DictFieldMain out;
  static_cast<model::DictFieldMain&>(out) = row;
  if (row.Options.empty()) {
    out.OptionsObj = "";
  } else {
    boost::system::error_code ec;
    // The overload with an error code reports malformed text in ec, where the plain one would
    // throw.
    boost::json::value options = boost::json::parse(row.Options, ec);
    out.OptionsObj = ec ? boost::json::value(nullptr) : std::move(options);
  }
  if (row.IsSystem == 1) {
    out.ConvertDefaultValue = ConvertStr2SelfVal(row.DefaultValueType, row.DefaultValue);
    out.FieldType = boost::json::object();
  } else {
    out.ConvertDefaultValue = nullptr;
    model::DictFieldType type = DictLookup<&response::DictMap::FieldTypes>(row.Type).value_or(model::DictFieldType{});
    out.FieldType = orm::json::Put(type);
  }
  return out;
}

}  // namespace morvane::service
