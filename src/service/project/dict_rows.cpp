/*
 * Writes the rows of the dictionaries through templates that differ per record only in
 * DictRowTraits and a few compile-time branches. Each write runs in a transaction that names the
 * tables it touches, and a database failure there is logged and turned into an answer's key. A
 * success is followed by a sync, which comes after the transaction so that the reload finds the
 * new rows. Issue types and fields have insert functions of their own: the first also writes a
 * diagram and a layout, the second has to find a free name.
 */
#include "service/project/dict_rows.hpp"

#include <array>
#include <string_view>

#include "dao/base.hpp"
#include "dao/cache.hpp"
#include "dao/transaction.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/query.hpp"
#include "records/issue.hpp"
#include "service/issue/custom_field.hpp"
#include "service/shared/column_changes.hpp"
#include "service/project/dict_sync.hpp"
#include "service/project/issue_layout.hpp"
#include "service/project/order_weight.hpp"
#include "service/project/status_flow.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

using model::DictFieldMain;
using model::DictFieldType;
using model::DictIssueComplex;
using model::DictIssueDescriptionTemplate;
using model::DictIssuePriority;
using model::DictIssueResolve;
using model::DictIssueStatus;
using model::DictIssueType;
using model::DictRule;

// What a dictionary's writes reload (its reload keys; none for the rule
// templates, which the snapshot does not hold) and, for the entries that
// issues name by key, the issue column that names them.
template <class Row>
struct DictRowTraits;
template <>
struct DictRowTraits<DictIssueType> {
  static constexpr std::array<std::string_view, 1> kSync{"types"};
  static constexpr std::string_view kIssueColumn = "type_key";
};
template <>
struct DictRowTraits<DictIssueStatus> {
  static constexpr std::array<std::string_view, 1> kSync{"statues"};
  static constexpr std::string_view kIssueColumn = "status_key";
};
template <>
struct DictRowTraits<DictIssuePriority> {
  static constexpr std::array<std::string_view, 1> kSync{"priority"};
  static constexpr std::string_view kIssueColumn = "priority_key";
};
template <>
struct DictRowTraits<DictIssueResolve> {
  static constexpr std::array<std::string_view, 1> kSync{"resolves"};
  static constexpr std::string_view kIssueColumn = "resolve_key";
};
template <>
struct DictRowTraits<DictIssueComplex> {
  static constexpr std::array<std::string_view, 1> kSync{"complex"};
  static constexpr std::string_view kIssueColumn = "complex_key";
};
template <>
struct DictRowTraits<DictFieldMain> {
  static constexpr std::array<std::string_view, 1> kSync{"fields"};
  // The empty column switches off the count by key in DictRowInUse; fields are counted there by
  // the values that issues hold.
  static constexpr std::string_view kIssueColumn = "";
};
// The fields carry a copy of their type.
template <>
struct DictRowTraits<DictFieldType> {
  // SyncDictOf walks this list from the front, so the field types are reloaded before the fields
  // that copy them.
  static constexpr std::array<std::string_view, 2> kSync{"field_types", "fields"};
  static constexpr std::string_view kIssueColumn = "";
};
template <>
struct DictRowTraits<DictIssueDescriptionTemplate> {
  static constexpr std::array<std::string_view, 1> kSync{"description_templates"};
  static constexpr std::string_view kIssueColumn = "";
};
template <>
struct DictRowTraits<DictRule> {
  // With no reload key the loop in SyncDictOf runs zero times, and a write of a rule template ends
  // with its transaction.
  static constexpr std::array<std::string_view, 0> kSync{};
  static constexpr std::string_view kIssueColumn = "";
};

template <class Row>
void SyncDictOf() {
  // The fields' read copy carries their types.
  if constexpr (std::is_same_v<Row, DictFieldType>) {
    // This comes before the loop below, whose last key for a field type is "fields": that reload
    // must not start while the old cached copy of the field table is still there.
    dao::GetMainCacheKeyDao().ClearCache(dao::GetTableNameByStruct<DictFieldMain>());
  }
  for (std::string_view key : DictRowTraits<Row>::kSync) SyncDict(key);
}

template <class Row>
const std::string& DictTable() {
  return dao::GetTableNameByStruct<Row>();
}

// The default argument is evaluated where the function is called, so the log entry carries the
// place of the failed write and not this line.
void LogDictWriteFailed(std::string_view what, const std::string& table, const orm::Error& err, std::source_location l = std::source_location::current()) {
  LogError(std::string(what) + " err :" + err.message(), {{"table", table}}, l);
}

utils::Error DictWriteRefused(const orm::Error& err) {
  return utils::Error::Key("ServerErrorWithMsg").WithParam("msg", err.message());
}

