#include "dao/issue_list_index.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <source_location>
#include <thread>

#include "dao/near_cache.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/migrate.hpp"
#include "records/issue.hpp"

namespace morvane::dao {
namespace {

using Clock = std::chrono::steady_clock;

// The kind of the triggers and of what they keep; a database whose state row
// holds another kind gets the triggers of this one, its counts rebuilt and
// its runs written again.
constexpr std::int64_t kKind = 5;
// The kind of the runs; 0 in the state row while they are not complete. Kind 1
// was a table of one row per run and issue; its table is dropped. Kind 2 held
// no runs of the id for an issue without a number.
constexpr std::int64_t kGramsKind = 3;

// Rows of the change tables taken by one step, at most.
constexpr std::size_t kFoldRows = 5000;
constexpr std::size_t kGramRows = 4000;
// Issues per step of the rebuild of the runs.
constexpr std::uint64_t kGramChunk = 4000;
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
// The texts whose runs are indexed, as expressions of the issue row `r`
// ("NEW", "OLD" or a table's name): the summary, and the number, or the id as
// text where the number is empty. A creation writes the row first and then its
// number, which is its id: the runs of the row as inserted already hold those
// of the number, and the number's own write changes no run (nor any count),
// so it appends no change. The keyword still checks its own condition on
// every row, and the id's runs only add candidates. The id is appended to the
// empty number, so that its text takes the number's collation.
std::vector<std::string> SearchedTexts(const std::string& r) {
  return {r + ".`summary`",
          "IF(CHAR_LENGTH(" + r + ".`no`) = 0, CONCAT(" + r + ".`no`, " + r + ".`id`), " + r + ".`no`)"};
}

constexpr const char* kTally = "`issue_tally`";
constexpr const char* kTallyChange = "`issue_tally_change`";
constexpr const char* kRuns = "`issue_runs`";
constexpr const char* kRunCount = "`issue_run_count`";
constexpr const char* kGramChange = "`issue_gram_change`";
constexpr const char* kState = "`issue_list_state`";

// The collations whose comparison of two texts goes character by character,
// each character compared alone by its weight (WEIGHT_STRING, the same number
// of bytes for every character): a text holds a keyword only where it holds,
// at consecutive characters, characters of the keyword's weights, and so each
// of the keyword's runs of three, as runs of weights. The keyword is weighed
// in the same collation of the same character set.
// The bytes of a character's weight in such a collation; 0 for another one.
int RunsFollow(const std::string& collation) {
  if (collation == "utf8mb4_general_ci") return 2;
  if (collation == "utf8mb4_bin") return 3;
  return 0;
}
// What the state row holds for runs complete in a collation of `width`.
std::int64_t GramsKindOf(int width) { return width ? kGramsKind * 16 + width : -1; }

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

// The statement of a trigger body that appends one change of the row `row`
// (NEW or OLD): its counted values with the weight `sign` (none for a row of
// no project), and `runs` (a condition) whether its keyword runs are to be
// written again.
std::string NoteChange(const std::string& row, int sign, const std::string& runs) {
  std::string cols = "`issue_id`, `project_id`, `n`, `runs`",
              values = row + ".`id`, COALESCE(" + row + ".`project_id`, 0), IF(" + row + ".`project_id` IS NULL, 0, " +
                       Num(sign) + "), " + runs;
  for (const Counted& c : kCounted) {
    cols += std::string(", `") + c.column + "`";
    values += ", " + row + ".`" + c.column + "`";
  }
  cols += ", `label_id_arr`";
  values += ", " + row + ".`label_id_arr`";
  return std::string("INSERT INTO ") + kTallyChange + " (" + cols + ") VALUES (" + values + ");\n";
}

// The statement that notes that the runs of issue `id` are to be written again,
// counting nothing.
std::string NoteRuns(const std::string& id) {
  return std::string("INSERT INTO ") + kTallyChange + " (`issue_id`, `project_id`, `n`, `runs`) VALUES (" + id +
         ", 0, 0, 1);\n";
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

// Whether the searched texts (or the id) differ between OLD and NEW.
std::string RunsMoved() {
  std::string sql = "NOT (OLD.`id` <=> NEW.`id`";
  const std::vector<std::string> before = SearchedTexts("OLD"), after = SearchedTexts("NEW");
  for (std::size_t k = 0; k < before.size(); ++k) sql += " AND BINARY " + before[k] + " <=> BINARY " + after[k];
  return sql + ")";
}

const char* const kTriggers[] = {"issue_list_insert", "issue_list_update", "issue_list_delete"};

// One appended row per write, in one statement where it can be: an insert or
// a delete notes its counts and runs together, an update the counts it moved
// (the old values with the runs of the old id when the id changed, the new
// ones with the runs when a searched text changed) or else only the runs.
std::vector<std::string> TriggerSql() {
  const std::string runs = RunsMoved();
  return {
      "CREATE TRIGGER `issue_list_insert` AFTER INSERT ON `issue` FOR EACH ROW\nBEGIN\n" + NoteChange("NEW", 1, "1") +
          "END",
      "CREATE TRIGGER `issue_list_update` AFTER UPDATE ON `issue` FOR EACH ROW\nBEGIN\nIF " + CountsMoved() +
          " THEN\n" + NoteChange("OLD", -1, "NOT (OLD.`id` <=> NEW.`id`)") + NoteChange("NEW", 1, runs) +
          "ELSEIF " + runs + " THEN\n" + NoteRuns("NEW.`id`") + "IF NOT (OLD.`id` <=> NEW.`id`) THEN " +
          NoteRuns("OLD.`id`") + "END IF;\nEND IF;\nEND",
      "CREATE TRIGGER `issue_list_delete` AFTER DELETE ON `issue` FOR EACH ROW\nBEGIN\n" + NoteChange("OLD", -1, "1") +
          "END",
  };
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

// The issues of the changes that `where` names whose runs are to be written
// again, handed on to the runs' own table before those changes are dropped.
orm::Error HandOnRuns(orm::Session& tx, const std::string& where, const std::vector<orm::Value>& args) {
  return tx.Exec(std::string("INSERT INTO ") + kGramChange + " (`issue_id`) SELECT `issue_id` FROM " + kTallyChange +
                     " WHERE (" + where + ") AND `runs` = 1 ORDER BY `id`",
                 args);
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
                                       CountsOf(kTallyChange, where + " AND `s`.`n` <> 0", "`s`.`n`") +
                                       ") AS `c` ON DUPLICATE KEY UPDATE `n` = " + kTally + ".`n` + VALUES(`n`)",
                                   counted))
          return e;
        // The counts that fell to none, of the projects just folded.
        if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kTally + " WHERE `n` = 0 AND `project_id` IN (SELECT "
                                       "DISTINCT `project_id` FROM " + kTallyChange + " WHERE " + where + ")",
                                   args))
          return e;
        if (orm::Error e = HandOnRuns(tx, where, args)) return e;
        if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kTallyChange + " WHERE " + where, args)) return e;
        did = true;
        return {};
      });
}

