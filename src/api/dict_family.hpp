#pragma once

// The endpoints of the global dictionaries, written once over a dictionary's
// records and made for each dictionary by the handler groups that serve them
// (dictApi and adminApi): the list, one entry, add, change, delete and
// reorder. Reads come from this server's dictionary snapshot, never from a
// table read per request; writes go through the dictionary's row service,
// which reloads the snapshot on every server and tells every browser.
//
// Dictionary rows are shared data: they belong to no project and no user, so
// loading one by id checks nothing beyond the route's own permission step. A
// row that is not there answers "DataNotFound".
//
//   using Types = dict::Of<model::DictIssueType, &response::Dict::IssueTypes, request::DictIssueTypeStruct>;
//   {"dictApi.GetIssueTypes", dict::List<Types>},
//   {"dictApi.AddIssueType", [](web::Context& c) { return dict::Add<Types>(c, dict::AsPosted, dict::Insert); }},

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/kit.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/dict_rows.hpp"
#include "utils/record.hpp"

namespace morvane::api::dict {

// One dictionary: its row record, the list of the snapshot that holds its
// rows, the request record of an add (whose rules the add checks) and the one
// whose JSON keys a change keeps.
template <class RowT, auto ListMember, class AddT, class ChangeT = AddT>
struct Of {
  using Row = RowT;
  using Add = AddT;
  using Change = ChangeT;
  static constexpr auto kList = ListMember;
};

// The handler names of one dictionary's endpoints (none for a null name).
struct Names {
  const char* list = nullptr;
  const char* get = nullptr;
  const char* add = nullptr;
  const char* patch = nullptr;
  const char* remove = nullptr;
  const char* reorder = nullptr;
};

// ---------------------------------------------------------------- reads

// The snapshot's list of the dictionary, held as long as the set that holds
// it; "ServerError" when the snapshot never held it (its load failed).
template <class D>
struct Listed {
  std::shared_ptr<const service::DictSet> set;
  const std::vector<typename D::Row>* rows = nullptr;
};
template <class D>
Result<Listed<D>> Snapshot() {
  Listed<D> out;
  out.set = service::GetDictSet();
  const auto& list = out.set->template Get<D::kList>().list;
  if (!list) return Failed(utils::Error("the dictionary snapshot holds no such list"), Cause::kHidden);
  out.rows = &*list;
  return out;
}

// The list as the snapshot holds it, written straight from it.
template <class D>
Answer List(web::Context&) {
  auto listed = Snapshot<D>();
  if (!listed) return listed.answer();
  return Answer::Success("Ok", [held = std::move(*listed)](orm::json::Writer& w) { orm::json::Write(w, *held.rows); });
}

// The list with each row shown by `show` (a function of a row's copy).
template <class D, class Show>
Answer ListShown(web::Context&, Show show) {
  auto listed = Snapshot<D>();
  if (!listed) return listed.answer();
  std::vector<typename D::Row> rows = *listed->rows;
  for (auto& row : rows) show(row);
  return OkWith(std::move(rows));
}

// The row of the path's "id" in the snapshot: "ParamError" for an id that is
// no positive number, "DataNotFound" when the dictionary has none.
template <class D>
Result<typename D::Row> Entry(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  auto listed = Snapshot<D>();
  if (!listed) return listed.answer();
  for (const auto& row : *listed->rows) {
    if (row.ID == *id) return row;
  }
  return NotFound();
}

template <class D>
Answer Get(web::Context& c) {
  auto row = Entry<D>(c);
  if (!row) return row.answer();
  return OkWith(std::move(*row));
}

// ---------------------------------------------------------------- writes

// What an add does with its new row before storing it: nothing, or complete
// it (and refuse by returning an answer).
inline constexpr auto AsPosted = [](auto&, const auto&) -> std::optional<Answer> { return std::nullopt; };
// The weight that puts a new row after the others (administration area).
inline constexpr auto WeighedLast = [](auto& row, const auto&) -> std::optional<Answer> {
  row.OrderWeight = service::NextDictOrderWeight<std::remove_cvref_t<decltype(row)>>();
  return std::nullopt;
};
// How an add stores its row: the row service's insert.
inline constexpr auto Insert = [](auto& row) { return service::InsertDictRow(row); };

// Binds the add record (its binding rules, then its validation), copies it
// into a new row by JSON key, lets `prepare` complete the row or refuse, stores
// it with `store` and answers the stored row.
template <class D, class Prepare, class Store>
Answer Add(web::Context& c, Prepare prepare, Store store) {
  auto in = Bind<typename D::Add>(c);
  if (!in) return in.answer();
  typename D::Row row;
  if (utils::Error err = utils::CopyFields(row, *in)) return Failed(err, Cause::kHidden);
  if (std::optional<Answer> refused = prepare(row, *in)) return *refused;
  if (utils::Error err = store(row)) return err;
  return OkWith(std::move(row));
}

// A kept key that the add record requires may not become an empty text:
// "ParamError" with the key.
template <class D>
std::optional<Answer> EmptiedRequired(const boost::json::object& kept) {
  for (const orm::FieldMeta& field : D::Add::Meta().fields) {
    if (field.binding.find("required") == std::string_view::npos) continue;
    const boost::json::value* value = kept.if_contains(field.json);
    if (value == nullptr) continue;
    if (value->is_null() || (value->is_string() && value->get_string().empty())) return ParamError(field.json);
  }
  return std::nullopt;
}

// What a change checks of the stored row and the posted map before the keys
// are kept: nothing, or a refusal.
inline constexpr auto AnyChange = [](const auto&, const boost::json::object&) -> std::optional<Answer> {
  return std::nullopt;
};
// A change that names the key of a built-in row is refused.
inline constexpr auto KeyOfBuiltInKept = [](const auto& row, const boost::json::object& posted) -> std::optional<Answer> {
  if constexpr (requires { row.IsSystem; }) {
    if (row.IsSystem == 1 && posted.contains("key")) return Refusal("SystemDefaultData");
  }
  return std::nullopt;
};

// Writes the posted keys that the change record names to the row of the
// path's "id" and answers them.
template <class D, class Check>
Answer Patch(web::Context& c, Check check) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  auto posted = PostedMap(c);
  if (!posted) return posted.answer();
  auto row = Load<typename D::Row>(c, *id);
  if (!row) return row.answer();
  if (std::optional<Answer> refused = check(*row, *posted)) return *refused;
  boost::json::object kept = std::move(*posted);
  binding::KeepRecordKeys(binding::ShapeOf<typename D::Change>(), kept);
  if (std::optional<Answer> emptied = EmptiedRequired<D>(kept)) return *emptied;
  if (utils::Error err = service::ChangeDictRow(*row, kept)) return err;
  return OkWithValue(std::move(kept));
}