// Whether issues use the entry: their column names its key, or they hold
// values of the field.
template <class Row>
orm::Error DictRowInUse(orm::Session& s, const Row& row, bool& used) {
  // The branches are chosen at compile time, so a record without a Key member still compiles. A
  // dictionary with neither field values nor an issue column keeps the count at 0 and is reported
  // as not in use.
  std::int64_t n = 0;
  used = false;
  if constexpr (std::is_same_v<Row, DictFieldMain>) {
    if (orm::Error e = CountFieldValuesInUse(s, row.ID, n)) return e;
  } else if constexpr (!DictRowTraits<Row>::kIssueColumn.empty()) {
    if (orm::Error e = CountIssuesWithKey(s, DictRowTraits<Row>::kIssueColumn, row.Key, n)) return e;
  }
  used = n > 0;
  return {};
}

}  // namespace

template <class Row>
utils::Error InsertDictRow(Row& row) {
  // The row is passed by reference down to the insert, which is how the caller's own object
  // receives the id.
  orm::Error err = dao::WriteTransaction({DictTable<Row>()}, [&](orm::Session& s) { return s.Insert(row); });
  if (err) {
    LogDictWriteFailed("Insert", DictTable<Row>(), err);
    return DictWriteRefused(err);
  }
  SyncDictOf<Row>();
  return {};
}

template <class Row>
std::uint64_t NextDictOrderWeight() {
  std::uint64_t max = 0;
  // The result follows on from what ReorderDictRows wrote: after three rows were put in ascending
  // order (100000, 100001, 100002) the next weight is 100003. After a descending order of three
  // (100000, 99999, 99998) it is 100001, which a descending list shows first.
  if (orm::Error e = orm::From<Row>(*GlobalDB).Single(
          orm::Selected::Max(orm::Column(Row::Meta(), "order_weight")), max)) {
    return 1;
  }
  return max + 1;
}

template <class Row>
utils::Error ChangeDictRow(const Row& row, const boost::json::object& changes) {
  orm::Map columns;
  // The JSON keys are turned into columns before a transaction is opened, so a refused change
  // writes nothing and syncs nothing.
  if (utils::Error refused = ColumnChanges(Row::Meta(), changes, columns)) return refused;
  if (!columns.empty()) {
    orm::Error err = dao::WriteTransaction({DictTable<Row>()}, [&](orm::Session& s) {
      return s.Model<Row>().Where("id = ?", row.ID).Update(columns);
    });
    if (err) {
      LogDictWriteFailed("UpdateByMap", DictTable<Row>(), err);
      return DictWriteRefused(err);
    }
  }
  SyncDictOf<Row>();
  return {};
}

template <class Row>
utils::Error RemoveDictRow(const Row& row, DictRemoval how) {
  // Set inside the transaction and read after it: the refusal leaves the lambda as an ordinary
  // error, and this flag is what tells it apart from a database failure.
  bool used = false;
  orm::Error err = dao::WriteTransaction({DictTable<Row>()}, [&](orm::Session& s) -> orm::Error {
    if (how.refuse_in_use) {
      // Counted in the session that also deletes, and before the delete, so that a used entry ends
      // the transaction with its row untouched.
      if (orm::Error e = DictRowInUse(s, row, used)) return e;
      if (used) return orm::Error::Refused("in use");
    }
    if (orm::Error e = s.Delete(row)) return e;
    // Only records that have an order weight compile this branch; for the others close_gap has no
    // effect. The row is already deleted here, but its id and weight are still held in the
    // caller's object.
    if constexpr (requires { row.OrderWeight; }) {
      if (how.close_gap) return DeleteDataForUpdateOrderWeight(s, row, row.ID, row.OrderWeight);
    }
    return {};
  });
  // Tested before err, because a refusal sets both. The other order would log an entry in use as a
  // failed delete and answer "ServerError".
  if (used) return utils::Error::Key("CannotModifiedReferencedData");
  if (err) {
    LogDictWriteFailed("Delete", DictTable<Row>(), err);
    return utils::Error::Key("ServerError").Detail(err.message(), ":");
  }
  SyncDictOf<Row>();
  return {};
}

template <class Row>
utils::Error ReorderDictRows(const std::vector<std::uint64_t>& ids, bool descending) {
  orm::Error err = dao::WriteTransaction({DictTable<Row>()}, [&](orm::Session& s) -> orm::Error {
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // For the ids 7, 3, 9 a descending list gets 100000, 99999, 99998 and an ascending one
      // 100000, 100001, 100002, so id 7 comes first in both.
      const std::uint64_t weight = descending ? 100000 - k : 100000 + k;
      if (orm::Error e = s.Model<Row>().Where("id = ?", ids[k]).Update(orm::Map{{"order_weight", weight}})) return e;
    }
    return {};
  });
  if (err) {
    LogDictWriteFailed("PutWeight", DictTable<Row>(), err);
    return DictWriteRefused(err);
  }
  SyncDictOf<Row>();
  return {};
}

// ---- issue types and fields