// The runs of three characters of a text, given as the hex digits of its
// weights (`digits` per character), each as the digits of its three weights:
// a word of the full-text index (of digits and capitals only, none of them a
// stop word, all of one length).
void AddRuns(const std::string& hex, std::size_t digits, std::set<std::string>& out) {
  if (digits == 0) return;
  const std::size_t chars = hex.size() / digits;
  for (std::size_t i = 0; i + 3 <= chars; ++i) out.insert(hex.substr(i * digits, 3 * digits));
}

std::string JoinRuns(const std::set<std::string>& runs) {
  std::string out;
  for (const std::string& r : runs) {
    if (!out.empty()) out += ' ';
    out += r;
  }
  return out;
}

std::set<std::string> SplitRuns(const std::string& text) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t j = std::min(text.find(' ', i), text.size());
    if (j > i) out.insert(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Writes the runs of the issues (ids ascending, distinct) as they now are, and
// moves the number of issues that hold each run by what changed: the issue's
// row of runs is written where they changed and dropped where the issue holds
// none (or is gone). `width` is the bytes of a character's weight. The rows of
// runs replaced or removed are added to the state's `runs_dropped`: each
// leaves a deleted document in the full-text index until it is purged.
orm::Error WriteRunsOf(orm::Session& tx, const std::vector<std::uint64_t>& issues, int width) {
  std::int64_t replaced = 0;
  const std::size_t digits = static_cast<std::size_t>(width) * 2;
  for (std::size_t from = 0; from < issues.size(); from += kRowsPerStatement) {
    const std::size_t to = std::min(issues.size(), from + kRowsPerStatement);
    std::map<std::uint64_t, std::set<std::string>> now, before;
    std::vector<orm::Value> args;
    const std::string in = IdsIn("id", issues, from, to, args);
    std::string sql = "SELECT `id`";
    for (const std::string& text : SearchedTexts("`issue`")) sql += ", HEX(WEIGHT_STRING(" + text + "))";
    if (orm::Error e = tx.Query(sql + " FROM `issue` WHERE " + in, args, [&](orm::Row row) -> orm::Error {
          std::set<std::string>& runs = now[row[0].UInt()];
          for (std::size_t k = 1; k < row.size(); ++k)
            if (!row[k].IsNull()) AddRuns(row[k].Text(), digits, runs);
          return {};
        }))
      return e;
    args.clear();
    const std::string of = IdsIn("issue_id", issues, from, to, args);
    if (orm::Error e = tx.Query(std::string("SELECT `issue_id`, `runs` FROM ") + kRuns + " WHERE " + of, args,
                                [&](orm::Row row) -> orm::Error {
                                  before[row[0].UInt()] = SplitRuns(row[1].Text());
                                  return {};
                                }))
      return e;
    std::map<std::string, std::int64_t> moved;
    std::vector<std::uint64_t> dropped;
    std::vector<orm::Value> written;
    std::string values;
    for (std::size_t i = from; i < to; ++i) {
      static const std::set<std::string> none;
      auto n = now.find(issues[i]);
      auto b = before.find(issues[i]);
      const std::set<std::string>& runs = n == now.end() ? none : n->second;
      const std::set<std::string>& old = b == before.end() ? none : b->second;
      if (runs == old && (b != before.end() || runs.empty())) continue;
      if (b != before.end()) ++replaced;
      for (const std::string& r : old)
        if (!runs.count(r)) --moved[r];
      for (const std::string& r : runs)
        if (!old.count(r)) ++moved[r];
      if (runs.empty()) {
        dropped.push_back(issues[i]);
        continue;
      }
      values += values.empty() ? "(?, ?)" : ", (?, ?)";
      written.emplace_back(issues[i]);
      written.emplace_back(JoinRuns(runs));
    }
    if (!dropped.empty()) {
      std::vector<orm::Value> ids;
      const std::string gone = IdsIn("issue_id", dropped, 0, dropped.size(), ids);
      if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kRuns + " WHERE " + gone, ids)) return e;
    }
    if (!written.empty())
      if (orm::Error e = tx.Exec(std::string("INSERT INTO ") + kRuns + " (`issue_id`, `runs`) VALUES " + values +
                                     " ON DUPLICATE KEY UPDATE `runs` = VALUES(`runs`)",
                                 written))
        return e;
    // The numbers of issues per run, a thousand runs per statement.
    std::vector<orm::Value> counts;
    std::vector<orm::Value> fell;
    std::string rows, fell_in;
    auto flush = [&]() -> orm::Error {
      if (!rows.empty())
        if (orm::Error e = tx.Exec(std::string("INSERT INTO ") + kRunCount + " (`run`, `n`) VALUES " + rows +
                                       " ON DUPLICATE KEY UPDATE `n` = " + kRunCount + ".`n` + VALUES(`n`)",
                                   counts))
          return e;
      if (!fell_in.empty())
        if (orm::Error e = tx.Exec(std::string("DELETE FROM ") + kRunCount + " WHERE `n` <= 0 AND `run` IN (" +
                                       fell_in + ")",
                                   fell))
          return e;
      rows.clear();
      fell_in.clear();
      counts.clear();
      fell.clear();
      return {};
    };
    std::size_t pending = 0;
    for (const auto& [run, n] : moved) {
      if (n == 0) continue;
      rows += rows.empty() ? "(?, ?)" : ", (?, ?)";
      counts.emplace_back(run);
      counts.emplace_back(n);
      if (n < 0) {
        fell_in += fell_in.empty() ? "?" : ", ?";
        fell.emplace_back(run);
      }
      if (++pending == kRowsPerStatement) {
        if (orm::Error e = flush()) return e;
        pending = 0;
      }
    }
    if (orm::Error e = flush()) return e;
  }
  if (replaced == 0) return {};
  return tx.Exec(std::string("UPDATE ") + kState + " SET `runs_dropped` = `runs_dropped` + ? WHERE `id` = ?",
                 {replaced, kGramsLock});
}

