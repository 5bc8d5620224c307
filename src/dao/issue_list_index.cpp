#include "dao/issue_list_index.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "dao/near_cache.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/migrate.hpp"
#include "records/issue.hpp"

namespace morvane::dao {
namespace {

using Clock = std::chrono::steady_clock;

// The kind of the triggers and of what they keep; a database whose state row
// holds another kind gets the triggers of this one and its counts rebuilt.
// Kind 2 kept the changes of the counts as one row per count and wrote the
// runs in the triggers (its marker was a count of facet kOldMarker of
// project 0); its runs are complete and stay.
constexpr std::int64_t kKind = 3;
constexpr std::int64_t kOldKind = 2;
constexpr int kOldMarker = 255;
// The kind of the runs; 0 in the state row while they are not complete.
constexpr std::int64_t kGramsKind = 1;

// Rows of the change tables taken by one step, at most.
constexpr std::size_t kFoldRows = 5000;
constexpr std::size_t kGramRows = 2000;
// Issues per statement of the rebuild of the runs.
constexpr std::uint64_t kGramChunk = 20000;
// Rows per statement when counts are written or changes deleted by id.
constexpr std::size_t kRowsPerStatement = 1000;

struct Counted {
  const char* column;
  IssueFacet facet;
  bool text;
};
constexpr Counted kCounted[] = {
    {"status_key", IssueFacet::kStatus, true},    {"type_key", IssueFacet::kType, true},
    {"priority_key", IssueFacet::kPriority, true}, {"assignee_id", IssueFacet::kAssignee, false},
    {"sprint_id", IssueFacet::kSprint, false},     {"module_id", IssueFacet::kModule, false},
};
// The columns whose runs are indexed, and their longest text.
constexpr std::pair<const char*, int> kSearched[] = {{"summary", 255}, {"no", 64}};

constexpr const char* kTally = "`issue_tally`";
constexpr const char* kTallyChange = "`issue_tally_change`";
constexpr const char* kGram = "`issue_gram`";
constexpr const char* kGramChange = "`issue_gram_change`";
constexpr const char* kState = "`issue_list_state`";

// The collations whose comparison of two texts goes character by character,
// each character compared alone: a text holds a keyword only where it holds,
// at consecutive characters, characters equal to the keyword's, and so each
// of the keyword's runs of three.
bool RunsFollow(const std::string& collation) {
  return collation == "utf8mb4_general_ci" || collation == "utf8mb4_bin" || collation == "utf8mb3_general_ci" ||
         collation == "utf8mb3_bin" || collation == "utf8_general_ci" || collation == "utf8_bin";
}

std::string Num(std::int64_t n) { return std::to_string(n); }
std::string Facet(IssueFacet f) { return Num(static_cast<int>(f)); }

// Whether a label list is an array of integers of at most 18 digits (each a
// label id that the counts hold), as a condition on the list `labels`.
std::string RegularLabels(const std::string& labels) {
  const std::string element = "JSON_EXTRACT(" + labels + ", CONCAT('$[', `o`.`o` - 1, ']'))";
  return "JSON_TYPE(" + labels + ") = 'ARRAY' AND NOT EXISTS (SELECT 1 FROM JSON_TABLE(" + labels +
         ", '$[*]' COLUMNS (`o` FOR ORDINALITY)) AS `o` WHERE NOT (JSON_TYPE(" + element + ") <=> 'INTEGER' AND LENGTH(" +
         element + ") <= 18))";
}

// The counts of the rows of `source` (alias `s`) that `where` selects, each
// row weighing `weight`: one statement whose rows are (project, facet, text
// key, number key, count). The issue table and the change table have the
// counted columns under the same names and types.
std::string CountsOf(const std::string& source, const std::string& where, const std::string& weight) {
  const std::string from = " FROM " + source + " AS `s` WHERE " + where;
  std::string sql = "SELECT `s`.`project_id` AS `project_id`, 0 AS `facet`, '' AS `text_key`, 0 AS `num_key`, SUM(" +
                    weight + ") AS `n`" + from + " GROUP BY `s`.`project_id`";
  for (const Counted& c : kCounted) {
    const std::string col = std::string("`s`.`") + c.column + "`";
    sql += " UNION ALL SELECT `s`.`project_id`, " + Facet(c.facet) + ", " + (c.text ? col + ", 0" : "'', " + col) +
           ", SUM(" + weight + ")" + from + " AND " + col + " IS NOT NULL GROUP BY `s`.`project_id`, " + col;
  }
  sql += " UNION ALL SELECT `s`.`project_id`, " + Facet(IssueFacet::kAssigneeStatus) +
         ", `s`.`status_key`, `s`.`assignee_id`, SUM(" + weight + ")" + from +
         " AND `s`.`status_key` IS NOT NULL AND `s`.`assignee_id` IS NOT NULL GROUP BY `s`.`project_id`, `s`.`status_key`, "
         "`s`.`assignee_id`";
  // Labels: each distinct label of a regular list; the rows of other lists.
  const std::string regular = RegularLabels("`s`.`label_id_arr`");
  sql += " UNION ALL SELECT `l`.`project_id`, " + Facet(IssueFacet::kLabel) +
         ", '', `l`.`v`, SUM(`l`.`w`) FROM (SELECT DISTINCT `s`.`id`, `s`.`project_id`, " + weight +
         " AS `w`, `j`.`v` FROM " + source +
         " AS `s` JOIN JSON_TABLE(`s`.`label_id_arr`, '$[*]' COLUMNS (`v` BIGINT PATH '$')) AS `j` WHERE " + where +
         " AND `s`.`label_id_arr` IS NOT NULL AND `j`.`v` IS NOT NULL AND " + regular +
         ") AS `l` GROUP BY `l`.`project_id`, `l`.`v`";
  sql += " UNION ALL SELECT `s`.`project_id`, " + Facet(IssueFacet::kIrregularLabels) + ", '', 0, SUM(" + weight + ")" +
         from + " AND `s`.`label_id_arr` IS NOT NULL AND NOT (" + regular + ") GROUP BY `s`.`project_id`";
  return sql;
}

// The statement of a trigger body that appends the counted values of the row
// `row` (NEW or OLD) with the weight `sign`.
std::string NoteCounts(const std::string& row, int sign) {
  std::string cols = "`issue_id`, `project_id`, `n`", values = row + ".`id`, " + row + ".`project_id`, " + Num(sign);
  for (const Counted& c : kCounted) {
    cols += std::string(", `") + c.column + "`";
    values += ", " + row + ".`" + c.column + "`";
  }
  cols += ", `label_id_arr`";
  values += ", " + row + ".`label_id_arr`";
  return "IF " + row + ".`project_id` IS NOT NULL THEN INSERT INTO " + kTallyChange + " (" + cols + ") VALUES (" +
         values + "); END IF;\n";
}

std::string NoteRuns(const std::string& id) {
  return std::string("INSERT INTO ") + kGramChange + " (`issue_id`) VALUES (" + id + ");\n";
}

// Whether the counted values differ between OLD and NEW (texts byte by byte).
std::string CountsMoved() {
  std::string sql = "NOT (OLD.`project_id` <=> NEW.`project_id`";
  for (const Counted& c : kCounted) {
    const std::string o = std::string("OLD.`") + c.column + "`", n = std::string("NEW.`") + c.column + "`";
    sql += c.text ? " AND BINARY " + o + " <=> BINARY " + n : " AND " + o + " <=> " + n;
  }
  sql += " AND BINARY OLD.`label_id_arr` <=> BINARY NEW.`label_id_arr`)";
  return sql;
}

std::string RunsMoved() {
  std::string sql = "NOT (OLD.`id` <=> NEW.`id` AND OLD.`project_id` <=> NEW.`project_id`";
  for (const auto& [column, _] : kSearched)
    sql += std::string(" AND BINARY OLD.`") + column + "` <=> BINARY NEW.`" + column + "`";
  return sql + ")";
}

const char* const kTriggers[] = {"issue_list_insert", "issue_list_update", "issue_list_delete"};

std::vector<std::string> TriggerSql() {
  return {
      "CREATE TRIGGER `issue_list_insert` AFTER INSERT ON `issue` FOR EACH ROW\nBEGIN\n" + NoteCounts("NEW", 1) +
          NoteRuns("NEW.`id`") + "END",
      "CREATE TRIGGER `issue_list_update` AFTER UPDATE ON `issue` FOR EACH ROW\nBEGIN\nIF " + CountsMoved() +
          " THEN\n" + NoteCounts("OLD", -1) + NoteCounts("NEW", 1) + "END IF;\nIF " + RunsMoved() + " THEN\n" +
          NoteRuns("NEW.`id`") + "IF NOT (OLD.`id` <=> NEW.`id`) THEN " + NoteRuns("OLD.`id`") + "END IF;\nEND IF;\nEND",
      "CREATE TRIGGER `issue_list_delete` AFTER DELETE ON `issue` FOR EACH ROW\nBEGIN\n" + NoteCounts("OLD", -1) +
          NoteRuns("OLD.`id`") + "END",
  };
}

// The statement that writes the runs of the issues that `where` selects
// (alias `t`) for one searched column.
std::string WriteRuns(const char* column, int longest, const std::string& where) {
  return std::string("INSERT IGNORE INTO ") + kGram +
         " (`gram`, `project_id`, `issue_id`) WITH RECURSIVE `n` (`i`) AS (SELECT 1 UNION ALL SELECT `i` + 1 FROM `n` "
         "WHERE `i` < " + Num(longest - 2) + ") SELECT SUBSTRING(`t`.`" + column +
         "`, `n`.`i`, 3), COALESCE(`t`.`project_id`, 0), `t`.`id` FROM `issue` AS `t` JOIN `n` ON `n`.`i` + 2 <= "
         "CHAR_LENGTH(`t`.`" + column + "`) WHERE " + where;
}

// "`id` IN (?, ...)" over the ids [from, to) of `ids`, appended to `args`.
std::string IdsIn(const char* column, const std::vector<std::uint64_t>& ids, std::size_t from, std::size_t to,
                  std::vector<orm::Value>& args) {
  std::string sql = std::string("`") + column + "` IN (";
  for (std::size_t i = from; i < to; ++i) {
    sql += i == from ? "?" : ", ?";
    args.emplace_back(ids[i]);
  }
  return sql + ")";
}

// The ids (ascending, distinct) as ranges of consecutive ids: a condition on
// `id` that holds for exactly these ids, whatever rows come later (every id of
// a range is taken).
std::string IdRanges(const std::vector<std::uint64_t>& ids, std::vector<orm::Value>& args) {
  std::string sql = "(";
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (i) sql += " OR ";
    sql += "`id` BETWEEN ? AND ?";
    args.emplace_back(ids[i]);
    args.emplace_back(ids[j]);
    i = j + 1;
  }
  return sql + ")";
}

// The oldest committed rows of a change table, up to `limit`, kept to the
// ranges of consecutive ids that a statement can name (at most a few hundred).
orm::Error OldestChanges(orm::Session& tx, const char* table, std::size_t limit, std::vector<std::uint64_t>& ids,
                         std::vector<std::uint64_t>* issues) {
  ids.clear();
  std::size_t ranges = 0;
  return tx.Query(std::string("SELECT `id`, `issue_id` FROM ") + table + " ORDER BY `id` LIMIT ?", {limit},
                  [&](orm::Row row) -> orm::Error {
                    const std::uint64_t id = row[0].UInt();
                    if (ids.empty() || id != ids.back() + 1) ++ranges;
                    if (ranges > 200) return {};
                    ids.push_back(id);
                    if (issues) issues->push_back(row[1].UInt());
                    return {};
                  });
}

// Runs `fn` in a transaction at READ COMMITTED: each statement reads what is
// committed when it starts, and INSERT ... SELECT and the searches of deletes
// lock neither the rows they read nor the gaps between them (so that the
// writes, which append their changes, never wait for a step). The mapper's
// transaction starts at the session's level; the empty transaction is ended
// at once and one at READ COMMITTED started in its place (SET TRANSACTION
// without a scope sets the level of the next transaction only).
orm::Error ReadCommitted(orm::Session& db, const std::function<orm::Error(orm::Session&)>& fn) {
  return db.Transaction([&](orm::Session& tx) -> orm::Error {
    if (orm::Error e = tx.Exec("COMMIT")) return e;
    if (orm::Error e = tx.Exec("SET TRANSACTION ISOLATION LEVEL READ COMMITTED")) return e;
    if (orm::Error e = tx.Exec("START TRANSACTION")) return e;
    return fn(tx);
  });
}

// Takes a row of the state table for this transaction: the folds and
// rebuilds of the counts (row 1) and those of the runs (row 2) of all
// processes on the database run one at a time.
constexpr int kCountsLock = 1, kGramsLock = 2;
orm::Error LockState(orm::Session& tx, int row) {
  return tx.Exec(std::string("SELECT `id` FROM ") + kState + " WHERE `id` = ? FOR UPDATE", {row});
}

// Folds the oldest changes of the counts into the counts, in one transaction
// at READ COMMITTED: the changes read are committed, and the ranges of their
// ids name exactly them in the statements that add and delete them; a count
// read at any moment sees them either still as changes or already folded.
orm::Error FoldCounts(orm::Session& db, bool& did) {
  did = false;
  return ReadCommitted(
      db, [&](orm::Session& tx) -> orm::Error {
        if (orm::Error e = LockState(tx, kCountsLock)) return e;
        std::vector<std::uint64_t> ids;
        if (orm::Error e = OldestChanges(tx, kTallyChange, kFoldRows, ids, nullptr)) return e;
        if (ids.empty()) return {};
        std::vector<orm::Value> args;
        const std::string where = IdRanges(ids, args);
        std::vector<orm::Value> counted;
        for (int k = 0; k < 10; ++k) counted.insert(counted.end(), args.begin(), args.end());
        if (orm::Error e = tx.Exec(std::string("INSERT INTO ") + kTally +
                                       " (`project_id`, `facet`, `text_key`, `num_key`, `n`) SELECT * FROM (" +
                                       CountsOf(kTallyChange, where, "`s`.`n`") +
                                       ") AS `c` ON DUPLICATE KEY UPDATE `n` = " + kTally + ".`n` + VALUES(`n`)",
                                   counted))
          return e;
        // The counts that fell to none, of the projects just folded.
        if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kTally + " WHERE `n` = 0 AND `project_id` IN (SELECT "
                                       "DISTINCT `project_id` FROM " + kTallyChange + " WHERE " + where + ")",
                                   args))
          return e;
        if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kTallyChange + " WHERE " + where, args)) return e;
        did = true;
        return {};
      });
}