utils::Error AddIssueType(DictIssueType& row) {
  std::int64_t taken = 0;
  // The key is looked up before the weight is taken and before anything is written, so a taken key
  // is answered as "DataExist" and not as a database error.
  if (orm::Error e = orm::From<DictIssueType>(*GlobalDB).Where("`key` = ?", row.Key).Count(taken)) {
    return DictWriteRefused(e);
  }
  if (taken > 0) return utils::Error::Key("DataExist").Lead("Key ").Shown(":");
  row.OrderWeight = NextDictOrderWeight<DictIssueType>();
  const std::string& blocks = dao::GetTableNameByStruct<model::DictStateFlowBlock>();
  const std::string& layouts = dao::GetTableNameByStruct<model::DictIssueUI>();
  // All three tables are named because the lambda writes to each of them. An error in any step is
  // returned at once, so the type does not come into being without its diagram or its layout.
  orm::Error err = dao::WriteTransaction({DictTable<DictIssueType>(), blocks, layouts}, [&](orm::Session& s) {
    if (orm::Error e = s.Insert(row)) return e;
    // A deleted type of this key left its diagram: it is kept as it is.
    std::int64_t left = 0;
    if (orm::Error e = s.Model<model::DictStateFlowBlock>().Where("issue_type_key = ?", row.Key).Count(left)) return e;
    if (left == 0) {
      model::DictStateFlowBlock start = StartBlock(row.Key);
      if (orm::Error e = s.Insert(start)) return e;
    }
    // The last step's error is the result of the whole transaction, so a layout that cannot be
    // copied also fails the new type.
    return CopyIssueDefaultFormLayout(s, row.Key, "task");
  });
  if (err) {
    LogDictWriteFailed("dao.GetDictIssueTypeDao().Insert", DictTable<DictIssueType>(), err);
    return DictWriteRefused(err);
  }
  // SyncDictOf would reload only "types" for this record; the layouts written in the same
  // transaction need their own sync.
  SyncDict("types");
  SyncDict("layouts");
  return {};
}

utils::Error InsertDictField(DictFieldMain& row, const std::string& stem) {
  // The second is read once, so all attempts share one base. With the stem "abc" at second
  // 1700000000 the names tried are "abc-1700000000", then "abc-1700000000-2", then
  // "abc-1700000000-3".
  const std::string base = stem + "-" + std::to_string(utils::GetUnixTime());
  constexpr int kAttempts = 1000;
  // MySQL's error number for a duplicate entry in a unique key.
  constexpr unsigned kDuplicateKey = 1062;
  orm::Error err;
  for (int n = 1; n <= kAttempts; ++n) {
    // Reset in each round so that every attempt is inserted as a new row, whatever the failed one
    // left in the record.
    row.ID = 0;
    row.Name = n == 1 ? base : base + "-" + std::to_string(n);
    err = dao::WriteTransaction({DictTable<DictFieldMain>()}, [&](orm::Session& s) { return s.Insert(row); });
    // Only a duplicate leads to another name; success or any other error ends the loop. When all
    // 1000 names are taken, the last duplicate error is still in err and is reported below.
    if (!err || err.server_errno() != kDuplicateKey) break;
  }
  if (err) {
    LogDictWriteFailed("dao.GetDictFieldMainDao().Insert", DictTable<DictFieldMain>(), err);
    return DictWriteRefused(err);
  }
  SyncDictOf<DictFieldMain>();
  return {};
}

// ---- the dictionaries made here

#define MORVANE_DICT_ROWS(Row)                                                          \
  template utils::Error InsertDictRow<Row>(Row&);                                       \
  template utils::Error ChangeDictRow<Row>(const Row&, const boost::json::object&);     \
  template utils::Error RemoveDictRow<Row>(const Row&, DictRemoval);
// The templates are defined in this source file, so other sources can link only the records
// instantiated here. A further dictionary needs a DictRowTraits specialization and a line in this
// list, and one in the list below as well if its rows are ordered by weight.
MORVANE_DICT_ROWS(DictIssueType)
MORVANE_DICT_ROWS(DictIssueStatus)
MORVANE_DICT_ROWS(DictIssuePriority)
MORVANE_DICT_ROWS(DictIssueResolve)
MORVANE_DICT_ROWS(DictIssueComplex)
MORVANE_DICT_ROWS(DictFieldMain)
MORVANE_DICT_ROWS(DictFieldType)
MORVANE_DICT_ROWS(DictIssueDescriptionTemplate)
MORVANE_DICT_ROWS(DictRule)
#undef MORVANE_DICT_ROWS

#define MORVANE_WEIGHTED_DICT_ROWS(Row)                                                 \
  template std::uint64_t NextDictOrderWeight<Row>();                                    \
  template utils::Error ReorderDictRows<Row>(const std::vector<std::uint64_t>&, bool);
MORVANE_WEIGHTED_DICT_ROWS(DictIssueType)
MORVANE_WEIGHTED_DICT_ROWS(DictIssueStatus)
MORVANE_WEIGHTED_DICT_ROWS(DictIssuePriority)
MORVANE_WEIGHTED_DICT_ROWS(DictIssueResolve)
MORVANE_WEIGHTED_DICT_ROWS(DictIssueComplex)
MORVANE_WEIGHTED_DICT_ROWS(DictFieldMain)
#undef MORVANE_WEIGHTED_DICT_ROWS

}  // namespace morvane::service
