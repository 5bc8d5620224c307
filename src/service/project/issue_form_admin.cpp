/*
 * Reads and saves the form layouts of issue types and manages their tabs. A layout is a set of
 * rows, one per field, chosen by issue type key and form type; reading joins them with the field
 * definitions of the cached dictionaries, and saving replaces the whole set. Tabs are rows of
 * their own that layout rows name by id, while the default tab is not stored but added at the
 * front when a form is read. Every successful write ends with a sync of the dictionaries it
 * changed, after the transaction.
 */
#include "service/project/issue_form_admin.hpp"

#include <boost/json/parse.hpp>

#include <charconv>

#include "dao/base.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/issue/custom_field.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/dict_sync.hpp"
#include "utils/record.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

using model::DictIssueUI;
using model::DictIssueUITab;

utils::Error FormWriteRefused(const orm::Error& err) {
  return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", err.message());
}

const std::string& UiTable() { return dao::GetTableNameByStruct<DictIssueUI>(); }
const std::string& TabTable() { return dao::GetTableNameByStruct<DictIssueUITab>(); }

// The entry of a dictionary field's default value, without its empty keys.
boost::json::value DefaultEntry(const model::DictFieldMain& field, const DictSet& dict) {
  // A generic lambda, because each dictionary's map holds another record type. The field's default
  // value is the key looked up; an unknown key and a failed conversion both give an empty object,
  // so the form still loads.
  auto entry = [&](const auto& map) -> boost::json::value {
    auto it = map.find(field.DefaultValue);
    if (it == map.end()) return boost::json::object();
    auto [out, err] = utils::Struct2MapByJsonNotDefault(it->second);
    if (err) return boost::json::object();
    return out;
  };
  if (field.Type == "DictIssueType") return entry(dict.Get<&response::DictMap::IssueTypes>().map);
  if (field.Type == "DictIssuePriority") return entry(dict.Get<&response::DictMap::IssuePriority>().map);
  if (field.Type == "DictIssueResolution") return entry(dict.Get<&response::DictMap::IssueResolve>().map);
  if (field.Type == "DictIssueStatus") return entry(dict.Get<&response::DictMap::IssueStatuses>().map);
  if (field.Type == "DictIssueComplex") return entry(dict.Get<&response::DictMap::IssueComplex>().map);
  return boost::json::object();
}

// A decimal id of a tab key ("0" included); false for anything else.
bool TabIdOf(std::string_view text, std::uint64_t& id) {
  // The whole text must be consumed: "12" gives 12 and "007" gives 7, while "12a" stops early,
  // "-1" does not parse as unsigned and a number beyond 64 bits reports an error.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

utils::Error LayoutRefused(std::string what) { return utils::Error::Key("ParamError").Detail(std::move(what)); }

}  // namespace

utils::Error GetIssueFormUIs(const std::string& issue_type_key, const std::string& ui_type,
                             response::IssueFormUIs2& out) {
  out = {};
  std::vector<DictIssueUI> items;
  if (orm::Error e = orm::From<DictIssueUI>(*GlobalDB)
                         .Where("issue_type_key = ? AND form_type = ?", issue_type_key, ui_type)
                         .Order("order_weight asc")
                         .Find(items)) {
    return FormWriteRefused(e);
  }
  std::vector<DictIssueUITab> tabs;
  if (utils::Error err = GetIssueFormTabs(issue_type_key, ui_type, tabs)) return err;
  // One snapshot serves the whole form. The references below point into it, so this pointer has to
  // outlive them.
  std::shared_ptr<const DictSet> set = GetDictSet();
  const auto& fields = set->Get<&response::DictMap::Fields>().map;
  const auto& field_types = set->Get<&response::DictMap::FieldTypes>().map;
  std::vector<response::IssueFormItem2> form;
  for (const DictIssueUI& item : items) {
    response::IssueFormItem2 f;
    auto field = fields.find(item.FieldID);
    // A layout row whose field is not in the snapshot is still listed, with an empty definition.
    // The layout's own values are assigned after this copy, so the definition cannot overwrite
    // them.
    if (field != fields.end()) static_cast<model::DictFieldMain&>(f) = field->second;
    const model::DictFieldMain& def = f;
    f.TabID = item.TabID;
    f.IssueTypeKey = item.IssueTypeKey;
    f.UIType = item.FormType;
    f.OrderWeight = item.OrderWeight;
    f.Required = item.Required;
    if (def.Options.empty()) {
      f.OptionsObj = "";
    } else {
      boost::system::error_code ec;
      boost::json::value options = boost::json::parse(def.Options, ec);
      f.OptionsObj = ec ? boost::json::value(nullptr) : std::move(options);
    }
    // Here each field gets both its typed default value and its field type, whereas
    // DecodedDictField fills one or the other depending on IsSystem.
    f.ConvertDefaultValue = ConvertStr2SelfVal(def.DefaultValueType, def.DefaultValue);
    auto type = field_types.find(def.Type);
    f.FieldType = orm::json::Put(type != field_types.end() ? type->second : model::DictFieldType{});
    f.DefaultValueMap = DefaultEntry(def, *set);
    form.push_back(std::move(f));
  }
  DictIssueUITab first;
  first.SchemeID = 1;
  first.IssueTypeKey = issue_type_key;
  first.FormType = ui_type;
  first.Name = utils::Translate2("Dict.IssueUITabNameDefault", "zh_cn");
  // The default tab goes before the stored ones, which GetIssueFormTabs returns by ascending id.
  // Its own id is not set, as no row stands behind it.
  tabs.insert(tabs.begin(), std::move(first));
  out.FormItems = std::move(form);
  out.Tabs = std::move(tabs);
  return {};
}