// Writes the runs of the issues of the oldest changes again, as the issues
// now are (at READ COMMITTED, reading no lock), and drops those changes.
orm::Error FoldGrams(orm::Session& db, bool& did) {
  did = false;
  return ReadCommitted(
      db, [&](orm::Session& tx) -> orm::Error {
        if (orm::Error e = LockState(tx, kGramsLock)) return e;
        std::vector<std::uint64_t> ids, issues;
        if (orm::Error e = OldestChanges(tx, kGramChange, kGramRows, ids, &issues)) return e;
        if (ids.empty()) return {};
        std::sort(issues.begin(), issues.end());
        issues.erase(std::unique(issues.begin(), issues.end()), issues.end());
        for (std::size_t from = 0; from < issues.size(); from += kRowsPerStatement) {
          const std::size_t to = std::min(issues.size(), from + kRowsPerStatement);
          std::vector<orm::Value> args;
          const std::string in = IdsIn("issue_id", issues, from, to, args);
          if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kGram + " WHERE " + in, args)) return e;
          args.clear();
          const std::string of = "`t`." + IdsIn("id", issues, from, to, args);
          for (const auto& [column, longest] : kSearched)
            if (orm::Error e = tx.Exec(WriteRuns(column, longest, of), args)) return e;
        }
        std::vector<orm::Value> args;
        const std::string where = IdRanges(ids, args);
        if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kGramChange + " WHERE " + where, args)) return e;
        did = true;
        return {};
      });
}

