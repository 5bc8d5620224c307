#include "dao/issue_list_index.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "dao/near_cache.hpp"
#include "global/database.hpp"
#include "orm/migrate.hpp"
#include "records/issue.hpp"

namespace morvane::dao {
namespace {

using Clock = std::chrono::steady_clock;

// The kind of the triggers and of what they keep; a database whose build
// marker holds another kind is rebuilt. The marker is the count of facet
// kMarker of project 0, written last by a rebuild.
constexpr std::int64_t kKind = 2;
constexpr int kMarker = 255;

// Changes of the counts beyond which a read folds them first.
constexpr std::int64_t kFoldAfter = 2000;
// Issues per statement of the rebuild of the runs.
constexpr std::uint64_t kGramChunk = 50000;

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

// The collations whose comparison of two texts goes character by character,
// each character compared alone: a text holds a keyword only where it holds,
// at consecutive characters, characters equal to the keyword's, and so each
// of the keyword's runs of three.
bool RunsFollow(const std::string& collation) {
  return collation == "utf8mb4_general_ci" || collation == "utf8mb4_bin" || collation == "utf8mb3_general_ci" ||
         collation == "utf8mb3_bin" || collation == "utf8_general_ci" || collation == "utf8_bin";
}

std::string Num(std::int64_t n) { return std::to_string(n); }

// Whether a label list is an array of integers of at most 18 digits (each a
// label id that the counts hold), as a condition on the list `labels`.
std::string RegularLabels(const std::string& labels) {
  const std::string element = "JSON_EXTRACT(" + labels + ", CONCAT('$[', `o`.`o` - 1, ']'))";
  return "JSON_TYPE(" + labels + ") = 'ARRAY' AND NOT EXISTS (SELECT 1 FROM JSON_TABLE(" + labels +
         ", '$[*]' COLUMNS (`o` FOR ORDINALITY)) AS `o` WHERE NOT (JSON_TYPE(" + element + ") <=> 'INTEGER' AND LENGTH(" +
         element + ") <= 18))";
}

// The statements of a trigger body that add `sign` times the row `row` (NEW
// or OLD) to the counts.
std::string CountRow(const std::string& row, int sign) {
  const std::string s = Num(sign);
  const std::string p = row + ".`project_id`";
  auto add = [&](const std::string& facet, const std::string& text, const std::string& num) {
    return "INSERT INTO `issue_tally_delta` (`project_id`, `facet`, `text_key`, `num_key`, `n`) VALUES (" + p + ", " +
           facet + ", " + text + ", " + num + ", " + s + ");\n";
  };
  std::string sql = "IF " + p + " IS NOT NULL THEN\n";
  sql += add("0", "''", "0");
  for (const Counted& c : kCounted) {
    const std::string v = row + ".`" + c.column + "`";
    const std::string f = Num(static_cast<int>(c.facet));
    sql += "IF " + v + " IS NOT NULL THEN " + (c.text ? add(f, v, "0") : add(f, "''", v)) + "END IF;\n";
  }
  // The labels are walked one element at a time: a regular list (integers
  // of at most 18 digits) counts each distinct label once, any other list
  // counts the issue among the irregular ones. The trigger bodies keep to
  // plain JSON functions: JSON_TABLE inside stored programs is the least
  // proven part of the database server (a test run once lost the server
  // while these triggers used it).
  const std::string labels = row + ".`label_id_arr`";
  const std::string at_k = "JSON_EXTRACT(" + labels + ", CONCAT('$[', mv_k, ']'))";
  const std::string at_m = "JSON_EXTRACT(" + labels + ", CONCAT('$[', mv_m, ']'))";
  sql += "IF " + labels + " IS NOT NULL THEN\n";
  sql += "SET mv_ok = JSON_TYPE(" + labels + ") <=> 'ARRAY';\n";
  sql += "SET mv_n = IF(mv_ok, JSON_LENGTH(" + labels + "), 0);\n";
  sql += "SET mv_k = 0;\n";
  sql += "WHILE mv_ok AND mv_k < mv_n DO\n";
  sql += "SET mv_e = " + at_k + ";\n";
  sql += "IF NOT (JSON_TYPE(mv_e) <=> 'INTEGER' AND LENGTH(mv_e) <= 18) THEN SET mv_ok = FALSE; END IF;\n";
  sql += "SET mv_k = mv_k + 1;\nEND WHILE;\n";
  sql += "IF mv_ok THEN\n";
  sql += "SET mv_k = 0;\n";
  sql += "WHILE mv_k < mv_n DO\n";
  sql += "SET mv_e = " + at_k + ";\n";
  sql += "SET mv_seen = FALSE;\nSET mv_m = 0;\n";
  sql += "WHILE NOT mv_seen AND mv_m < mv_k DO\n";
  sql += "IF CAST(" + at_m + " AS SIGNED) = CAST(mv_e AS SIGNED) THEN SET mv_seen = TRUE; END IF;\n";
  sql += "SET mv_m = mv_m + 1;\nEND WHILE;\n";
  sql += "IF NOT mv_seen THEN " + add(Num(static_cast<int>(IssueFacet::kLabel)), "''", "CAST(mv_e AS SIGNED)") +
         "END IF;\n";
  sql += "SET mv_k = mv_k + 1;\nEND WHILE;\n";
  sql += "ELSE " + add(Num(static_cast<int>(IssueFacet::kIrregularLabels)), "''", "0") + "END IF;\n";
  sql += "END IF;\n";
  sql += "END IF;\n";
  return sql;
}

// The statements that index the runs of the row NEW (the loop counter `i`
// declared by the body).
std::string IndexRuns() {
  std::string sql;
  for (const auto& [column, _] : kSearched) {
    const std::string v = std::string("NEW.`") + column + "`";
    sql += "SET i = 1;\n";
    sql += "WHILE i + 2 <= CHAR_LENGTH(" + v + ") DO\n";
    sql += "INSERT IGNORE INTO `issue_gram` (`gram`, `project_id`, `issue_id`) VALUES (SUBSTRING(" + v +
           ", i, 3), COALESCE(NEW.`project_id`, 0), NEW.`id`);\n";
    sql += "SET i = i + 1;\nEND WHILE;\n";
  }
  return sql;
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
  std::string sql = "NOT (OLD.`project_id` <=> NEW.`project_id`";
  for (const auto& [column, _] : kSearched)
    sql += std::string(" AND BINARY OLD.`") + column + "` <=> BINARY NEW.`" + column + "`";
  return sql + ")";
}

const char* const kTriggers[] = {"issue_list_insert", "issue_list_update", "issue_list_delete"};

// The variables of the walk over a label list (CountRow).
constexpr const char* kLabelWalk =
    "DECLARE mv_n, mv_k, mv_m INT DEFAULT 0;\nDECLARE mv_e LONGTEXT;\nDECLARE mv_ok, mv_seen BOOLEAN DEFAULT FALSE;\n";

std::vector<std::string> TriggerSql() {
  std::vector<std::string> out;
  out.push_back("CREATE TRIGGER `issue_list_insert` AFTER INSERT ON `issue` FOR EACH ROW\nBEGIN\nDECLARE i INT DEFAULT 1;\n" +
                std::string(kLabelWalk) +
                CountRow("NEW", 1) + IndexRuns() + "END");
  out.push_back("CREATE TRIGGER `issue_list_update` AFTER UPDATE ON `issue` FOR EACH ROW\nBEGIN\nDECLARE i INT DEFAULT 1;\n" +
                std::string(kLabelWalk) + "IF " + CountsMoved() + " THEN\n" + CountRow("OLD", -1) + CountRow("NEW", 1) + "END IF;\n"
                "IF " + RunsMoved() + " OR NOT (OLD.`id` <=> NEW.`id`) THEN\n"
                "DELETE FROM `issue_gram` WHERE `issue_id` = OLD.`id`;\n" + IndexRuns() + "END IF;\nEND");
  out.push_back("CREATE TRIGGER `issue_list_delete` AFTER DELETE ON `issue` FOR EACH ROW\nBEGIN\n" +
                std::string(kLabelWalk) +
                CountRow("OLD", -1) + "DELETE FROM `issue_gram` WHERE `issue_id` = OLD.`id`;\nEND");
  return out;
}

// Folds the changes of the counts into the counts: the changes up to the
// highest id are locked (waiting for the writes that are still open), added,
// and deleted, in one transaction.
orm::Error Fold(orm::Session& db) {
  return db.Transaction([](orm::Session& tx) -> orm::Error {
    std::uint64_t last = 0;
    if (orm::Error e = tx.QueryNumber("SELECT COALESCE(MAX(`id`), 0) FROM `issue_tally_delta`", {}, last)) return e;
    if (last == 0) return {};
    std::int64_t locked = 0;
    if (orm::Error e = tx.QueryNumber("SELECT COUNT(*) FROM (SELECT `id` FROM `issue_tally_delta` WHERE `id` <= ? FOR UPDATE) AS `d`",
                                      {last}, locked))
      return e;
    if (orm::Error e = tx.Exec(
            "INSERT INTO `issue_tally` (`project_id`, `facet`, `text_key`, `num_key`, `n`) "
            "SELECT `project_id`, `facet`, `text_key`, `num_key`, SUM(`n`) FROM `issue_tally_delta` WHERE `id` <= ? "
            "GROUP BY `project_id`, `facet`, `text_key`, `num_key` ON DUPLICATE KEY UPDATE `n` = `n` + VALUES(`n`)",
            {last}))
      return e;
    if (orm::Error e = tx.Exec("DELETE FROM `issue_tally_delta` WHERE `id` <= ?", {last})) return e;
    return tx.Exec("DELETE FROM `issue_tally` WHERE `n` = 0 AND `facet` <> ?", {kMarker});
  });
}

// The counts and runs of every issue, read from the issue table.
orm::Error Rebuild(orm::Session& db, IssueListIndexBuild& report) {
  auto started = Clock::now();
  for (const char* t : {"issue_tally", "issue_tally_delta"})
    if (orm::Error e = db.Exec(std::string("TRUNCATE TABLE `") + t + "`")) return e;
  if (orm::Error e = db.Exec(
          "INSERT INTO `issue_tally` (`project_id`, `facet`, `text_key`, `num_key`, `n`) SELECT `project_id`, 0, '', 0, "
          "COUNT(*) FROM `issue` WHERE `project_id` IS NOT NULL GROUP BY `project_id`"))
    return e;
  for (const Counted& c : kCounted) {
    const std::string col = std::string("`") + c.column + "`";
    const std::string sql = "INSERT INTO `issue_tally` (`project_id`, `facet`, `text_key`, `num_key`, `n`) SELECT `project_id`, " +
                            Num(static_cast<int>(c.facet)) + ", " + (c.text ? col + ", 0" : "'', " + col) +
                            ", COUNT(*) FROM `issue` WHERE `project_id` IS NOT NULL AND " + col +
                            " IS NOT NULL GROUP BY `project_id`, " + col;
    if (orm::Error e = db.Exec(sql)) return e;
  }
  // Labels: each distinct label of a regular list; the issues of other lists.
  const std::string regular = RegularLabels("`i`.`label_id_arr`");
  if (orm::Error e = db.Exec(
          "INSERT INTO `issue_tally` (`project_id`, `facet`, `text_key`, `num_key`, `n`) SELECT `project_id`, " +
          Num(static_cast<int>(IssueFacet::kLabel)) +
          ", '', `v`, COUNT(*) FROM (SELECT DISTINCT `i`.`id`, `i`.`project_id`, `j`.`v` FROM `issue` AS `i` JOIN "
          "JSON_TABLE(`i`.`label_id_arr`, '$[*]' COLUMNS (`v` BIGINT PATH '$')) AS `j` WHERE `i`.`project_id` IS NOT NULL "
          "AND `i`.`label_id_arr` IS NOT NULL AND `j`.`v` IS NOT NULL AND " + regular + ") AS `l` GROUP BY `project_id`, `v`"))
    return e;
  if (orm::Error e = db.Exec(
          "INSERT INTO `issue_tally` (`project_id`, `facet`, `text_key`, `num_key`, `n`) SELECT `project_id`, " +
          Num(static_cast<int>(IssueFacet::kIrregularLabels)) +
          ", '', 0, COUNT(*) FROM `issue` AS `i` WHERE `i`.`project_id` IS NOT NULL AND `i`.`label_id_arr` IS NOT NULL "
          "AND NOT (" + regular + ") GROUP BY `project_id`"))
    return e;
  report.counts = Clock::now() - started;

  started = Clock::now();
  // The runs go in without the index by issue, which is then built in one
  // pass over them: about twice as fast as keeping it on every insert.
  if (orm::Error e = db.Exec("TRUNCATE TABLE `issue_gram`")) return e;
  if (orm::Error e = db.Exec("ALTER TABLE `issue_gram` DROP INDEX `issue_id`")) return e;
  std::uint64_t top = 0;
  if (orm::Error e = db.QueryNumber("SELECT COALESCE(MAX(`id`), 0) FROM `issue`", {}, top)) return e;
  for (const auto& [column, longest] : kSearched) {
    const std::string runs =
        "INSERT IGNORE INTO `issue_gram` (`gram`, `project_id`, `issue_id`) WITH RECURSIVE `n` (`i`) AS (SELECT 1 UNION "
        "ALL SELECT `i` + 1 FROM `n` WHERE `i` < " + Num(longest - 2) + ") SELECT SUBSTRING(`t`.`" + column +
        "`, `n`.`i`, 3), COALESCE(`t`.`project_id`, 0), `t`.`id` FROM `issue` AS `t` JOIN `n` ON `n`.`i` + 2 <= "
        "CHAR_LENGTH(`t`.`" + column + "`) WHERE `t`.`id` >= ? AND `t`.`id` < ?";
    for (std::uint64_t from = 0; from <= top; from += kGramChunk)
      if (orm::Error e = db.Exec(runs, {from, from + kGramChunk})) return e;
  }
  if (orm::Error e = db.Exec("ALTER TABLE `issue_gram` ADD INDEX `issue_id` (`issue_id`)")) return e;
  report.grams = Clock::now() - started;
  return db.Exec("INSERT INTO `issue_tally` (`project_id`, `facet`, `text_key`, `num_key`, `n`) VALUES (0, ?, '', 0, ?)",
                 {kMarker, kKind});
}

// The state of the database: the triggers present, the marker's kind, and
// whether the columns share a collation that the runs follow.
struct State {
  int triggers = 0;
  std::int64_t kind = 0;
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
  orm::Error e = db.QueryNumber("SELECT `n` FROM `issue_tally` WHERE `project_id` = 0 AND `facet` = ?", {kMarker}, s.kind);
  if (e && !e.IsNotFound()) return e;
  std::set<std::string> collations;
  e = db.Query(
      "SELECT DISTINCT collation_name FROM information_schema.columns WHERE table_schema = DATABASE() AND ((table_name = "
      "'issue' AND column_name IN ('summary', 'no', 'status_key', 'type_key', 'priority_key')) OR (table_name IN "
      "('issue_tally', 'issue_tally_delta') AND column_name = 'text_key') OR (table_name = 'issue_gram' AND column_name = "
      "'gram'))",
      {}, [&](orm::Row row) -> orm::Error {
        collations.insert(row[0].IsNull() ? std::string() : row[0].Text());
        return {};
      });
  if (e) return e;
  s.collations = collations.size() == 1 && RunsFollow(*collations.begin());
  return {};
}

std::atomic<bool> g_use{true};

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

orm::Error EnsureIssueListIndex(orm::Session& db, IssueListIndexBuild* report) {
  IssueListIndexBuild local;
  IssueListIndexBuild& r = report ? *report : local;
  r = {};
  auto started = Clock::now();
  const orm::RecordMeta* tables[] = {&model::Issue::Meta(), &model::IssueFollow::Meta(), &model::IssueTally::Meta(),
                                     &model::IssueTallyDelta::Meta(), &model::IssueGram::Meta()};
  if (orm::Error e = orm::Migrate(db, tables, &r.applied)) return e;
  r.schema = Clock::now() - started;
  State s;
  if (orm::Error e = ReadState(db, s)) return e;
  if (s.triggers == static_cast<int>(std::size(kTriggers)) && s.kind == kKind) {
    ForgetIssueListIndexCheck();
    return Fold(db);
  }
  for (const char* t : kTriggers)
    if (orm::Error e = db.Exec(std::string("DROP TRIGGER IF EXISTS `") + t + "`")) return e;
  if (orm::Error e = db.Exec("DELETE FROM `issue_tally` WHERE `project_id` = 0 AND `facet` = ?", {kMarker})) return e;
  for (const std::string& sql : TriggerSql())
    if (orm::Error e = db.Exec(sql)) return e;
  orm::Error e = Rebuild(db, r);
  r.built = !e;
  ForgetIssueListIndexCheck();
  return e;
}

void ForgetIssueListIndexCheck() {
  Check& c = LastCheck();
  std::lock_guard lock(c.mu);
  c.db = nullptr;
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
  c.ready = !ReadState(*GlobalDB, s) && s.triggers == static_cast<int>(std::size(kTriggers)) && s.kind == kKind &&
            s.collations;
  c.db = GlobalDB.get();
  c.database = database;
  c.epoch = epoch;
  c.at = now;
  return c.ready;
}

orm::Error IssueTallyCount(std::uint64_t project_id, IssueFacet facet, const std::vector<std::string>& values,
                           std::int64_t& n) {
  n = 0;
  bool text = false;
  for (const Counted& c : kCounted)
    if (c.facet == facet) text = c.text;
  std::string where = "`project_id` = ? AND `facet` = ?";
  std::vector<orm::Value> args{project_id, static_cast<int>(facet)};
  if (facet != IssueFacet::kAll) {
    if (values.empty()) return {};
    where += text ? " AND `text_key` IN (" : " AND `num_key` IN (";
    for (std::size_t i = 0; i < values.size(); ++i) {
      where += i ? ", ?" : "?";
      args.emplace_back(values[i]);
    }
    where += ")";
  }
  std::vector<orm::Value> both = args;
  both.insert(both.end(), args.begin(), args.end());
  const std::string sql =
      "SELECT COALESCE(SUM(`n`), 0), COALESCE(SUM(`d`), 0) FROM (SELECT `n`, 0 AS `d` FROM `issue_tally` WHERE " + where +
      " UNION ALL SELECT `n`, 1 FROM `issue_tally_delta` WHERE " + where + ") AS `c`";
  // The total is held near, as the other list totals: every write of this
  // process to the issues (whose triggers keep the tallies) or to the
  // tallies drops it.
  static NearCache<std::string, std::int64_t> totals{model::Issue::Meta().table, "issue_tally", "issue_tally_delta"};
  std::int64_t changes = 0;
  orm::Error e = totals.Get(NearStatementKey(sql, both), n, [&](std::int64_t& out) {
    return GlobalDB->Query(sql, both, [&](orm::Row row) -> orm::Error {
      out = row[0].Int();
      changes = row[1].Int();
      return {};
    });
  });
  if (e) return e;
  // Many changes since the last fold: fold them, so that later reads stay short.
  if (changes > kFoldAfter) (void)Fold(*GlobalDB);
  return {};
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
  // How many issues hold each run, up to the bound, in one statement.
  std::string sql;
  std::vector<orm::Value> weigh;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i) sql += " UNION ALL ";
    sql += "SELECT " + std::to_string(i) + ", COUNT(*) FROM (SELECT 1 FROM `issue_gram` WHERE `gram` = ?" + scope +
           " LIMIT ?) AS `g" + std::to_string(i) + "`";
    weigh.emplace_back(runs[i]);
    weigh.insert(weigh.end(), scope_args.begin(), scope_args.end());
    weigh.emplace_back(kKeywordCandidates + 1);
  }
  std::vector<std::int64_t> held(runs.size(), kKeywordCandidates + 1);
  if (GlobalDB->Query(sql, std::move(weigh), [&](orm::Row row) -> orm::Error {
        const std::uint64_t i = row[0].UInt();
        if (i < held.size()) held[i] = row[1].Int();
        return {};
      }))
    return false;
  // The first of the rarest.
  std::string rarest;
  std::int64_t fewest = kKeywordCandidates + 1;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (held[i] < fewest) {
      fewest = held[i];
      rarest = runs[i];
    }
  }
  if (fewest > kKeywordCandidates) return false;
  if (fewest == 0) {
    out = none;
    return true;
  }
  std::vector<orm::Value> args{rarest};
  args.insert(args.end(), scope_args.begin(), scope_args.end());
  out = orm::Cond::Raw("`id` IN (SELECT `issue_id` FROM `issue_gram` WHERE `gram` = ?" + scope + ")", std::move(args));
  return true;
}

}  // namespace morvane::dao