utils::Error SaveIssueFormUI(const std::string& issue_type_key, const std::string& ui_type,
                             const boost::json::object& layout) {
  std::shared_ptr<const DictSet> set = GetDictSet();
  const auto& fields = set->Get<&response::DictMap::Fields>().map;
  // All rows are built and checked before the transaction starts, so a mistake in the last tab
  // leaves the stored layout as it was. As an example, {"0": [{"field_id": 5, "required": 1},
  // {"field_id": 8}], "12": [{"field_id": 3}]} gives field 5 in tab 0 with weight 1 and required
  // 1, field 8 in tab 0 with weight 2, and field 3 in tab 12 with weight 1, the last two not
  // required.
  std::vector<DictIssueUI> rows;
  for (const auto& [key, list] : layout) {
    std::uint64_t tab = 0;
    // The key can be of any length here, so only its first 32 characters go into the answer. Past
    // this check it is known to be a number.
    if (!TabIdOf(key, tab)) return LayoutRefused("tab " + std::string(key).substr(0, 32));
    if (!list.is_array()) return LayoutRefused("fields of tab " + std::string(key));
    // Starts again for each tab; weights order the fields within a tab and repeat between tabs.
    std::uint64_t weight = 0;
    for (const boost::json::value& entry : list.as_array()) {
      const boost::json::object* item = entry.if_object();
      const boost::json::value* field = item ? item->if_contains("field_id") : nullptr;
      const boost::json::value* required = item ? item->if_contains("required") : nullptr;
      std::uint64_t field_id = 0;
      // Boost.JSON parses an integer as int64 when it fits and as uint64 only above that, so both
      // kinds are read. A missing, negative or non-integer id leaves 0, which is refused below.
      if (field && field->is_uint64()) field_id = field->get_uint64();
      if (field && field->is_int64() && field->get_int64() > 0) field_id = static_cast<std::uint64_t>(field->get_int64());
      if (field_id == 0 || !fields.contains(field_id)) return LayoutRefused("field of tab " + std::string(key));
      // A "required" that is missing or no integer, such as true, counts as 0. An unsigned value
      // too large for int64 turns negative in the cast and is refused by the range check.
      std::int64_t need = 0;
      if (required && required->is_int64()) need = required->get_int64();
      if (required && required->is_uint64()) need = static_cast<std::int64_t>(required->get_uint64());
      if (need < 0 || need > 1) return LayoutRefused("required of field " + std::to_string(field_id));
      DictIssueUI row;
      row.SchemeID = 1;
      row.TplID = 0;
      row.IssueTypeKey = issue_type_key;
      row.FormType = ui_type;
      row.FieldID = static_cast<decltype(row.FieldID)>(field_id);
      row.OrderWeight = static_cast<decltype(row.OrderWeight)>(++weight);
      row.TabID = static_cast<decltype(row.TabID)>(tab);
      row.Required = static_cast<decltype(row.Required)>(need);
      rows.push_back(std::move(row));
    }
  }
  // Without this, an empty layout would reach the delete below with nothing to put in its place.
  if (rows.empty()) return LayoutRefused("no field");
  orm::Error err = dao::WriteTransaction({UiTable()}, [&](orm::Session& s) -> orm::Error {
    // The old rows go and the new ones come in one transaction, so a failed insert does not leave
    // the issue type without a form. The other form types of the same issue type are not touched.
    if (orm::Error e =
            s.Model<DictIssueUI>().Where("issue_type_key = ? AND form_type = ?", issue_type_key, ui_type).Delete())
      return e;
    return s.Insert(rows);
  });
  if (err) {
    GlobalLogger->Error("saving the issue form layout failed", {{"issueTypeKey", issue_type_key}, {"error", err.message()}});
    return FormWriteRefused(err);
  }
  SyncDict("layouts");
  return {};
}

