/*
 * Lists, creates, changes, deletes and reorders the rows of saved issue filters. The two project
 * listings both ask SharedWith about filters of other users, but they order their results
 * differently and treat a project id of 0 differently. Reordering starts from GetProjectFilters,
 * so a user can only weight filters which that listing gives. Output parameters are emptied on
 * entry; AddUserFilter, ChangeFilter and ReorderProjectFilters fill theirs only after the write
 * has succeeded, so a failure leaves them empty or at their defaults.
 */
#include "service/issue/issue_filter.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "dao/issue_side.hpp"
#include "dao/transaction.hpp"
#include "service/shared/record_access.hpp"
#include "dao/project_job_dao.hpp"
#include "orm/json.hpp"
#include "orm/json_column.hpp"
#include "orm/query.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {

namespace {

// Whether the filter of another user is shared with the user: with the whole
// project, or with a list of user ids whose pieces are compared whole.
bool SharedWith(const model::IssueFilter& f, std::uint64_t user_id) {
  if (f.ShareScope == "project") return true;
  if (f.ShareScope != "uid") return false;
  const std::string me = std::to_string(user_id);
  // A view into f.ShareObj, so cutting pieces off the front copies nothing. For user 7 and "17,7"
  // the first piece "17" differs and the second, "7", matches; a plain substring search would also
  // let user 7 in through "17". Pieces are not trimmed.
  std::string_view rest = f.ShareObj;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a further comma, substr takes the whole remainder, so the last piece is compared
    // before the loop gives up.
    if (rest.substr(0, comma) == me) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// The column text of a posted list of conditions or sort fields (a list, or
// the JSON text of one), checked to read back as such; nothing when it does not.
template <class Column>
std::optional<std::string> ListText(const boost::json::value& v) {
  boost::json::value list = v;
  if (v.is_string()) {
    boost::system::error_code ec;
    list = boost::json::parse(v.as_string(), ec);
    if (ec) return std::nullopt;
  }
  // Applies to both forms: a posted object or number is refused, and so is text that parses to
  // one.
  if (!list.is_array()) return std::nullopt;
  Column column;
  // Decoding into the column's typed items is the real check of the entries. The text returned
  // comes from those items, not from the posted spelling.
  if (orm::Error e = orm::json::Decode(boost::json::serialize(list), column.items())) return std::nullopt;
  return column.Value();
}

}  // namespace

Error AddUserFilter(std::uint64_t user_id, const model::UserFilter& body, model::IssueFilter& stored) {
  stored = model::IssueFilter{};
  model::IssueFilter f;
  f.UserID = user_id;
  f.ProjectID = body.ProjectID;
  f.Name = body.Name;
  f.Description = body.Description;
  f.ShareObj = body.ShareObj;
  f.ShareScope = body.ShareScope;
  f.Orders = body.Orders;
  f.Orders.items();  // an absent list is stored as "[]"
  // Conditions missing from the body become an empty list.
  f.Conditions.items() = body.Conditions.value_or(std::vector<model::IssueCondition>{});
  f.IsSystem = 2;
  f.Visible = 1;
  if (orm::Error e = dao::GetIssueFilterDao().Insert(f)) {
    return Error(e).WithKey("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  // Moved only once the insert has succeeded; after a failure `stored` is still the default filter
  // set at the top.
  stored = std::move(f);
  return {};
}

Error ChangeFilter(std::uint64_t filter_id, const boost::json::object& posted,
                   std::map<std::string, boost::json::value>& written) {
  written = {};
  // `columns` goes to the database and `out` back to the caller. They differ in their keys:
  // "filter" is written to the column "conditions" but reported as "filter".
  orm::Map columns;
  std::map<std::string, boost::json::value> out;
  for (const auto& kv : posted) {
    const std::string key(kv.key());
    if (key == "conditions" || key == "filter" || key == "orders") {
      std::optional<std::string> text = key == "orders" ? ListText<model::JsonOrderField>(kv.value())
                                                        : ListText<model::JsonCondition>(kv.value());
      // Returns before the update, so one malformed list keeps the other posted keys from being
      // written too.
      if (!text) return Error::Key("ParamError").Detail(key + " is not a list of " +
                                                            (key == "orders" ? "sort fields" : "conditions"),
                                                        ":");
      // If "conditions" and "filter" are both posted, the later one in the object sets the column,
      // while `out` holds both.
      columns[key == "orders" ? "orders" : "conditions"] = *text;
      out[key] = *text;
    } else {
      // The posted key is used as the column name unchanged, which is why the caller must have
      // reduced the keys beforehand.
      columns[key] = orm::json::ColumnValue(kv.value());
      out[key] = kv.value();
    }
  }
  if (orm::Error e = dao::GetIssueFilterDao().UpdateByMap(filter_id, columns)) {
    return Error(e).WithKey("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  written = std::move(out);
  return {};
}

Error DeleteFilter(std::uint64_t filter_id, std::int64_t& rows) {
  rows = 0;
  if (orm::Error e = dao::GetIssueFilterDao().Delete(filter_id, &rows)) {
    return Error(e).WithKey("ServerErrorWithMsg").WithParam("msg", e.message());
  }
  return {};
}

Error GetProjectFilters(std::uint64_t user_id, std::uint64_t project_id, std::vector<model::IssueFilter>& out) {
  out.clear();
  if (project_id == 0) return Error::Key("ParamError");
  std::vector<model::IssueFilter> all;
  if (orm::Error e = dao::GetIssueFilterDao().GetsByProjectIdOrderBy(project_id, "order_weight desc, id desc", all))
    return Error(e).WithKey("ServerError");
  for (auto& f : all) {
    // An owner id of 0 marks a filter of the project itself. Rows are moved out in the order read,
    // so the sorting by weight is kept.
    if (f.UserID == 0 || f.UserID == user_id || SharedWith(f, user_id)) out.push_back(std::move(f));
  }
  return {};
}

Error ReorderProjectFilters(std::uint64_t user_id, std::uint64_t project_id, const std::vector<std::uint64_t>& ids,
                            std::vector<model::IssueFilter>& out) {
  out.clear();
  std::vector<model::IssueFilter> filters;
  // This listing is also the permission check: an id outside it ends the call below, before the
  // transaction starts.
  if (Error e = GetProjectFilters(user_id, project_id, filters)) return e;
  std::map<std::uint64_t, std::int64_t> weights;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const bool known = std::any_of(filters.begin(), filters.end(), [&](const auto& f) { return f.ID == ids[k]; });
    if (!known) return Error::Key("ParamError").Detail("filter " + std::to_string(ids[k]) + " is not one of the project's", ":");
    // Keyed by id, so a repeated id overwrites its earlier weight. For ids 5, 9, 5 the filter 5
    // gets 10000 and then 9998, and 9 gets 9999, so 9 is listed before 5 afterwards.
    weights[ids[k]] = 10000 - static_cast<std::int64_t>(k);
  }
  orm::Error e = dao::WriteTransaction({"issue_filter"}, [&](orm::Session& s) -> orm::Error {
    for (const auto& [id, weight] : weights) {
      if (orm::Error we = s.Model<model::IssueFilter>().Where("id = ?", id).Update({{"order_weight", weight}})) return we;
    }
    return {};
  });
  if (e) return Error(e).WithKey("ServerErrorWithMsg").WithParam("msg", e.message());
  for (auto& f : filters) {
    // Filters not named in `ids` keep their stored weight. The list is not sorted again here; the
    // new order shows at the next read.
    if (auto it = weights.find(f.ID); it != weights.end()) f.OrderWeight = it->second;
  }
  out = std::move(filters);
  return {};
}

Error GetUserFilters(std::uint64_t user_id, std::uint64_t project_id, std::string_view order, std::string_view sort,
                     std::int64_t /*read*/, std::vector<model::IssueFilter>& out) {
  out.clear();
  // An empty direction is descending without a column and ascending with one.
  const std::string_view fallback = sort.empty() ? "desc" : "asc";
  orm::Sort checked = orm::CheckSort(model::IssueFilter::Meta(), sort, order.empty() ? fallback : order, "id", "desc");
  // An error is kept rather than returned at once; whatever rows were read still get their names
  // and dates.
  Error err = dao::GetIssueFilterDao().GetsByUserID(user_id, project_id, checked.column + " " + checked.direction, out);
  // Held in a local because `projects` refers into this snapshot; it must live until the loop is
  // done.
  const auto dict = GetDictSet();
  const auto& projects = dict->Get<&response::DictMap::Projects>().map;
  const std::string format = Setting("datetime_format");
  for (auto& f : out) {
    auto it = projects.find(f.ProjectID);
    f.ProjectName = it == projects.end() ? std::string() : it->second.Name;
    f.CreatedAtText = utils::GetFormatDateTime(static_cast<std::int64_t>(f.CreatedAt), format);
  }
  return err;
}

Error GetUserProjectFilters(std::uint64_t user_id, std::uint64_t project_id, const std::string& ordering,
                            std::vector<model::IssueFilter>& out) {
  out.clear();
  // Here a project id of 0 is an empty result without an error, unlike in GetProjectFilters.
  if (project_id == 0) return {};
  std::vector<model::IssueFilter> all;
  if (orm::Error e = dao::GetIssueFilterDao().GetsByProjectIdOrderBy(project_id, ordering, all)) return e;
  // What others share in a project reaches only those who can see it.
  const bool sees = CanSeeProject(user_id, project_id);
  // Two passes over the same rows put shared filters first and keep the requested ordering inside
  // each group. They copy instead of moving because `all` is read twice. The second pass does not
  // ask `sees`: users get their own filters even in a project they cannot see.
  for (const auto& f : all)
    if (sees && f.UserID != user_id && SharedWith(f, user_id)) out.push_back(f);
  for (const auto& f : all)
    if (f.UserID == user_id) out.push_back(f);
  return {};
}

std::vector<std::uint64_t> CategoryLabelIds(std::uint64_t category_id) {
  return dao::GetProjectCategoryLabelDao().GetLabelIdArr(category_id);
}

}  // namespace morvane::service