// The counts of every issue, read from the issue table, in place of those
// kept, in one transaction: the issues and the changes are read in one
// snapshot (taken after the state row is locked, so that no fold commits
// between), the changes that the snapshot sees (already in what it counts)
// are deleted, and those it does not see stay, to be folded on top.
orm::Error RebuildCounts(orm::Session& db) {
  return db.Transaction([&](orm::Session& tx) -> orm::Error {
    if (orm::Error e = LockState(tx, kCountsLock)) return e;
    struct Count {
      std::int64_t project, facet;
      std::string text;
      std::int64_t num, n;
    };
    std::vector<Count> counts;
    if (orm::Error e = tx.Query(CountsOf("`issue`", "`s`.`project_id` IS NOT NULL", "1"), {},
                                [&](orm::Row row) -> orm::Error {
                                  counts.push_back({row[0].Int(), row[1].Int(), row[2].Text(), row[3].Int(), row[4].Int()});
                                  return {};
                                }))
      return e;
    std::vector<std::uint64_t> seen;
    if (orm::Error e = tx.Query(std::string("SELECT `id` FROM ") + kTallyChange + " ORDER BY `id`", {},
                                [&](orm::Row row) -> orm::Error {
                                  seen.push_back(row[0].UInt());
                                  return {};
                                }))
      return e;
    if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kTally)) return e;
    for (std::size_t from = 0; from < counts.size(); from += kRowsPerStatement) {
      const std::size_t to = std::min(counts.size(), from + kRowsPerStatement);
      std::string sql = std::string("INSERT INTO ") + kTally + " (`project_id`, `facet`, `text_key`, `num_key`, `n`) VALUES ";
      std::vector<orm::Value> args;
      for (std::size_t i = from; i < to; ++i) {
        sql += i == from ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
        const Count& c = counts[i];
        args.insert(args.end(), {orm::Value(c.project), orm::Value(c.facet), orm::Value(c.text), orm::Value(c.num),
                                 orm::Value(c.n)});
      }
      // Texts that the collation holds equal were grouped as one already.
      if (orm::Error e = tx.Exec(sql + " ON DUPLICATE KEY UPDATE `n` = " + kTally + ".`n` + VALUES(`n`)", args)) return e;
    }
    // By key (not by range): at REPEATABLE READ a range would lock the gap
    // after it, where the writes append their changes.
    for (std::size_t from = 0; from < seen.size(); from += kRowsPerStatement) {
      std::vector<orm::Value> args;
      const std::string in = IdsIn("id", seen, from, std::min(seen.size(), from + kRowsPerStatement), args);
      if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kTallyChange + " WHERE " + in, args)) return e;
    }
    return {};
  });
}