// What a delete refuses: nothing, or a built-in row.
inline constexpr auto AnyRow = [](const auto&) -> std::optional<Answer> { return std::nullopt; };
inline constexpr auto BuiltInKept = [](const auto& row) -> std::optional<Answer> {
  if constexpr (requires { row.IsSystem; }) {
    if (row.IsSystem == 1) return Refusal("SystemDefaultData");
  }
  return std::nullopt;
};

// Deletes the row of the path's "id".
template <class D, class Check>
Answer Delete(web::Context& c, service::DictRemoval how, Check check) {
  auto row = Load<typename D::Row>(c, PathId(c));
  if (!row) return row.answer();
  if (std::optional<Answer> refused = check(*row)) return *refused;
  if (utils::Error err = service::RemoveDictRow(*row, how)) return err;
  return Ok();
}

// The body's "id_arr" (read as JSON whatever the content type): the rows in
// their new order, every one a row of the dictionary; a repeated id ends at
// its last position.
template <class D>
Answer Reorder(web::Context& c, bool descending) {
  Result<Ids> ids = PostedIdOrder(c, "id_arr");
  if (!ids) return ids.answer();
  auto rows = LoadAll<typename D::Row>(c, *ids, ParamError());
  if (!rows) return rows.answer();
  if (utils::Error err = service::ReorderDictRows<typename D::Row>(*ids, descending)) return err;
  return Ok();
}

}  // namespace morvane::api::dict
