/*
 * Checks each posted key against the record's metadata and turns its JSON value into a column
 * value, collecting the results in `out`. The first refused key ends the pass and leaves in `out`
 * the columns accepted before it, so a caller must test the error before using the map.
 */
#include "service/shared/project_column_changes.hpp"

#include <string>

#include "orm/json.hpp"

namespace morvane::service {
namespace {

bool IsTextColumnOfChange(const orm::FieldMeta& field) { return field.type == orm::Type::kString; }

utils::Error RefusedChange(std::string_view key) {
  return utils::Error::Key("ParamError").Detail(std::string(key).substr(0, 64), ":");
}

}  // namespace

utils::Error ColumnChanges(const orm::RecordMeta& meta, const boost::json::object& changes, orm::Map& out) {
  out.clear();
  for (const auto& [key, value] : changes) {
    const orm::FieldMeta* field = meta.Column(key);
    // A secret column is refused with the same answer as an unknown key, so the reply does not
    // tell the two apart.
    if (field == nullptr || field->Has(orm::kPk) || field->Has(orm::kStampCreated) ||
        field->Has(orm::kStampUpdated) || field->Has(orm::kSoftDelete) || field->Has(orm::kSecret)) {
      return RefusedChange(key);
    }
    // Keeps its default state for an accepted null, since that case only breaks out of the switch.
    orm::Value column;
    switch (value.kind()) {
      case boost::json::kind::null:
        if (field->Has(orm::kNotNull)) return RefusedChange(key);
        break;
      case boost::json::kind::bool_: column = value.get_bool(); break;
      case boost::json::kind::int64: column = value.get_int64(); break;
      case boost::json::kind::uint64: column = value.get_uint64(); break;
      case boost::json::kind::double_: column = value.get_double(); break;
      case boost::json::kind::string: column = std::string(value.get_string()); break;
      case boost::json::kind::array:
      case boost::json::kind::object:
        if (!IsTextColumnOfChange(*field)) return RefusedChange(key);
        column = orm::json::Serialize(value);
        break;
    }
    out.emplace(std::string(key), std::move(column));
  }
  return {};
}

}  // namespace morvane::service