// The state of the database: the triggers present, the kinds, and whether the
// columns share a collation that the runs follow.
struct State {
  int triggers = 0;
  std::int64_t kind = 0, grams = 0;
  bool collations = false;
};

orm::Error ReadState(orm::Session& db, State& s) {
  s = {};
  std::string names;
  for (const char* t : kTriggers) names += std::string(names.empty() ? "'" : ", '") + t + "'";
  std::int64_t n = 0;
  if (orm::Error e = db.QueryNumber("SELECT COUNT(*) FROM information_schema.triggers WHERE trigger_schema = DATABASE() "
                                    "AND event_object_table = 'issue' AND trigger_name IN (" + names + ")",
                                    {}, n))
    return e;
  s.triggers = static_cast<int>(n);
  orm::Error e = db.Query(std::string("SELECT `kind`, `grams_kind` FROM ") + kState + " WHERE `id` = 1", {},
                          [&](orm::Row row) -> orm::Error {
                            s.kind = row[0].Int();
                            s.grams = row[1].Int();
                            return {};
                          });
  if (e) return e;
  std::set<std::string> collations;
  e = db.Query(
      "SELECT DISTINCT collation_name FROM information_schema.columns WHERE table_schema = DATABASE() AND ((table_name = "
      "'issue' AND column_name IN ('summary', 'no', 'status_key', 'type_key', 'priority_key')) OR (table_name = "
      "'issue_tally_change' AND column_name IN ('status_key', 'type_key', 'priority_key')) OR (table_name = 'issue_tally' "
      "AND column_name = 'text_key') OR (table_name = 'issue_gram' AND column_name = 'gram'))",
      {}, [&](orm::Row row) -> orm::Error {
        collations.insert(row[0].IsNull() ? std::string() : row[0].Text());
        return {};
      });
  if (e) return e;
  s.collations = collations.size() == 1 && RunsFollow(*collations.begin());
  return {};
}

std::atomic<bool> g_use{true};

// The databases (by name) whose counts this process rebuilt since it started
// or since it last found their triggers missing: only their counts are read.
struct Rebuilt {
  std::mutex mu;
  std::set<std::string> databases;
};
Rebuilt& TheRebuilt() {
  static Rebuilt r;
  return r;
}
bool CountsRebuilt(const std::string& database) {
  Rebuilt& r = TheRebuilt();
  std::lock_guard lock(r.mu);
  return r.databases.count(database) != 0;
}
void SetCountsRebuilt(const std::string& database, bool rebuilt) {
  Rebuilt& r = TheRebuilt();
  std::lock_guard lock(r.mu);
  if (rebuilt) r.databases.insert(database);
  else r.databases.erase(database);
}