// Writes the runs of the issues of the oldest changes again, as the issues
// now are (at READ COMMITTED, reading no lock), and drops those changes.
orm::Error FoldGrams(orm::Session& db, int width, bool& did) {
  did = false;
  return ReadCommitted(
      db, [&](orm::Session& tx) -> orm::Error {
        if (orm::Error e = LockState(tx, kGramsLock)) return e;
        std::vector<std::uint64_t> ids, issues;
        if (orm::Error e = OldestChanges(tx, kGramChange, kGramRows, ids, &issues)) return e;
        if (ids.empty()) return {};
        std::sort(issues.begin(), issues.end());
        issues.erase(std::unique(issues.begin(), issues.end()), issues.end());
        if (orm::Error e = WriteRunsOf(tx, issues, width)) return e;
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
      if (orm::Error e = HandOnRuns(tx, in, args)) return e;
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
  // The bytes of a character's weight of the searched columns' collation (0:
  // the runs do not follow it, or the full-text index cannot hold a run).
  int width = 0;
  std::string collation;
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
      "AND column_name = 'text_key'))",
      {}, [&](orm::Row row) -> orm::Error {
        collations.insert(row[0].IsNull() ? std::string() : row[0].Text());
        return {};
      });
  if (e) return e;
  s.collations = collations.size() == 1 && RunsFollow(*collations.begin());
  if (!s.collations) return {};
  s.collation = *collations.begin();
  s.width = RunsFollow(s.collation);
  // A run is a word of 6 digits per byte of weight: the full-text index must
  // take words of that length.
  std::int64_t fits = 0;
  if (s.width)
    if (orm::Error e = db.QueryNumber("SELECT @@innodb_ft_min_token_size <= ? AND @@innodb_ft_max_token_size >= ?",
                                      {6 * s.width, 6 * s.width}, fits))
      return e;
  if (!fits) s.width = 0;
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
  // The searched columns' collation and the bytes of a character's weight in
  // it (0: no runs can be kept).
  std::string collation;
  int width = 0;
};
Check& LastCheck() {
  static Check c;
  return c;
}
constexpr std::chrono::seconds kCheckLifetime{10};

// The schema, the state row and the triggers of the current kind. `fresh`
// tells that the triggers were (re)created: the counts must be rebuilt.
// The tables of the runs, which the mapper does not declare (a full-text
// index): each issue's runs as words, and the number of issues that hold each
// run (which the keyword weighs). Both in a binary collation of one byte per
// character: the runs are digits and capitals.
const std::pair<const char*, const char*> kRunTables[] = {
    {"issue_runs",
     "CREATE TABLE IF NOT EXISTS `issue_runs` (`issue_id` bigint unsigned NOT NULL, `runs` mediumtext NOT NULL, "
     "PRIMARY KEY (`issue_id`), FULLTEXT KEY `runs` (`runs`)) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin"},
    {"issue_run_count",
     "CREATE TABLE IF NOT EXISTS `issue_run_count` (`run` varchar(32) NOT NULL, `n` bigint NOT NULL, PRIMARY KEY "
     "(`run`)) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_bin"},
};

orm::Error EnsureSchema(orm::Session& db, IssueListIndexBuild& r, bool& fresh) {
  fresh = false;
  auto started = Clock::now();
  const orm::RecordMeta* tables[] = {&model::Issue::Meta(),           &model::IssueFollow::Meta(),
                                     &model::IssueTally::Meta(),      &model::IssueTallyChange::Meta(),
                                     &model::IssueGramChange::Meta(), &model::IssueListState::Meta()};
  if (orm::Error e = orm::Migrate(db, tables, &r.applied)) return e;
  for (const auto& [name, sql] : kRunTables) {
    std::int64_t present = 0;
    if (orm::Error e = db.QueryNumber("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
                                      "AND table_name = ?",
                                      {std::string(name)}, present))
      return e;
    if (present) continue;
    if (orm::Error e = db.Exec(sql)) return e;
    r.applied.emplace_back(sql);
  }
  if (orm::Error e = db.Exec(std::string("INSERT IGNORE INTO ") + kState +
                             " (`id`, `kind`, `grams_kind`) VALUES (1, 0, 0), (2, 0, 0)"))
    return e;
  r.schema = Clock::now() - started;
  State s;
  if (orm::Error e = ReadState(db, s)) return e;
  if (s.triggers == static_cast<int>(std::size(kTriggers)) && s.kind == kKind) return {};
  for (const char* t : kTriggers)
    if (orm::Error e = db.Exec(std::string("DROP TRIGGER IF EXISTS `") + t + "`")) return e;
  // The tables of earlier kinds: one row per count, one row per run and issue.
  for (const char* old : {"issue_tally_delta", "issue_gram"})
    if (orm::Error e = db.Exec(std::string("DROP TABLE IF EXISTS `") + old + "`")) return e;
  for (const std::string& sql : TriggerSql())
    if (orm::Error e = db.Exec(sql)) return e;
  // Runs of a database whose triggers were missing for a while (or of an
  // earlier kind) miss the writes made meanwhile: they are written again.
  if (orm::Error e = db.Exec(std::string("UPDATE ") + kState + " SET `kind` = ?, `grams_kind` = 0 WHERE `id` = 1",
                             {kKind}))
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
// runs are written again by the fold; until then the keyword reads it as it
// is.
struct GramRebuild {
  bool active = false;
  std::string database;
  int width = 0;
  std::uint64_t next = 0;
};

orm::Error StartGramRebuild(orm::Session& db, int width, GramRebuild& g) {
  if (orm::Error e = db.Exec(std::string("UPDATE ") + kState + " SET `grams_kind` = 0 WHERE `id` = 1")) return e;
  ForgetIssueListIndexCheck();
  for (const char* t : {kRuns, kRunCount})
    if (orm::Error e = db.Exec(std::string("TRUNCATE TABLE ") + t)) return e;
  // The index starts anew, with no deleted document.
  if (orm::Error e = db.Exec(std::string("UPDATE ") + kState + " SET `runs_dropped` = 0 WHERE `id` = ?", {kGramsLock}))
    return e;
  g = {true, DatabaseOf(db), width, 0};
  return {};
}

orm::Error GramRebuildChunk(orm::Session& db, GramRebuild& g) {
  bool last = false;
  orm::Error e = ReadCommitted(
      db, [&](orm::Session& tx) -> orm::Error {
        if (orm::Error e = LockState(tx, kGramsLock)) return e;
        std::vector<std::uint64_t> issues;
        if (orm::Error e = tx.Query("SELECT `id` FROM `issue` WHERE `id` >= ? ORDER BY `id` LIMIT ?",
                                    {g.next, static_cast<std::uint64_t>(kGramChunk)}, [&](orm::Row row) -> orm::Error {
                                      issues.push_back(row[0].UInt());
                                      return {};
                                    }))
          return e;
        last = issues.size() < kGramChunk;
        if (!issues.empty()) g.next = issues.back() + 1;
        return WriteRunsOf(tx, issues, g.width);
      });
  if (e || !last) return e;
  // Issues added since the start have their changes noted: complete now.
  if (orm::Error e = db.Exec(std::string("UPDATE ") + kState + " SET `grams_kind` = ? WHERE `id` = 1",
                             {GramsKindOf(g.width)}))
    return e;
  g.active = false;
  ForgetIssueListIndexCheck();
  return {};
}

// Whether the runs should be rebuilt: not complete (or written in another
// collation), or none at all while there are issues with something to index
// (they were dropped).
orm::Error GramsMissing(orm::Session& db, bool& missing) {
  State s;
  if (orm::Error e = ReadState(db, s)) return e;
  if (s.grams != GramsKindOf(s.width)) {
    missing = true;
    return {};
  }
  std::int64_t n = 0;
  if (orm::Error e = db.QueryNumber(std::string("SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM `issue` WHERE "
                                                "CHAR_LENGTH(`summary`) >= 3 LIMIT 1) AS `i`) - (SELECT COUNT(*) FROM "
                                                "(SELECT 1 FROM ") + kRuns + " LIMIT 1) AS `g`)",
                                    {}, n))
    return e;
  missing = n > 0;
  return {};
}

// A pass that purges the full-text index of the runs of its deleted documents.
struct RunsPurge {
  bool active = false;
  std::int64_t steps_left = 0;  // steps of the pass still to run
  std::int64_t dropped = 0;     // the rows of runs replaced or removed noted at its start
};

// The background work's state (one process works on one database at a time;
// the steps hold the mutex).
struct Work {
  std::mutex mu;        // held by the steps of the counts (and by EnsureIssueListIndex)
  std::mutex grams_mu;  // held by the steps of the runs
  GramRebuild grams;
  RunsPurge purge;
  bool purge_refused = false;  // the server refused the settings of a purge
  bool checked_grams = false;
  int width = 0;  // the bytes of a character's weight the runs are written in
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
    State s;
    if (orm::Error e = ReadState(db, s)) return e;
    if (s.width) {
      GramRebuild g;
      if (orm::Error e = StartGramRebuild(db, s.width, g)) return e;
      while (g.active)
        if (orm::Error e = GramRebuildChunk(db, g)) return e;
    }
  }
  r.grams = Clock::now() - started;
  r.built = true;
  ForgetIssueListIndexCheck();
  return {};
}

namespace {

// The steps: 1 when it did something, 0 when nothing was left, -1 when it failed.
int Failed(const orm::Error& e, std::source_location l = std::source_location::current()) {
  LogError("issue list counts and runs: a background step failed", {{"err", e.message()}}, l);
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

std::atomic<std::int64_t> g_purge_after{kRunsPurgeAfter};

// Every search of the full-text index reads its deleted documents (each row
// of runs replaced or removed leaves one) until the index is purged of them.
// Once there are `g_purge_after` of them, and no runs wait to be written, the
// index is purged in a pass of steps, each an OPTIMIZE TABLE limited to the
// full-text index and to kPurgeWords of its words (the server goes on from
// the word where the last step ended, and drops the documents deleted before
// the pass began once it has been through every word). Searches and writes
// go on meanwhile; the runs of new writes are written between two steps. The
// pass takes as many steps as the index has words (about as many as the runs
// counted), and then the number noted at its start is taken off. The two
// settings are the server's own (global): they are set for the statement and
// set back at once. An account that may not set them (an installation's,
// whose server is set so, see my.ini.template) purges with the server's own
// settings where they limit OPTIMIZE TABLE to the full-text index, and else
// not at all.
constexpr std::int64_t kPurgeWords = 20;

int PurgeStep(orm::Db& db, Work& w, std::int64_t dropped) {
  if (!w.purge.active) {
    if (w.purge_refused || dropped < g_purge_after.load()) return 0;
    std::int64_t words = 0;
    if (orm::Error e = db.QueryNumber(std::string("SELECT COUNT(*) FROM ") + kRunCount, {}, words)) return Failed(e);
    w.purge = {true, words / kPurgeWords + words / (4 * kPurgeWords) + 2, dropped};
    return 1;
  }
  std::int64_t only = 0, words = 0;
  if (orm::Error e = db.Query("SELECT @@GLOBAL.innodb_optimize_fulltext_only, @@GLOBAL.innodb_ft_num_word_optimize", {},
                              [&](orm::Row row) -> orm::Error {
                                only = row[0].Int();
                                words = row[1].Int();
                                return {};
                              }))
    return Failed(e);
  const bool set = !db.Exec("SET GLOBAL innodb_optimize_fulltext_only = 1, GLOBAL innodb_ft_num_word_optimize = ?",
                            {kPurgeWords});
  if (!set && only != 1) {
    w.purge_refused = true;
    w.purge = {};
    LogWarn("issue list runs: the full-text index is not purged (OPTIMIZE TABLE would rebuild the table, and the "
             "server refused the setting that limits it to the index)");
    return 0;
  }
  std::string failure;
  orm::Error e = db.Query(std::string("OPTIMIZE TABLE ") + kRuns, {}, [&](orm::Row row) -> orm::Error {
    if (row.size() >= 4 && row[2].Text() == "error") failure = row[3].Text();
    return {};
  });
  const orm::Error back =
      set ? db.Exec("SET GLOBAL innodb_optimize_fulltext_only = ?, GLOBAL innodb_ft_num_word_optimize = ?", {only, words})
          : orm::Error();
  if (e) return Failed(e);
  if (back) return Failed(back);
  if (!failure.empty()) return Failed(orm::Error::Refused("OPTIMIZE TABLE: " + failure));
  if (--w.purge.steps_left > 0) return 1;
  if (orm::Error e = db.Exec(std::string("UPDATE ") + kState + " SET `runs_dropped` = GREATEST(`runs_dropped` - ?, 0) "
                                 "WHERE `id` = ?",
                             {w.purge.dropped, kGramsLock}))
    return Failed(e);
  w.purge = {};
  return 1;
}

// The runs: rebuilt in chunks when they are not complete, else the runs of
// the changed issues written, else the full-text index purged.
int GramsStep() {
  if (!GlobalDB) return 0;
  Work& w = TheWork();
  std::lock_guard lock(w.grams_mu);
  orm::Db& db = *GlobalDB;
  const std::string database = db.options().database;
  if (w.grams_database != database) {
    w.grams_database = database;
    w.grams = {};
    w.purge = {};
    w.checked_grams = false;
  }
  if (!w.grams.active) {
    std::int64_t waiting = 0, kind = 0, dropped = 0;
    if (orm::Error e = db.Query(std::string("SELECT EXISTS (SELECT 1 FROM ") + kGramChange + "), (SELECT `grams_kind` FROM " +
                                    kState + " WHERE `id` = 1), (SELECT `runs_dropped` FROM " + kState + " WHERE `id` = 2)",
                                {}, [&](orm::Row row) -> orm::Error {
                                  waiting = row[0].Int();
                                  kind = row[1].Int();
                                  dropped = row[2].IsNull() ? 0 : row[2].Int();
                                  return {};
                                }))
      return Failed(e);
    // The collation the runs follow, read again when the state row tells of
    // runs complete in another one.
    if (!w.checked_grams || (kind != 0 && kind != GramsKindOf(w.width))) {
      State s;
      if (orm::Error e = ReadState(db, s)) return Failed(e);
      w.width = s.width;
    }
    if (w.width == 0) {
      // No runs can be kept (the keyword reads the issue table): their changes are dropped.
      w.checked_grams = true;
      if (waiting == 0) return 0;
      if (orm::Error e = db.Exec(std::string("DELETE FROM ") + kGramChange + " ORDER BY `id` LIMIT ?", {kGramRows}))
        return Failed(e);
      return 1;
    }
    bool missing = kind != GramsKindOf(w.width);
    if (!missing && !w.checked_grams)
      if (orm::Error e = GramsMissing(db, missing)) return Failed(e);
    w.checked_grams = true;
    if (missing) {
      w.purge = {};
      if (orm::Error e = StartGramRebuild(db, w.width, w.grams)) return Failed(e);
      return 1;
    }
    if (waiting == 0) return PurgeStep(db, w, dropped);
    bool did = false;
    if (orm::Error e = FoldGrams(db, w.width, did)) return Failed(e);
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

void SetIssueRunsPurgeAfter(std::int64_t dropped) { g_purge_after = dropped; }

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
  c.collation = s.collation;
  c.width = s.width;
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

std::string IssueKeywordHolds(std::string_view alias) {
  const std::string of = alias.empty() ? std::string() : "`" + std::string(alias) + "`.";
  return "( locate(?, " + of + "`summary`) > 0 OR locate(?, " + of + "`no`) > 0 )";
}

bool IssueKeywordCandidates(std::string_view keyword, const std::vector<std::uint64_t>* projects, orm::Cond& out) {
  std::vector<std::string_view> chars;
  if (!Characters(keyword, chars) || chars.size() < 3) return false;
  const orm::Cond none = orm::Cond::Raw(" 1 = 2 ");
  if (projects && projects->empty()) {  // no project: no issue
    out = none;
    return true;
  }
  std::string collation;
  int width = 0;
  {
    Check& c = LastCheck();
    std::lock_guard lock(c.mu);
    collation = c.collation;
    width = c.width;
  }
  if (!width || !RunsFollow(collation)) return false;
  // The keyword's weights in the searched columns' collation, whether the runs
  // are complete in it, and how many issues wait for their runs (up to the
  // bound), in one statement.
  std::string hex;
  std::int64_t grams = 0, waiting = kKeywordWaiting + 1;
  if (GlobalDB->Query(std::string("SELECT `grams_kind`, HEX(WEIGHT_STRING(CONVERT(? USING utf8mb4) COLLATE ") + collation +
                          ")), (SELECT COUNT(*) FROM (SELECT 1 FROM " + kGramChange +
                          " LIMIT ?) AS `w`) + (SELECT COUNT(*) FROM (SELECT 1 FROM " + kTallyChange +
                          " WHERE `runs` = 1 LIMIT ?) AS `v`) FROM " + kState + " WHERE `id` = 1",
                      {std::string(keyword), kKeywordWaiting + 1, kKeywordWaiting + 1},
                      [&](orm::Row row) -> orm::Error {
                        grams = row[0].Int();
                        hex = row[1].IsNull() ? std::string() : row[1].Text();
                        waiting = row[2].Int();
                        return {};
                      }))
    return false;
  if (grams != GramsKindOf(width)) return false;
  const std::size_t digits = static_cast<std::size_t>(width) * 2;
  if (hex.size() != chars.size() * digits) return false;
  // Each distinct run, in the order of the keyword.
  std::vector<std::string> runs;
  for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
    std::string run = hex.substr(i * digits, 3 * digits);
    if (std::find(runs.begin(), runs.end(), run) == runs.end()) runs.push_back(std::move(run));
  }
  // Of a long keyword, runs spread over it: any of them narrows the rows
  // correctly, and a few of them find rare ones.
  if (runs.size() > kKeywordRunsWeighed) {
    std::vector<std::string> spread;
    for (std::size_t i = 0; i < kKeywordRunsWeighed; ++i)
      spread.push_back(std::move(runs[i * (runs.size() - 1) / (kKeywordRunsWeighed - 1)]));
    runs = std::move(spread);
  }
  // How many issues hold each run (none: no row).
  std::string in;
  std::vector<orm::Value> args;
  for (const std::string& r : runs) {
    in += in.empty() ? "?" : ", ?";
    args.emplace_back(r);
  }
  // For one project, in the same statement, the issues it holds (as folded)
  // and about how many issues there are (the highest id, one end of the
  // key): the rows that are no runs.
  const bool one = projects && projects->size() == 1;
  std::string sql = std::string("SELECT `run`, `n` FROM ") + kRunCount + " WHERE `run` IN (" + in + ")";
  if (one) {
    sql += std::string(" UNION ALL SELECT '.project', COALESCE(SUM(`n`), 0) FROM ") + kTally +
           " WHERE `project_id` = ? AND `facet` = 0 UNION ALL SELECT '.issues', COALESCE(MAX(`id`), 0) FROM `issue`";
    args.emplace_back(projects->front());
  }
  std::map<std::string, std::int64_t> held;
  for (const std::string& r : runs) held[r] = 0;
  std::int64_t in_project = 0, issues = 0;
  if (GlobalDB->Query(sql, std::move(args), [&](orm::Row row) -> orm::Error {
        const std::string name = row[0].Text();
        if (name == ".project") in_project = row[1].Int();
        else if (name == ".issues") issues = row[1].Int();
        else held[name] = row[1].Int();
        return {};
      }))
    return false;
  std::vector<std::pair<std::int64_t, std::string>> weighed;
  for (const auto& [run, n] : held) weighed.emplace_back(n, run);
  std::sort(weighed.begin(), weighed.end());
  const std::int64_t fewest = weighed.front().first;
  if (fewest > kKeywordCandidates || waiting > kKeywordWaiting) return false;
  if (fewest + waiting == 0) {
    out = none;
    return true;
  }
  // The issues that hold the rarest runs, all of them: the index reads each
  // run's issues, so runs held by many more issues than the rarest are left
  // out (they would narrow little for what they cost).
  std::string match;
  for (std::size_t i = 0; i < weighed.size() && i < kKeywordRunsMatched; ++i) {
    if (i > 0 && weighed[i].first > 4 * fewest + 100) break;
    match += (match.empty() ? "+" : " +") + weighed[i].second;
  }
  // The candidates are read as ids, once: the page and its count then read
  // just those rows by their key, and the full-text index is read once per
  // list (a union in an IN subquery, with the issues that wait for their
  // runs, would be tested on every row of the table instead). For one
  // project that holds under a quarter of the issues, only its issues among
  // them, found in the project's index by the project and the id (the index
  // alone): of a run that many projects hold, the page and its count would
  // read every other project's rows too. For a project that holds most
  // issues the lookups would find nearly every candidate, for nothing.
  sql = std::string("SELECT `r`.`issue_id` FROM ") + kRuns + " AS `r`";
  std::vector<orm::Value> match_args{match};
  if (one && in_project * 4 < issues) {
    sql += " STRAIGHT_JOIN `issue` AS `i` FORCE INDEX (`project_id`) ON `i`.`project_id` = ? AND `i`.`id` = "
           "`r`.`issue_id`";
    match_args.insert(match_args.begin(), projects->front());
  }
  sql += " WHERE MATCH (`r`.`runs`) AGAINST (? IN BOOLEAN MODE)";
  // The issues whose runs are not written yet (those just written, until the
  // background work has caught up) are read by their key in the same
  // statement and kept where they hold the keyword, by the list's own
  // condition: only those become candidates, so that the page and its count
  // read no more rows than once the runs are written.
  if (waiting > 0) {
    const std::string holds = " AND " + IssueKeywordHolds("i");
    const std::string project = one ? " AND `i`.`project_id` = ?" : "";
    for (const char* changes : {kGramChange, kTallyChange}) {
      sql += std::string(" UNION SELECT `w`.`issue_id` FROM ") + changes + " AS `w` STRAIGHT_JOIN `issue` AS `i` ON " +
             "`i`.`id` = `w`.`issue_id`" + project + " WHERE " +
             (changes == kTallyChange ? "`w`.`runs` = 1" : "1 = 1") + holds;
      if (one) match_args.emplace_back(projects->front());
      match_args.emplace_back(std::string(keyword));
      match_args.emplace_back(std::string(keyword));
    }
  }
  std::vector<orm::Value> ids;
  if (GlobalDB->Query(sql, std::move(match_args), [&](orm::Row row) -> orm::Error {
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
