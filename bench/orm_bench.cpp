// Insert and point-select of an issue-shaped row through the mapper against the
// same statements through the bare MariaDB C API, printed as ratios (mapper time
// over bare time; the target is at most 1.3).
//
// Needs a MariaDB server: the address comes from MORVANE_TEST_MYSQL_HOST, _PORT,
// _USER and _PASSWORD (as scripts/test exports them). The benchmark creates and
// drops a database of its own.

#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "benchrec/bench_issue.hpp"
#include "bench_db.hpp"
#include "orm/db.hpp"
#include "orm/migrate.hpp"
#include "orm/mysql_time.hpp"
#include "orm/query.hpp"

using morvane::bench::BenchIssue;
namespace orm = morvane::orm;

namespace {

// Builds the row that both sides write. ID is left unset here; main takes it from the probe after
// Insert. The values must survive a round trip through the table, because main compares the row
// read back with the row written.
BenchIssue Sample() {
  BenchIssue r;
  r.NO = "1";
  r.Summary = "A summary of moderate length for the issue";
  r.Pkey = "MV";
  r.OrgId = 1;
  r.ProjectId = 3;
  r.CreateById = 5;
  r.ModifierId = 5;
  r.ReporterId = 5;
  r.AssigneeId = 6;
  r.AssistantsIdArr = {7, 8};
  // 400 bytes, the longest text in the row, well within the 1,024-byte buffers that BareSelect
  // reads into.
  r.Description = std::string(400, 'd');
  r.TypeKey = "task";
  r.PriorityKey = "p2";
  r.ResolveKey = "none";
  r.StatusKey = "open";
  r.ComplexKey = "c1";
  r.StartDateTime = orm::DateTime::FromUnix(1700000000);
  // 86,400 seconds after the start, exactly one day, which agrees with the Duration of 1.
  r.DueDateTime = orm::DateTime::FromUnix(1700086400);
  r.PlanStartDateTime = orm::DateTime::FromUnix(1700000000);
  r.PlanDueDateTime = orm::DateTime::FromUnix(1700086400);
  r.Duration = 1;
  r.ResolveDate = "2023-11-15";
  r.ModuleID = 2;
  r.MilestoneID = 2;
  r.SprintID = 4;
  r.LabelIdArr = {1, 2, 3};
  r.FixVersionIdArr = {1};
  r.EffectVersionIdArr = {2};
  r.AttachmentIdArr = {9};
  r.Weight = 10;
  r.BacklogWeight = 11;
  r.SprintWeight = 12;
  r.Level = 1;
  r.MasterID = 1;
  r.HaveChildren = 2;
  r.FollowedCount = 1;
  r.CommentCount = 2;
  r.Progress = 50;
  r.DependIdArr = {4};
  r.GantSprintWeight = 13;
  r.IsGantHide = true;
  r.IsStartMilestone = 2;
  r.IsEndMilestone = 2;
  r.Environment = "linux";
  r.Source = "web";
  r.CreatedAt = 1700000000;
  r.UpdatedAt = 1700000000;
  r.DeletedAt = 1;
  return r;
}

// The bare side: one prepared statement, parameters bound by hand.
struct Bare {
  // Both statements belong to this connection, so they are closed before it.
  MYSQL* my = nullptr;
  MYSQL_STMT* insert = nullptr;
  MYSQL_STMT* select = nullptr;
};

// Ends the program on failure, so callers use the result without checking it. The caller owns the
// statement and closes it with mysql_stmt_close.
MYSQL_STMT* Prepare(MYSQL* my, const std::string& sql) {
  MYSQL_STMT* s = mysql_stmt_init(my);
  if (mysql_stmt_prepare(s, sql.data(), sql.size())) {
    std::fprintf(stderr, "prepare: %s\n", mysql_stmt_error(s));
    std::exit(1);
  }
  return s;
}

MYSQL_TIME Time(const orm::DateTime& t) {
  MYSQL_TIME m;
  orm::ToMysqlTime(t, m);
  return m;
}

// Writes the ids as JSON array text: {7, 8} gives "[7,8]" and an empty vector gives "[]".
std::string Ids(const std::vector<std::uint64_t>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  s += ']';
  return s;
}

// Binds by position: the 48 values must follow the column order of the INSERT text captured from
// the mapper, so a changed column order in the record has to be repeated here. A bind holds only a
// pointer, so each value has to live until mysql_stmt_execute returns.
void BareInsert(Bare& b, const BenchIssue& r) {
  std::vector<MYSQL_BIND> p;
  p.reserve(48);
  // Deques rather than vectors, because emplace_back on a deque leaves earlier elements where they
  // are. A growing vector would move them and leave the pointers already bound dangling.
  std::deque<std::int64_t> ints;
  std::deque<std::string> texts;
  std::deque<MYSQL_TIME> times;
  auto I = [&](std::int64_t v) {
    // Zeroed, so there is no null indicator (the value counts as not NULL) and the integer is
    // signed.
    MYSQL_BIND x{};
    x.buffer_type = MYSQL_TYPE_LONGLONG;
    x.buffer = &ints.emplace_back(v);
    p.push_back(x);
  };
  auto S = [&](const std::string& v) {
    MYSQL_BIND x{};
    x.buffer_type = MYSQL_TYPE_STRING;
    // The C API takes a non-const pointer even for input. The string is not copied, so v must be a
    // field of r or an element of texts, never a temporary.
    x.buffer = const_cast<char*>(v.data());
    x.buffer_length = v.size();
    p.push_back(x);
  };
  // The text is stored in texts first, so that the pointer S takes outlives this call.
  auto J = [&](const std::vector<std::uint64_t>& v) { S(texts.emplace_back(Ids(v))); };
  auto T = [&](const orm::DateTime& t) {
    MYSQL_BIND x{};
    x.buffer_type = MYSQL_TYPE_DATETIME;
    x.buffer = &times.emplace_back(Time(t));
    p.push_back(x);
  };
  S(r.NO); S(r.Summary); S(r.Pkey); I(r.OrgId); I(r.ProjectId); I(r.CreateById); I(r.ModifierId); I(r.ReporterId);
  I(r.AssigneeId); J(r.AssistantsIdArr.items()); S(r.Description); S(r.TypeKey); S(r.PriorityKey); S(r.ResolveKey);
  S(r.StatusKey); S(r.ComplexKey); T(r.StartDateTime); T(r.DueDateTime); T(r.PlanStartDateTime); T(r.PlanDueDateTime);
  I(r.Duration); S(r.ResolveDate); I(r.ModuleID); I(r.MilestoneID); I(r.SprintID); J(r.LabelIdArr.items());
  J(r.FixVersionIdArr.items()); J(r.EffectVersionIdArr.items()); J(r.AttachmentIdArr.items()); I(r.Weight);
  I(r.BacklogWeight); I(r.SprintWeight); I(r.Level); I(r.MasterID); I(r.HaveChildren); I(r.FollowedCount);
  I(r.CommentCount); I(r.Progress); J(r.DependIdArr.items()); I(r.GantSprintWeight); I(r.IsGantHide ? 1 : 0);
  I(r.IsStartMilestone); I(r.IsEndMilestone); S(r.Environment); S(r.Source); I(static_cast<std::int64_t>(r.CreatedAt));
  I(static_cast<std::int64_t>(r.UpdatedAt)); I(r.DeletedAt);
  if (mysql_stmt_bind_param(b.insert, p.data()) || mysql_stmt_execute(b.insert)) {
    std::fprintf(stderr, "bare insert: %s\n", mysql_stmt_error(b.insert));
    std::exit(1);
  }
}

// Reads one row by id into plain values, strings copied out as the mapper does.
void BareSelect(Bare& b, std::uint64_t id, std::vector<std::string>& out) {
  // The captured SELECT takes two parameters, the id and then the row limit.
  std::int64_t key = static_cast<std::int64_t>(id), limit = 1;
  MYSQL_BIND p[2]{};
  p[0].buffer_type = MYSQL_TYPE_LONGLONG;
  p[0].buffer = &key;
  p[1].buffer_type = MYSQL_TYPE_LONGLONG;
  p[1].buffer = &limit;
  if (mysql_stmt_bind_param(b.select, p) || mysql_stmt_execute(b.select)) {
    std::fprintf(stderr, "bare select: %s\n", mysql_stmt_error(b.select));
    std::exit(1);
  }
  // The column types choose the buffers below. This result holds only the description of the
  // columns, not rows, and is freed separately.
  MYSQL_RES* meta = mysql_stmt_result_metadata(b.select);
  unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* f = mysql_fetch_fields(meta);
  // One slot per column, kept between calls so that allocating the buffers is not timed with each
  // read. The select may have at most 64 columns.
  static thread_local std::vector<std::int64_t> ints(64);
  static thread_local std::vector<MYSQL_TIME> times(64);
  static thread_local std::vector<std::string> bufs(64, std::string(1024, '\0'));
  std::vector<MYSQL_BIND> r(n);
  std::vector<unsigned long> len(n);
  std::vector<my_bool> nul(n);
  for (unsigned i = 0; i < n; ++i) {
    std::memset(&r[i], 0, sizeof r[i]);
    // len and nul are sized once and never grow, so these pointers stay valid through the fetches.
    r[i].length = &len[i];
    r[i].is_null = &nul[i];
    switch (f[i].type) {
      case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_LONGLONG:
        // The client library widens the smaller integer types to 64 bits, so one kind of slot
        // serves all four.
        r[i].buffer_type = MYSQL_TYPE_LONGLONG;
        r[i].buffer = &ints[i];
        break;
      case MYSQL_TYPE_DATETIME:
        r[i].buffer_type = MYSQL_TYPE_DATETIME;
        r[i].buffer = &times[i];
        break;
      default:
        r[i].buffer_type = MYSQL_TYPE_STRING;
        r[i].buffer = bufs[i].data();
        r[i].buffer_length = bufs[i].size();
    }
  }
  mysql_stmt_bind_result(b.select, r.data());
  out.clear();
  // Fetch returns 0 for a row and non-zero at the end of the rows, on an error or when a value was
  // cut to fit its buffer, so each of these ends the loop. Numbers and times stay in their slots;
  // only strings are copied out, with the length the fetch reported.
  while (mysql_stmt_fetch(b.select) == 0)
    for (unsigned i = 0; i < n; ++i)
      if (r[i].buffer_type == MYSQL_TYPE_STRING) out.emplace_back(bufs[i].data(), len[i]);
  mysql_free_result(meta);
  mysql_stmt_free_result(b.select);
}

template <class F>
double Seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  // The same options open the mapper's connection and the bare one, and name the database dropped
  // at the end.
  orm::Options o;
  auto admin = morvane::bench::OpenBenchDatabase("mvb_orm_", o);
  if (!admin) return 1;
  orm::Error err;
  auto db = orm::Db::Open(o, err);
  const orm::RecordMeta* tables[] = {&BenchIssue::Meta()};
  // The test of db comes first, so Migrate never dereferences a failed open. The table has to
  // exist before the probe is inserted.
  if (!db || (err = orm::Migrate(*db, tables))) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }

  // The bare side runs exactly the statements the mapper sends.
  std::string insert_sql, select_sql;
  db->SetTrace([&](const orm::TraceEvent& e) {
    std::string s(e.sql);
    // rfind with position 0 matches only at the start of the text. The last statement of each kind
    // wins.
    if (s.rfind("INSERT", 0) == 0) insert_sql = s;
    if (s.rfind("SELECT", 0) == 0) select_sql = s;
  });
  BenchIssue probe = Sample();
  db->Insert(probe);
  BenchIssue got;
  orm::From<BenchIssue>(*db).Where("id = ?", probe.ID).First(got);
  // The timed rounds must not pay for the hook.
  db->SetTrace(nullptr);
  if (!(got == probe)) {
    std::fprintf(stderr, "the row read back differs from the row written\n");
    return 1;
  }

  Bare bare;
  bare.my = mysql_init(nullptr);
  if (!mysql_real_connect(bare.my, o.host.c_str(), o.user.c_str(), o.password.c_str(), o.database.c_str(), o.port,
                          nullptr, 0)) {
    std::fprintf(stderr, "bare connect: %s\n", mysql_error(bare.my));
    return 1;
  }
  mysql_set_character_set(bare.my, "utf8mb4");
  bare.insert = Prepare(bare.my, insert_sql);
  bare.select = Prepare(bare.my, select_sql);

  // Short alternating rounds, the best of each side: the machine is shared,
  // and a slow spell then hits both sides alike.
  const int rounds = 12, inserts = 250, selects = 600;
  const BenchIssue sample = Sample();
  // Slots: mapper insert, bare insert, mapper select, bare select, tree select. The start value is
  // larger than any real round, so the first round replaces it.
  double best[5] = {1e9, 1e9, 1e9, 1e9, 1e9};
  // Looked up once, outside the timing, so the tree select measures building the condition and not
  // finding the column.
  const orm::Column id_column(BenchIssue::Meta(), "id");
  std::vector<std::string> row;
  for (int round = 0; round < rounds; ++round) {
    best[0] = std::min(best[0], Seconds([&] {
      for (int i = 0; i < inserts; ++i) {
        // A fresh copy each time, so no insert starts with what an earlier one left in the row.
        // The copy counts towards the mapper's time.
        BenchIssue r = sample;
        if (auto e = db->Insert(r)) { std::fprintf(stderr, "%s\n", e.message().c_str()); std::exit(1); }
      }
    }));
    best[1] = std::min(best[1], Seconds([&] {
      for (int i = 0; i < inserts; ++i) BareInsert(bare, sample);
    }));
    best[2] = std::min(best[2], Seconds([&] {
      for (int i = 0; i < selects; ++i) {
        BenchIssue r;
        // The ids cycle: i = 0 reads id 1, i = 499 reads id 500 and i = 500 starts again at 1.
        if (auto e = orm::From<BenchIssue>(*db).Where("id = ?", 1 + i % 500).First(r)) { std::fprintf(stderr, "%s\n", e.message().c_str()); std::exit(1); }
      }
    }));
    best[3] = std::min(best[3], Seconds([&] {
      for (int i = 0; i < selects; ++i) BareSelect(bare, 1 + i % 500, row);
    }));
    // The same read with its condition built as a tree of checked columns.
    best[4] = std::min(best[4], Seconds([&] {
      for (int i = 0; i < selects; ++i) {
        BenchIssue r;
        if (auto e = orm::From<BenchIssue>(*db).Where(orm::Cond::Eq(id_column, 1 + i % 500)).First(r)) { std::fprintf(stderr, "%s\n", e.message().c_str()); std::exit(1); }
      }
    }));
  }
  // Seconds per batch become microseconds per statement: 0.05 s for 250 inserts is 200 us. Both
  // sides run the same number, so the ratio needs no division by it.
  std::printf("insert:       mapper %.1f us, bare %.1f us, ratio %.2f\n", best[0] / inserts * 1e6,
              best[1] / inserts * 1e6, best[0] / best[1]);
  std::printf("point select: mapper %.1f us, bare %.1f us, ratio %.2f\n", best[2] / selects * 1e6,
              best[3] / selects * 1e6, best[2] / best[3]);
  // Compared with the same bare select as the line above, since only the way the mapper's
  // condition is built differs.
  std::printf("tree select:  mapper %.1f us, bare %.1f us, ratio %.2f\n", best[4] / selects * 1e6,
              best[3] / selects * 1e6, best[4] / best[3]);

  // Statements go before their connection, and both working connections are closed before admin
  // drops the database under them.
  mysql_stmt_close(bare.insert);
  mysql_stmt_close(bare.select);
  mysql_close(bare.my);
  db.reset();
  admin->Exec("DROP DATABASE " + orm::Quote(o.database));
  return 0;
}