// The last check, for the handle and the database it was made on.
struct Check {
  std::mutex mu;
  const void* db = nullptr;
  std::string database;
  std::uint64_t epoch = ~std::uint64_t{0};
  Clock::time_point at{};
  bool ready = false;
};
Check& LastCheck() {
  static Check c;
  return c;
}
constexpr std::chrono::seconds kCheckLifetime{10};

// The schema, the state row and the triggers of the current kind. `fresh`
// tells that the triggers were (re)created: the counts must be rebuilt.
orm::Error EnsureSchema(orm::Session& db, IssueListIndexBuild& r, bool& fresh) {
  fresh = false;
  auto started = Clock::now();
  const orm::RecordMeta* tables[] = {&model::Issue::Meta(),       &model::IssueFollow::Meta(),
                                     &model::IssueTally::Meta(),  &model::IssueTallyChange::Meta(),
                                     &model::IssueGram::Meta(),   &model::IssueGramChange::Meta(),
                                     &model::IssueListState::Meta()};
  if (orm::Error e = orm::Migrate(db, tables, &r.applied)) return e;
  if (orm::Error e = db.Exec(std::string("INSERT IGNORE INTO ") + kState +
                             " (`id`, `kind`, `grams_kind`) VALUES (1, 0, 0), (2, 0, 0)"))
    return e;
  r.schema = Clock::now() - started;
  State s;
  if (orm::Error e = ReadState(db, s)) return e;
  if (s.triggers == static_cast<int>(std::size(kTriggers)) && s.kind == kKind) return {};
  // The runs stay complete only where the triggers of a kind that kept them
  // were all in place: the previous kind's, told by its marker.
  std::int64_t old = 0;
  bool old_complete = false;
  if (s.kind == 0 && s.triggers == static_cast<int>(std::size(kTriggers))) {
    orm::Error e = db.QueryNumber(std::string("SELECT `n` FROM ") + kTally + " WHERE `project_id` = 0 AND `facet` = ?",
                                  {kOldMarker}, old);
    if (e && !e.IsNotFound()) return e;
    old_complete = old == kOldKind;
  }
  for (const char* t : kTriggers)
    if (orm::Error e = db.Exec(std::string("DROP TRIGGER IF EXISTS `") + t + "`")) return e;
  if (orm::Error e = db.Exec("DROP TABLE IF EXISTS `issue_tally_delta`")) return e;
  for (const std::string& sql : TriggerSql())
    if (orm::Error e = db.Exec(sql)) return e;
  // Runs of a database whose triggers were missing for a while miss the writes made meanwhile.
  const std::int64_t grams = old_complete ? kGramsKind : 0;
  if (orm::Error e = db.Exec(std::string("UPDATE ") + kState + " SET `kind` = ?, `grams_kind` = ? WHERE `id` = 1",
                             {kKind, grams}))
    return e;
  fresh = true;
  return {};
}

std::string DatabaseOf(orm::Session& db) {
  std::string name;
  (void)db.CurrentDatabase(name);
  return name;
}

// The runs of every issue, rebuilt in chunks of issue ids: started empty (the
// kind in the state row at 0, so that the keyword reads without them), then
// each chunk at READ COMMITTED (reading no lock), and the kind set once the
// last chunk is in. An issue written meanwhile has its change noted, and its
// runs are written again by the fold: the runs of an issue are always a
// superset of those of its text.
struct GramRebuild {
  bool active = false;
  std::string database;
  std::uint64_t next = 0, top = 0;
};

orm::Error StartGramRebuild(orm::Session& db, GramRebuild& g) {
  if (orm::Error e = db.Exec(std::string("UPDATE ") + kState + " SET `grams_kind` = 0 WHERE `id` = 1")) return e;
  ForgetIssueListIndexCheck();
  if (orm::Error e = db.Exec(std::string("TRUNCATE TABLE ") + kGram)) return e;
  g = {true, DatabaseOf(db), 0, 0};
  return db.QueryNumber("SELECT COALESCE(MAX(`id`), 0) FROM `issue`", {}, g.top);
}

orm::Error GramRebuildChunk(orm::Session& db, GramRebuild& g) {
  if (g.next <= g.top) {
    const std::uint64_t from = g.next, to = g.next + kGramChunk;
    orm::Error e = ReadCommitted(
        db, [&](orm::Session& tx) -> orm::Error {
          if (orm::Error e = LockState(tx, kGramsLock)) return e;
          for (const auto& [column, longest] : kSearched)
            if (orm::Error e = tx.Exec(WriteRuns(column, longest, "`t`.`id` >= ? AND `t`.`id` < ?"), {from, to})) return e;
          return {};
        });
    if (e) return e;
    g.next = to;
    return {};
  }
  // Issues added since the start have their changes noted: complete now.
  if (orm::Error e = db.Exec(std::string("UPDATE ") + kState + " SET `grams_kind` = ? WHERE `id` = 1", {kGramsKind}))
    return e;
  g.active = false;
  ForgetIssueListIndexCheck();
  return {};
}