utils::Error GetIssueFormTabs(const std::string& issue_type_key, const std::string& ui_type,
                              std::vector<DictIssueUITab>& out) {
  out.clear();
  if (orm::Error e = orm::From<DictIssueUITab>(*GlobalDB)
                         .Where("issue_type_key = ? AND form_type = ?", issue_type_key, ui_type)
                         .Order("id asc")
                         .Find(out)) {
    return FormWriteRefused(e);
  }
  return {};
}

utils::Error AddIssueFormTab(const model::request::IssueFormUiTab& in, DictIssueUITab& out) {
  out = {};
  out.SchemeID = 1;
  out.IssueTypeKey = in.IssueTypeKey;
  out.Name = in.Name;
  out.FormType = in.UiType;
  // The maximum is read in the same transaction as the insert and only among tabs of this issue
  // type and form type: with weights 1 and 3 the new tab gets 4, and the first tab gets 1.
  orm::Error err = dao::WriteTransaction({TabTable()}, [&](orm::Session& s) -> orm::Error {
    // The largest weight of the layout's tabs; none (or no tab) counts as 0.
    std::uint64_t max = 0;
    if (s.Model<DictIssueUITab>()
            .Where("issue_type_key = ? AND form_type = ?", in.IssueTypeKey, in.UiType)
            .Single(orm::Selected::Max(orm::Column(DictIssueUITab::Meta(), "order_weight")), max)) {
      max = 0;
    }
    out.OrderWeight = static_cast<decltype(out.OrderWeight)>(max + 1);
    return s.Insert(out);
  });
  if (err) return FormWriteRefused(err);
  SyncDict("tabs");
  return {};
}

utils::Error ChangeIssueFormTab(const DictIssueUITab& tab, const boost::json::object& changes) {
  orm::Map columns;
  for (const auto& [key, value] : changes) {
    // One value that is empty or no string refuses the whole change, since nothing is written
    // until every key has been gone through.
    if (!value.is_string() || value.get_string().empty()) return LayoutRefused(std::string(key));
    // Requests call the form type "ui_type"; any other key is taken as the column name as it
    // stands.
    const std::string column = key == "ui_type" ? "form_type" : std::string(key);
    columns.emplace(column, std::string(value.get_string()));
  }
  if (!columns.empty()) {
    orm::Error err = dao::WriteTransaction({TabTable()}, [&](orm::Session& s) {
      return s.Model<DictIssueUITab>().Where("id = ?", tab.ID).Update(columns);
    });
    if (err) return FormWriteRefused(err);
  }
  // Reached also when there was nothing to write, as in ChangeDictRow.
  SyncDict("tabs");
  return {};
}

utils::Error RemoveIssueFormTab(const DictIssueUITab& tab) {
  // Both tables are written together, so no layout row is left naming a tab that is gone. The
  // fields placed on the tab leave the form with it and are not moved to another tab.
  orm::Error err = dao::WriteTransaction({TabTable(), UiTable()}, [&](orm::Session& s) -> orm::Error {
    if (orm::Error e = s.Delete(tab)) return e;
    return s.Model<DictIssueUI>().Where("tab_id = ?", tab.ID).Delete();
  });
  if (err) return utils::Error::Key("ServerError").Detail(err.message(), ":");
  // Two syncs, because the tabs and the layouts are separate dictionaries and both have changed.
  SyncDict("tabs");
  SyncDict("layouts");
  return {};
}

}  // namespace morvane::service