// Whether the runs should be rebuilt: not complete, or none at all while
// there are issues with something to index (they were dropped).
orm::Error GramsMissing(orm::Session& db, bool& missing) {
  State s;
  if (orm::Error e = ReadState(db, s)) return e;
  if (s.grams != kGramsKind) {
    missing = true;
    return {};
  }
  std::int64_t n = 0;
  if (orm::Error e = db.QueryNumber(std::string("SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM `issue` WHERE "
                                                "CHAR_LENGTH(`summary`) >= 3 LIMIT 1) AS `i`) - (SELECT COUNT(*) FROM "
                                                "(SELECT 1 FROM ") + kGram + " LIMIT 1) AS `g`)",
                                    {}, n))
    return e;
  missing = n > 0;
  return {};
}

// The background work's state (one process works on one database at a time;
// the steps hold the mutex).
struct Work {
  std::mutex mu;        // held by the steps of the counts (and by EnsureIssueListIndex)
  std::mutex grams_mu;  // held by the steps of the runs
  GramRebuild grams;
  bool checked_grams = false;
  std::string grams_database;
  std::thread counts_thread, grams_thread;
  std::mutex wait_mu;
  std::condition_variable wake;
  bool stop = false;
};
Work& TheWork() {
  static Work w;
  return w;
}

}  // namespace

bool IssueFacetOfColumn(std::string_view column, IssueFacet& out) {
  for (const Counted& c : kCounted) {
    if (column == c.column) {
      out = c.facet;
      return true;
    }
  }
  return false;
}

orm::Error EnsureIssueListIndex(orm::Session& db, IssueListIndexBuild* report, bool build) {
  IssueListIndexBuild local;
  IssueListIndexBuild& r = report ? *report : local;
  r = {};
  bool fresh = false;
  if (orm::Error e = EnsureSchema(db, r, fresh)) return e;
  const std::string database = DatabaseOf(db);
  if (fresh) SetCountsRebuilt(database, false);
  ForgetIssueListIndexCheck();
  if (!build) return {};
  std::scoped_lock lock(TheWork().mu, TheWork().grams_mu);
  auto started = Clock::now();
  if (orm::Error e = RebuildCounts(db)) return e;
  r.counts = Clock::now() - started;
  SetCountsRebuilt(database, true);
  started = Clock::now();
  bool missing = false;
  if (orm::Error e = GramsMissing(db, missing)) return e;
  if (missing) {
    GramRebuild g;
    if (orm::Error e = StartGramRebuild(db, g)) return e;
    while (g.active)
      if (orm::Error e = GramRebuildChunk(db, g)) return e;
  }
  r.grams = Clock::now() - started;
  r.built = true;
  ForgetIssueListIndexCheck();
  return {};
}

namespace {

// The steps: 1 when it did something, 0 when nothing was left, -1 when it failed.
int Failed(const orm::Error& e) {
  if (GlobalLogger) GlobalLogger->Error("issue list counts and runs: a background step failed", {{"err", e.message()}});
  return -1;
}

// The counts: rebuilt once for the database, then the changes folded.
int CountsStep() {
  if (!GlobalDB) return 0;
  Work& w = TheWork();
  std::lock_guard lock(w.mu);
  orm::Db& db = *GlobalDB;
  const std::string database = db.options().database;
  if (!CountsRebuilt(database)) {
    IssueListIndexBuild r;
    bool fresh = false;
    orm::Error e = EnsureSchema(db, r, fresh);
    if (!e) e = RebuildCounts(db);
    if (e) return Failed(e);
    SetCountsRebuilt(database, true);
    ForgetIssueListIndexCheck();
    return 1;
  }
  // Whether there is anything to fold, in one short statement (an idle step takes no lock).
  std::int64_t waiting = 0;
  if (orm::Error e = db.QueryNumber(std::string("SELECT EXISTS (SELECT 1 FROM ") + kTallyChange + ")", {}, waiting))
    return Failed(e);
  if (waiting == 0) return 0;
  bool did = false;
  if (orm::Error e = FoldCounts(db, did)) return Failed(e);
  return did ? 1 : 0;
}

// The runs: rebuilt in chunks when they are not complete, else the runs of
// the changed issues written.
int GramsStep() {
  if (!GlobalDB) return 0;
  Work& w = TheWork();
  std::lock_guard lock(w.grams_mu);
  orm::Db& db = *GlobalDB;
  const std::string database = db.options().database;
  if (w.grams_database != database) {
    w.grams_database = database;
    w.grams = {};
    w.checked_grams = false;
  }
  if (!w.grams.active) {
    std::int64_t waiting = 0, kind = 0;
    if (orm::Error e = db.Query(std::string("SELECT EXISTS (SELECT 1 FROM ") + kGramChange + "), (SELECT `grams_kind` FROM " +
                                    kState + " WHERE `id` = 1)",
                                {}, [&](orm::Row row) -> orm::Error {
                                  waiting = row[0].Int();
                                  kind = row[1].Int();
                                  return {};
                                }))
      return Failed(e);
    bool missing = kind != kGramsKind;
    if (!missing && !w.checked_grams)
      if (orm::Error e = GramsMissing(db, missing)) return Failed(e);
    w.checked_grams = true;
    if (missing) {
      if (orm::Error e = StartGramRebuild(db, w.grams)) return Failed(e);
      return 1;
    }
    if (waiting == 0) return 0;
    bool did = false;
    if (orm::Error e = FoldGrams(db, did)) return Failed(e);
    return did ? 1 : 0;
  }
  if (orm::Error e = GramRebuildChunk(db, w.grams)) return Failed(e);
  return 1;
}

// A thread that runs `step` until stopped: at once again while it works, after
// a short wait when idle (so that a write's changes are folded soon after),
// after a longer one when it failed.
std::thread Lane(int (*step)()) {
  return std::thread([step] {
    Work& w = TheWork();
    std::unique_lock lock(w.wait_mu);
    while (!w.stop) {
      lock.unlock();
      int done = -1;
      try {
        done = step();
      } catch (const std::exception& e) {
        if (GlobalLogger) GlobalLogger->Error("issue list counts and runs: a background step failed", {{"err", e.what()}});
      }
      lock.lock();
      if (done <= 0)
        w.wake.wait_for(lock, std::chrono::milliseconds(done == 0 ? 100 : 5000), [&] { return w.stop; });
    }
  });
}

}  // namespace

bool IssueListIndexStep() {
  const int counts = CountsStep();
  const int grams = GramsStep();
  return counts > 0 || grams > 0;
}

void StartIssueListWork() {
  Work& w = TheWork();
  std::lock_guard lock(w.wait_mu);
  if (w.counts_thread.joinable()) return;
  w.stop = false;
  w.counts_thread = Lane(&CountsStep);
  w.grams_thread = Lane(&GramsStep);
}

void StopIssueListWork() {
  Work& w = TheWork();
  {
    std::lock_guard lock(w.wait_mu);
    w.stop = true;
  }
  w.wake.notify_all();
  if (w.counts_thread.joinable()) w.counts_thread.join();
  if (w.grams_thread.joinable()) w.grams_thread.join();
}

void ForgetIssueListIndexCheck() {
  Check& c = LastCheck();
  std::lock_guard lock(c.mu);
  c.db = nullptr;
}

void ForgetIssueListIndexRebuilds() {
  Rebuilt& r = TheRebuilt();
  std::lock_guard lock(r.mu);
  r.databases.clear();
}

void SetIssueListIndexUse(bool use) { g_use = use; }

bool IssueListIndexReady() {
  if (!g_use || !GlobalDB) return false;
  Check& c = LastCheck();
  std::lock_guard lock(c.mu);
  const auto now = Clock::now();
  const std::uint64_t epoch = NearEpoch().load();
  const std::string& database = GlobalDB->options().database;
  if (c.db == GlobalDB.get() && c.database == database && c.epoch == epoch && now - c.at < kCheckLifetime)
    return c.ready;
  State s;
  const bool read = !ReadState(*GlobalDB, s);
  const bool triggers = read && s.triggers == static_cast<int>(std::size(kTriggers)) && s.kind == kKind;
  // Writes made while the triggers were missing were not noted: the counts
  // are rebuilt before they are read again.
  if (read && !triggers) SetCountsRebuilt(database, false);
  c.ready = triggers && s.collations && CountsRebuilt(database);
  c.db = GlobalDB.get();
  c.database = database;
  c.epoch = epoch;
  c.at = now;
  return c.ready;
}

orm::Error IssueTallyCount(std::uint64_t project_id, IssueFacet facet, const std::vector<std::string>& values,
                           std::int64_t& n, const std::string& assignee) {
  n = 0;
  const Counted* counted = nullptr;
  for (const Counted& c : kCounted)
    if (c.facet == facet) counted = &c;
  std::string kept = "`project_id` = ? AND `facet` = ?", changed = "`project_id` = ?";
  std::vector<orm::Value> kept_args{project_id, static_cast<int>(facet)}, changed_args{project_id};
  auto in = [&](std::string& sql, std::vector<orm::Value>& args, const std::string& column) {
    sql += " AND " + column + " IN (";
    for (std::size_t i = 0; i < values.size(); ++i) {
      sql += i ? ", ?" : "?";
      args.emplace_back(values[i]);
    }
    sql += ")";
  };
  if (facet != IssueFacet::kAll && facet != IssueFacet::kIrregularLabels && values.empty()) return {};
  if (counted) {
    in(kept, kept_args, counted->text ? "`text_key`" : "`num_key`");
    in(changed, changed_args, std::string("`") + counted->column + "`");
  } else if (facet == IssueFacet::kAssigneeStatus) {
    in(kept, kept_args, "`text_key`");
    kept += " AND `num_key` = ?";
    kept_args.emplace_back(assignee);
    in(changed, changed_args, "`status_key`");
    changed += " AND `assignee_id` = ?";
    changed_args.emplace_back(assignee);
  } else if (facet == IssueFacet::kLabel) {
    in(kept, kept_args, "`num_key`");
    changed += " AND `label_id_arr` IS NOT NULL AND " + RegularLabels("`label_id_arr`") + " AND (";
    for (std::size_t i = 0; i < values.size(); ++i) {
      changed += i ? " OR JSON_CONTAINS(`label_id_arr`, ?)" : "JSON_CONTAINS(`label_id_arr`, ?)";
      changed_args.emplace_back(values[i]);
    }
    changed += ")";
  } else if (facet == IssueFacet::kIrregularLabels) {
    changed += " AND `label_id_arr` IS NOT NULL AND NOT (" + RegularLabels("`label_id_arr`") + ")";
  }
  std::vector<orm::Value> both = kept_args;
  both.insert(both.end(), changed_args.begin(), changed_args.end());
  // One statement: the kept counts and the changes not folded yet are read in
  // one snapshot, so that a fold in between changes nothing.
  const std::string sql = std::string("SELECT (SELECT COALESCE(SUM(`n`), 0) FROM ") + kTally + " WHERE " + kept +
                          ") + (SELECT COALESCE(SUM(`n`), 0) FROM " + kTallyChange + " WHERE " + changed + ")";
  // The total is held near, as the other list totals: every write of this
  // process to the issues (whose triggers note the changes) or to the counts
  // drops it.
  static NearCache<std::string, std::int64_t> totals{model::Issue::Meta().table, "issue_tally", "issue_tally_change"};
  return totals.Get(NearStatementKey(sql, both), n, [&](std::int64_t& out) {
    return GlobalDB->Query(sql, both, [&](orm::Row row) -> orm::Error {
      out = row[0].Int();
      return {};
    });
  });
}

namespace {

// The characters of a valid UTF-8 text (each as its bytes); false when the
// text is not valid UTF-8.
bool Characters(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    if (len == 2 && c < 0xC2) return false;  // an overlong form
    out.push_back(text.substr(i, len));
    i += len;
  }
  return true;
}

}  // namespace

bool IssueKeywordCandidates(std::string_view keyword, const std::vector<std::uint64_t>* projects, orm::Cond& out) {
  std::vector<std::string_view> chars;
  if (!Characters(keyword, chars) || chars.size() < 3 || chars.back() == " ") return false;
  const orm::Cond none = orm::Cond::Raw(" 1 = 2 ");
  if (projects && projects->empty()) {  // no project: no issue
    out = none;
    return true;
  }
  std::string scope;
  std::vector<orm::Value> scope_args;
  if (projects) {
    scope = " AND `project_id` IN (";
    for (std::size_t i = 0; i < projects->size(); ++i) {
      scope += i ? ", ?" : "?";
      scope_args.emplace_back((*projects)[i]);
    }
    scope += ")";
  }
  // Each distinct run (by its bytes).
  std::vector<std::string> runs;
  for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
    std::string run(chars[i].data(), static_cast<std::size_t>(chars[i + 2].data() + chars[i + 2].size() - chars[i].data()));
    if (std::find(runs.begin(), runs.end(), run) == runs.end()) runs.push_back(std::move(run));
  }
  // Of a long keyword, runs spread over it: any one run narrows the rows
  // correctly, and a few of them find a rare one.
  if (runs.size() > kKeywordRunsWeighed) {
    std::vector<std::string> spread;
    for (std::size_t i = 0; i < kKeywordRunsWeighed; ++i)
      spread.push_back(std::move(runs[i * (runs.size() - 1) / (kKeywordRunsWeighed - 1)]));
    runs = std::move(spread);
  }
  // How many issues hold each run, up to the bound, how many issues wait for
  // their runs, and whether the runs are complete, in one statement.
  std::string sql = std::string("SELECT -2, `grams_kind` FROM ") + kState +
                    " WHERE `id` = 1 UNION ALL SELECT -1, COUNT(*) FROM (SELECT 1 FROM " + kGramChange +
                    " LIMIT ?) AS `w`";
  std::vector<orm::Value> weigh{kKeywordCandidates + 1};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    sql += " UNION ALL SELECT " + std::to_string(i) + ", COUNT(*) FROM (SELECT 1 FROM " + kGram + " WHERE `gram` = ?" +
           scope + " LIMIT ?) AS `g" + std::to_string(i) + "`";
    weigh.emplace_back(runs[i]);
    weigh.insert(weigh.end(), scope_args.begin(), scope_args.end());
    weigh.emplace_back(kKeywordCandidates + 1);
  }
  std::vector<std::int64_t> held(runs.size(), kKeywordCandidates + 1);
  std::int64_t waiting = kKeywordCandidates + 1, grams = 0;
  if (GlobalDB->Query(sql, std::move(weigh), [&](orm::Row row) -> orm::Error {
        const std::int64_t i = row[0].Int();
        if (i == -2) grams = row[1].Int();
        else if (i == -1) waiting = row[1].Int();
        else if (i >= 0 && static_cast<std::size_t>(i) < held.size()) held[static_cast<std::size_t>(i)] = row[1].Int();
        return {};
      }))
    return false;
  if (grams != kGramsKind) return false;
  // The first of the rarest.
  std::string rarest;
  std::int64_t fewest = kKeywordCandidates + 1;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (held[i] < fewest) {
      fewest = held[i];
      rarest = runs[i];
    }
  }
  if (fewest + waiting > kKeywordCandidates) return false;
  if (fewest + waiting == 0) {
    out = none;
    return true;
  }
  std::vector<orm::Value> args{rarest};
  args.insert(args.end(), scope_args.begin(), scope_args.end());
  const std::string held_sql = std::string("SELECT `issue_id` FROM ") + kGram + " WHERE `gram` = ?" + scope;
  if (waiting == 0) {
    out = orm::Cond::Raw("`id` IN (" + held_sql + ")", std::move(args));
    return true;
  }
  // Issues wait for their runs: the candidates are read as ids (a union in an
  // IN subquery would be tested on every row of the table instead).
  std::vector<orm::Value> ids;
  if (GlobalDB->Query(held_sql + " UNION SELECT `issue_id` FROM " + kGramChange, std::move(args),
                      [&](orm::Row row) -> orm::Error {
                        ids.emplace_back(row[0].UInt());
                        return {};
                      }))
    return false;
  if (ids.empty()) {
    out = none;
    return true;
  }
  out = orm::Cond::In(orm::Column(model::Issue::Meta(), "id"), std::move(ids));
  return true;
}

}  // namespace morvane::dao
