// The issue list as projects grow: the p99 of each kind of list request on a
// project of 10,000, 100,000 and 1,000,000 issues, and on one project of
// 10,000 among 100 that share 1,000,000 issues, each against the same request
// on 10,000 issues, in one run. Every request starts cold: the process's near
// caches (counts, window starts) are dropped before it, as a write elsewhere
// would drop them. The check whether the kept counts may be read, which the
// dropping makes again, is left out of the time: a server makes it at most
// every few seconds.
//
//   bench_issue_list [runs per request (default 500)] [runs before (default 5)]
//
// The p99 of 500 runs is the sixth slowest, a percentile that one stall of
// the machine does not set (of 60 runs it was the slowest). Before the timed
// runs the server settles: it writes out the pages that the fill or the
// migration changed and purges their history, as a server at rest has done.
// A full run of the four cases takes about 15 minutes.
//
// Each case is a database of its own, filled in bulk (INSERT ... SELECT from
// MariaDB's sequence table, with the issue table's indexes built afterwards)
// as an installation of the issue schema before the list indexes: the new
// indexes of the issue table and the tables of the counts and keyword runs are
// left out. The requests are timed on it first without the counts and runs
// ("before": the list as it was), then the upgrade's step
// (dao::EnsureIssueListIndex) brings it to the current schema, timed: the
// migration of an existing installation; then the requests are timed again.
// BENCH_DIVIDE=N divides the sizes by N (a quick look); BENCH_CASES=10k,1M runs
// only the named cases (10k first: the base of the ratios); BENCH_KEEP=1 leaves
// the databases behind.
//
// Data of issue i of a project of n (the same at every size):
//   status: todo for i % 10 in 0-1, doing for 2, done otherwise (the filter: doing);
//   type: task, bug, story by (i / 3) % 3 (bug); priority high for i % 20 == 0;
//   assignee: user i % 50 + 1 (the filter: user 4); labels: i % 10 + 1, and
//   (i / 3) % 10 + 1 for i % 3 == 0 (the filter: a category of label 5);
//   sprint: the 50 newest issues are in the current sprint (the filter and the
//   views, where every fifth of them has the next four as subtasks), the rest
//   in 19 closed sprints; due date: one issue per ten minutes (the filter: the
//   last week); summary: "Generated issue i" and two words of 40, and the word
//   "zephyr" in every 5,000th issue (the keyword).
//
// Needs a MariaDB server: the address comes from MORVANE_TEST_MYSQL_HOST, _PORT,
// _USER and _PASSWORD (bench/run starts one). A Release build on quiet cores.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "bench_db.hpp"
#include "dao/issue_list_index.hpp"
#include "dao/near_cache.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/memory.hpp"
#include "orm/db.hpp"
#include "orm/json.hpp"
#include "orm/migrate.hpp"
#include "records/all.hpp"
#include "service/issue/issue_table.hpp"
#include "service/project/dict_cache.hpp"
#include "service/project/project_cache.hpp"
#include "service/setting.hpp"

namespace orm = morvane::orm;
namespace model = morvane::model;
namespace service = morvane::service;
namespace dao = morvane::dao;
namespace bench = morvane::bench;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBase = 1700000000;  // the first issue's stamp
constexpr int kUsers = 50, kSprints = 20, kLabels = 10;

struct Case {
  const char* name;
  std::uint64_t issues;
  std::uint64_t projects;
};

// The indexes and tables that an installation before the list indexes lacks.
const char* const kNewIndexes[] = {"project_type_key", "project_assignee_id", "project_sprint_id",
                                   "project_module_id", "project_start_date_time", "project_due_date_time",
                                   "project_plan_start_date_time", "project_plan_due_date_time"};
const char* const kNewTables[] = {"issue_tally", "issue_tally_delta", "issue_gram"};

void Must(orm::Error e, const char* what) {
  if (e) {
    std::fprintf(stderr, "%s: %s\n", what, e.message().c_str());
    std::exit(1);
  }
}

const char* const kWords[] = {"login", "button", "report", "export", "import", "crash", "slow", "page",
                              "header", "footer", "menu", "chart", "table", "filter", "search", "upload",
                              "download", "avatar", "profile", "email", "notice", "sprint", "board", "column",
                              "label", "module", "version", "release", "build", "deploy", "server", "client",
                              "mobile", "desktop", "layout", "color", "font", "icon", "cache", "token"};

// The issues of a case: `projects` projects (ids 1..projects) share them in
// turn; project 1 has the users, sprints, labels and the category.
void Fill(orm::Db& db, const Case& c) {
  const std::uint64_t per = c.issues / c.projects;  // issues of one project
  std::string words = "ELT(1 + (`i` * 7) % 40";
  for (const char* w : kWords) words += std::string(", '") + w + "'";
  words += ")";
  std::string words2 = "ELT(1 + (`i` * 13 + 5) % 40";
  for (const char* w : kWords) words2 += std::string(", '") + w + "'";
  words2 += ")";
  // g: the global number; p: the project; i: the number within the project.
  const std::string source = "(SELECT `seq` AS `g`, 1 + `seq` % " + std::to_string(c.projects) + " AS `p`, CAST((`seq` - 1) DIV " +
                             std::to_string(c.projects) + " + 1 AS SIGNED) AS `i` FROM seq_1_to_" + std::to_string(c.issues) +
                             ") AS `s`";
  const std::string current = "`i` > " + std::to_string(per - 50);
  // Dates as DATETIME arithmetic: a million issues ten minutes apart reach beyond 2038.
  const std::string start = "FROM_UNIXTIME(" + std::to_string(kBase) + ")";
  const std::string sql =
      "INSERT INTO `issue` (`no`, `summary`, `pkey`, `org_id`, `project_id`, `create_by_id`, `modifier_id`, `reporter_id`, "
      "`assignee_id`, `assistants_id_arr`, `description`, `type_key`, `priority_key`, `resolve_key`, `status_key`, "
      "`complex_key`, `start_date_time`, `due_date_time`, `plan_due_date_time`, `duration`, `module_id`, `milestone_id`, "
      "`sprint_id`, `label_id_arr`, `fix_version_id_arr`, `effect_version_id_arr`, `attachment_id_arr`, `weight`, "
      "`backlog_weight`, `sprint_weight`, `level`, `master_id`, `have_children`, `followed_count`, `comment_count`, "
      "`progress`, `depend_id_arr`, `gant_sprint_weight`, `is_gant_hide`, `is_start_milestone`, `is_end_milestone`, "
      "`environment`, `source`, `created_at`, `updated_at`) SELECT "
      "CONCAT('P', `p`, '-', `i`), CONCAT('Generated issue ', `i`, ' ', " + words + ", ' ', " + words2 +
      ", IF(`i` % 5000 = 17, ' zephyr', '')), CONCAT('P', `p`), 1, `p`, 1 + (`i` * 7) % " + std::to_string(kUsers) +
      ", 1, 1, 1 + `i` % " + std::to_string(kUsers) + ", CONCAT('[', 1 + (`i` + 1) % " + std::to_string(kUsers) +
      ", ']'), CONCAT('Body of issue ', `i`), ELT(1 + (`i` DIV 3) % 3, 'task', 'bug', 'story'), "
      "IF(`i` % 20 = 0, 'high', 'normal'), '', IF(`i` % 10 < 2, 'todo', IF(`i` % 10 = 2, 'doing', 'done')), '', "
      "DATE_ADD(" + start + ", INTERVAL `i` * 600 - 86400 SECOND), DATE_ADD(" + start + ", INTERVAL `i` * 600 SECOND), "
      "DATE_ADD(" + start + ", INTERVAL `i` * 600 SECOND), 0, 1 + `i` % 10, 0, "
      "IF(`p` <> 1, 0, IF(" + current + ", 1, 2 + (`i` DIV 500) % " + std::to_string(kSprints - 1) + ")), "
      "IF(`p` <> 1, '[]', IF(`i` % 3 = 0, CONCAT('[', 1 + `i` % 10, ',', 1 + (`i` DIV 3) % 10, ']'), CONCAT('[', 1 + `i` % 10, ']'))), "
      "'[]', '[]', '[]', `i`, `i`, `i`, 1, 0, 0, 0, 0, 0, '[]', `i`, 0, 0, 0, '', '', " + std::to_string(kBase) +
      " + `i`, " + std::to_string(kBase) + " + `i` FROM " + source;
  Must(db.Exec(sql), "fill issues");
  // Subtasks among the current sprint: every fifth issue is the parent of the
  // next four. Project 1's issue i has the id i times the number of projects.
  const std::string first = std::to_string(per - 50);
  const std::string scale = std::to_string(c.projects);
  Must(db.Exec("UPDATE `issue` SET `master_id` = (`weight` - `weight` % 5) * " + scale + ", `level` = 2 WHERE "
               "`project_id` = 1 AND `sprint_id` = 1 AND `weight` % 5 <> 0 AND `weight` - `weight` % 5 > " + first),
       "subtasks");
  Must(db.Exec("UPDATE `issue` SET `have_children` = 1 WHERE `project_id` = 1 AND `sprint_id` = 1 AND `weight` % 5 = 0"),
       "parents");
}

void Seed(orm::Db& db, const Case& c) {
  for (int i = 1; i <= kUsers; ++i) {
    model::User u;
    u.Username = "user" + std::to_string(i);
    u.Openid = "openid" + std::to_string(i);
    u.Email = u.Username + "@example.test";
    u.DisplayName = "User " + std::to_string(i);
    Must(db.Insert(u), "user");
  }
  for (const char* key : {"todo", "doing", "done"}) {
    model::DictIssueStatus s;
    s.Key = key;
    s.Name = key;
    s.IsUnDone = std::string(key) == "done" ? 0 : 1;
    Must(db.Insert(s), "status");
  }
  for (const char* key : {"task", "bug", "story"}) {
    model::DictIssueType t;
    t.Key = key;
    t.Name = key;
    Must(db.Insert(t), "type");
  }
  for (std::uint64_t k = 1; k <= c.projects; ++k) {
    model::Project p;
    p.Name = "Project " + std::to_string(k);
    p.Key = "P" + std::to_string(k);
    p.Archived = 2;
    p.OrgID = 1;
    Must(db.Insert(p), "project");
  }
  for (int u = 1; u <= kUsers; ++u) {
    model::ProjectUserRole r;
    r.ProjectID = 1;
    r.UserID = static_cast<decltype(r.UserID)>(u);
    r.RoleID = 1;
    Must(db.Insert(r), "role");
  }
  model::ProjectOption option;
  option.ProjectID = 1;
  option.IsNearbyDueTip = 1;
  option.NearbyDueTipTime = 172800;
  option.IsStrictStatusFlow = 2;
  Must(db.Insert(option), "option");
  for (int i = 0; i < kSprints; ++i) {
    model::ProjectSprint s;
    s.ProjectID = 1;
    s.Name = "sprint " + std::to_string(i + 1);
    s.OrderWeight = kSprints - i;
    s.CreateBy = 1;
    s.CreatedAt = kBase;
    Must(db.Insert(s), "sprint");
  }
  for (int i = 0; i < kLabels; ++i) {
    model::ProjectLabel l;
    l.ProjectID = 1;
    l.Name = "label " + std::to_string(i + 1);
    l.OrderWeight = i;
    Must(db.Insert(l), "label");
  }
  model::ProjectCategoryLabel category;
  category.ProjectID = 1;
  category.Name = "label 5";
  category.LabelIdArr = model::JsonUintArr({5});
  Must(db.Insert(category), "category");
}

// One kind of list request on project 1.
struct Request {
  const char* name;
  std::function<void(service::IssueQuery&, const Case&)> set;
  enum Kind { kTable, kSubtask, kGroup } kind = kTable;
  double goal = 2;
};

std::string DateText(std::int64_t unix) {
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void Filters(service::IssueQuery& q, const std::string& json) {
  std::vector<model::IssueCondition> tree;
  if (orm::json::Decode(json, tree)) {
    std::fprintf(stderr, "bad filter %s\n", json.c_str());
    std::exit(1);
  }
  q.QueryObj.FiltersJson = tree;
}

std::string Leaf(const char* name, const char* op, const std::string& value, const char* logic = "and") {
  return std::string(R"({"logic":")") + logic + R"(","name":")" + name + R"(","operator":")" + op + R"(","value":")" +
         value + R"(","group":[]})";
}

std::vector<Request> Requests() {
  std::vector<Request> r;
  r.push_back({"first page", [](service::IssueQuery&, const Case&) {}});
  r.push_back({"status", [](service::IssueQuery& q, const Case&) { Filters(q, "[" + Leaf("status_key", "=", "doing") + "]"); }});
  r.push_back({"type", [](service::IssueQuery& q, const Case&) { Filters(q, "[" + Leaf("type_key", "=", "bug") + "]"); }});
  r.push_back({"assignee", [](service::IssueQuery& q, const Case&) { Filters(q, "[" + Leaf("assignee_id", "=", "4") + "]"); }});
  r.push_back({"priority", [](service::IssueQuery& q, const Case&) { Filters(q, "[" + Leaf("priority_key", "=", "high") + "]"); }});
  r.push_back({"label", [](service::IssueQuery& q, const Case&) { q.QueryObj.CategoryID = 1; }});
  r.push_back({"sprint", [](service::IssueQuery& q, const Case&) { Filters(q, "[" + Leaf("sprint_id", "=", "1") + "]"); }});
  r.push_back({"dates", [](service::IssueQuery& q, const Case& c) {
                 const std::int64_t last = kBase + static_cast<std::int64_t>(c.issues / c.projects) * 600;
                 Filters(q, "[" + Leaf("due_date_time", ">=", DateText(last - 7 * 86400)) + "," +
                                Leaf("due_date_time", "<=", DateText(last)) + "]");
               }});
  r.push_back({"keyword", [](service::IssueQuery& q, const Case&) { q.QueryObj.KeyWord = "zephyr"; }, Request::kTable, 3});
  r.push_back({"page 700", [](service::IssueQuery& q, const Case&) { q.QueryObj.Page = 700; }, Request::kTable, 3});
  r.push_back({"subtask view", [](service::IssueQuery& q, const Case&) {
                 q.SubtaskViewQueryObj.IsTreeView = 1;
                 q.SubtaskViewQueryObj.DataRange = "1";
               }, Request::kSubtask});
  r.push_back({"group view", [](service::IssueQuery& q, const Case&) {
                 q.GroupViewQueryObj.IsTreeView = 1;
                 q.GroupViewQueryObj.DataRange = "1";
                 q.GroupViewQueryObj.GroupBy = "sprint";
               }, Request::kGroup});
  return r;
}

struct Result {
  double p99 = 0, p50 = 0;
  std::int64_t total = -1;  // the table view's total, or the rows of a view
};

// One request, as the handler serves it: the view, then its answer as JSON.
std::int64_t Serve(const Request& r, const Case& c) {
  service::IssueCaller caller;
  caller.user_id = 1;
  caller.project_id = 1;
  service::IssueQuery q = service::GetIssueQuery(caller);
  q.QueryObj.PageSize = 20;
  r.set(q, c);
  std::int64_t n = 0;
  std::string json;
  service::Error e;
  if (r.kind == Request::kTable) {
    morvane::response::TableViewIssues view;
    e = q.GetsByTableViewFilter(view);
    n = view.Total;
    json = orm::json::Encode(view);
  } else if (r.kind == Request::kSubtask) {
    std::vector<morvane::response::IssueSubtaskTree> list;
    e = q.GetsBySubtaskViewFilter(list);
    n = static_cast<std::int64_t>(list.size());
    json = orm::json::Encode(list);
  } else {
    std::vector<morvane::response::IssueGroup> list;
    e = q.GetsByGroupViewFilter(list);
    for (const auto& g : list) n += g.Children ? static_cast<std::int64_t>(g.Children->size()) : 0;
    json = orm::json::Encode(list);
  }
  if (e) {
    std::fprintf(stderr, "%s failed: %s\n", r.name, e.message().c_str());
    std::exit(1);
  }
  if (json.size() < 2) std::exit(1);
  return n;
}

// BENCH_TRACE=file writes a line for each timed request: the case, the
// request, the run, its start (ms since the first case began), its time, the
// time of its statements (as the client waited for each), their number, the
// slowest one's time and text, how long this process and the database server
// (MORVANE_BENCH_MARIADB_PID) were ready to run but waited for a core
// meanwhile, and this thread's processor time and page faults. It tells a
// stall inside a statement from one outside them, and a stall of the machine
// (a wait for a core, a slower core) from one of the work.
struct Traced {
  double ms;
  std::string sql;
};
FILE* g_trace = nullptr;
std::vector<Traced> g_statements;
const Clock::time_point g_began = Clock::now();

void TraceTo(orm::Db& db) {
  const char* path = std::getenv("BENCH_TRACE");
  if (!path || !*path) return;
  if (!g_trace) g_trace = std::fopen(path, "w");
  if (!g_trace) {
    std::fprintf(stderr, "cannot write %s\n", path);
    std::exit(1);
  }
  db.SetTrace([](const orm::TraceEvent& e) {
    g_statements.push_back({std::chrono::duration<double, std::milli>(e.elapsed).count(), std::string(e.sql)});
  });
}

// The time that the threads of a process have waited for a core, in ms (the
// kernel's scheduler statistics); 0 when it does not tell.
double RunWait(const std::string& pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long run = 0, wait = 0;
    if (in >> run >> wait) ns += static_cast<double>(wait);
  }
  return ns / 1e6;
}
double ServerRunWait() {
  static const char* pid = std::getenv("MORVANE_BENCH_MARIADB_PID");
  return g_trace && pid ? RunWait(pid) : 0;
}
double OwnRunWait() { return g_trace ? RunWait("self") : 0; }
// This thread's processor time (ms) and minor page faults.
std::pair<double, long> OwnWork() {
  if (!g_trace) return {0, 0};
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return {static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6, ru.ru_minflt};
}

void TraceRun(const Request& r, const Case& c, int k, Clock::time_point t0, double ms, double own_wait,
              double server_wait, std::pair<double, long> work) {
  if (!g_trace) return;
  const std::pair<double, long> now = OwnWork();
  double sum = 0;
  const Traced* slowest = nullptr;
  for (const Traced& s : g_statements) {
    sum += s.ms;
    if (!slowest || s.ms > slowest->ms) slowest = &s;
  }
  std::fprintf(g_trace, "%s\t%s\t%d\t%.1f\t%.3f\t%.3f\t%zu\t%.3f\t%.100s\t%.3f\t%.3f\t%.3f\t%ld\n", c.name, r.name, k,
               std::chrono::duration<double, std::milli>(t0 - g_began).count(), ms, sum, g_statements.size(),
               slowest ? slowest->ms : 0.0, slowest ? slowest->sql.c_str() : "", OwnRunWait() - own_wait,
               ServerRunWait() - server_wait, now.first - work.first, now.second - work.second);
}

Result Measure(const Request& r, const Case& c, int runs) {
  Result out;
  std::vector<double> ms;
  dao::NearDropAll();
  out.total = Serve(r, c);  // warm the server's pages
  for (int k = 0; k < runs; ++k) {
    dao::NearDropAll();
    // Dropping every near entry also forgets whether the kept counts may be
    // read; a write elsewhere does not, and a server checks that at most every
    // few seconds, so the check is made again before the clock starts.
    (void)dao::IssueListIndexReady();
    g_statements.clear();
    const double own_wait = OwnRunWait(), server_wait = ServerRunWait();
    const std::pair<double, long> work = OwnWork();
    const auto t0 = Clock::now();
    Serve(r, c);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    TraceRun(r, c, k, t0, ms.back(), own_wait, server_wait, work);
  }
  std::sort(ms.begin(), ms.end());
  out.p50 = ms[ms.size() / 2];
  const std::size_t at = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(ms.size()))) - 1;
  out.p99 = ms[std::min(at, ms.size() - 1)];
  return out;
}

// Prints one table of the results: p99 (the goal's measure) or p50 (steadier on a busy machine).
void PrintTable(const char* title, const std::vector<Request>& requests, const std::vector<std::vector<Result>>& results,
                const std::vector<const Case*>& cases, bool p99, int runs) {
  std::printf("%s, %s of %d cold requests each, ms (ratio to %s; goal)\n", title, p99 ? "p99" : "p50", runs,
              cases[0]->name);
  std::printf("%-13s %10s", "request", cases[0]->name);
  for (std::size_t c = 1; c < cases.size(); ++c) std::printf(" %18s", cases[c]->name);
  std::printf(" %6s\n", "goal");
  for (std::size_t k = 0; k < requests.size(); ++k) {
    auto at = [&](std::size_t c) { return p99 ? results[c][k].p99 : results[c][k].p50; };
    const double base = at(0);
    std::printf("%-13s %10.2f", requests[k].name, base);
    for (std::size_t c = 1; c < results.size(); ++c) {
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.2f (%.2fx)", at(c), at(c) / base);
      std::printf(" %18s", cell);
    }
    std::printf(" %5.0fx\n", requests[k].goal);
  }
}

// A number the server reports: the last column of the statement's one row
// (SHOW GLOBAL STATUS, a variable); -1 when it gave none.
double ServerNumber(orm::Db& db, const char* sql) {
  double n = -1;
  (void)db.Query(sql, {}, [&](orm::Row r) -> orm::Error {
    n = r[r.size() - 1].Double();
    return {};
  });
  return n;
}

// The server settles as a server at rest would be: every page that the fill
// or the migration changed is written out, and the history of their
// transactions purged, before the clock starts (for at most five minutes).
// Left to itself the server writes the changed pages of a small database
// only once the log is nearly full or some time later, and then in the
// middle of the timed requests. The goal of changed pages is set to none
// until they are written, then set back. The tables that the migration filled
// get their statistics read afresh, as the server's own thread does a little
// later. Then every request runs twice.
void Settle(orm::Db& db, const std::vector<Request>& requests, const Case& c, bool migrated) {
  const auto t0 = Clock::now();
  if (migrated)
    for (const char* t : kNewTables) Must(db.Exec(std::string("ANALYZE TABLE `") + t + "`"), "analyze");
  const double goal = ServerNumber(db, "SELECT @@GLOBAL.innodb_max_dirty_pages_pct");
  const double io = ServerNumber(db, "SELECT @@GLOBAL.innodb_io_capacity");
  const double io_max = ServerNumber(db, "SELECT @@GLOBAL.innodb_io_capacity_max");
  const bool lowered = goal >= 0 && !db.Exec("SET GLOBAL innodb_max_dirty_pages_pct = 0");
  // The writing goes at the rate of the disk's stated capacity: the data of
  // the benchmark's server lies in memory.
  const bool raised = io > 0 && io_max > 0 && !db.Exec("SET GLOBAL innodb_io_capacity_max = 100000") &&
                      !db.Exec("SET GLOBAL innodb_io_capacity = 50000");
  double dirty = -1, history = -1;
  while (Clock::now() - t0 < std::chrono::minutes(5)) {
    dirty = ServerNumber(db, "SHOW GLOBAL STATUS LIKE 'Innodb_buffer_pool_pages_dirty'");
    history = ServerNumber(db, "SHOW GLOBAL STATUS LIKE 'Innodb_history_list_length'");
    if (dirty <= 0 && history <= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (lowered) Must(db.Exec("SET GLOBAL innodb_max_dirty_pages_pct = " + std::to_string(goal)), "dirty page goal");
  if (raised) {
    Must(db.Exec("SET GLOBAL innodb_io_capacity = " + std::to_string(static_cast<long long>(io))), "io capacity");
    Must(db.Exec("SET GLOBAL innodb_io_capacity_max = " + std::to_string(static_cast<long long>(io_max))), "io capacity");
  }
  std::fprintf(stderr, "%s: settled in %.1f s (changed pages %.0f, history %.0f)\n", c.name,
               std::chrono::duration<double>(Clock::now() - t0).count(), dirty, history);
  for (int k = 0; k < 2; ++k)
    for (const Request& r : requests) Serve(r, c);
}

std::vector<Result> MeasureAll(orm::Db& db, const std::vector<Request>& requests, const Case& c, int runs,
                               const char* when, bool migrated) {
  Settle(db, requests, c, migrated);
  std::vector<Result> row;
  for (const Request& r : requests) {
    row.push_back(Measure(r, c, runs));
    std::fprintf(stderr, "  %-6s %-7s %-13s p50 %8.2f ms  p99 %8.2f ms  (%lld)\n", when, c.name, r.name, row.back().p50,
                 row.back().p99, static_cast<long long>(row.back().total));
  }
  return row;
}

// The issue table's secondary indexes of an installation before the list
// indexes, as one statement that adds them.
std::string OldIndexes() {
  std::string sql;
  for (const orm::IndexMeta& ix : model::Issue::Meta().indexes) {
    if (std::find_if(std::begin(kNewIndexes), std::end(kNewIndexes),
                     [&](const char* n) { return ix.name == n; }) != std::end(kNewIndexes))
      continue;
    sql += sql.empty() ? "ALTER TABLE `issue` ADD INDEX `" : ", ADD INDEX `";
    sql += ix.name;
    sql += "` (";
    for (std::size_t i = 0; i < ix.columns.size(); ++i) {
      if (i) sql += ", ";
      sql += "`";
      sql += ix.columns[i];
      sql += "`";
    }
    sql += ")";
  }
  return sql;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
  const int runs_before = argc > 2 ? std::atoi(argv[2]) : 5;
  if (runs < 1 || runs_before < 1) {
    std::fprintf(stderr, "usage: %s [runs per request] [runs before]\n", argv[0]);
    return 2;
  }
  // The allocator as the server sets it (global/memory.hpp).
  morvane::KeepFreedMemory();
  morvane::AppLog cfg;
  cfg.Level = "error";
  morvane::GlobalLogger = std::make_shared<morvane::AppLogger>(cfg, std::string());
  service::SetSettings({{"datetime_format", "YmdHis"}});

  // BENCH_DIVIDE=N divides every size by N, for a quick look at the output.
  const std::uint64_t divide = std::max(1, std::atoi(bench::Env("BENCH_DIVIDE", "1")));
  const Case cases[] = {{"10k", 10000 / divide, 1},
                        {"100k", 100000 / divide, 1},
                        {"1M", 1000000 / divide, 1},
                        {"1M/100", 1000000 / divide, 100}};
  // BENCH_CASES=10k,1M runs only the named cases (the first should be 10k, the base of the ratios).
  const std::string only = bench::Env("BENCH_CASES", "");
  const std::vector<Request> requests = Requests();
  std::vector<const Case*> chosen;
  for (const Case& c : cases)
    if (only.empty() || ("," + only + ",").find("," + std::string(c.name) + ",") != std::string::npos) chosen.push_back(&c);
  std::vector<std::vector<Result>> before, after;
  std::vector<std::string> migrations;
  for (const Case* chosen_case : chosen) {
    const Case& c = *chosen_case;
    orm::Options o;
    auto admin = bench::OpenBenchDatabase("mvb_list_", o);
    if (!admin) return 1;
    morvane::GlobalDB = bench::OpenDatabase(o);
    if (!morvane::GlobalDB) return 1;
    orm::Db& db = *morvane::GlobalDB;
    TraceTo(db);
    auto tables = model::AllTables();
    Must(orm::Migrate(db, std::vector<const orm::RecordMeta*>(tables.begin(), tables.end())), "migrate");
    for (const char* t : kNewTables) Must(db.Exec(std::string("DROP TABLE `") + t + "`"), "drop table");
    // The rows go in without the secondary indexes, which are then built in one pass.
    for (const orm::IndexMeta& ix : model::Issue::Meta().indexes)
      Must(db.Exec("ALTER TABLE `issue` DROP INDEX `" + std::string(ix.name) + "`"), "drop index");
    orm::ServerVersion version;
    if (!orm::GetServerVersion(db, version)) morvane::GlobalConfig.Mysql.Version = version.AsDecimal();
    Seed(db, c);
    auto t0 = Clock::now();
    Fill(db, c);
    Must(db.Exec(OldIndexes()), "indexes");
    Must(db.Exec("ANALYZE TABLE `issue`"), "analyze");
    std::fprintf(stderr, "%s: filled %llu issues in %.1f s\n", c.name, static_cast<unsigned long long>(c.issues),
                 std::chrono::duration<double>(Clock::now() - t0).count());
    service::LoadAllDictData();
    service::InitProjectDictData();

    dao::SetIssueListIndexUse(false);
    before.push_back(MeasureAll(db, requests, c, runs_before, "before", false));
    dao::SetIssueListIndexUse(true);
    dao::IssueListIndexBuild build;
    t0 = Clock::now();
    Must(dao::EnsureIssueListIndex(db, &build), "upgrade");
    char line[256];
    std::snprintf(line, sizeof line, "%-7s migration: %.1f s (indexes %.1f s, counts %.1f s, keyword runs %.1f s)",
                  c.name, std::chrono::duration<double>(Clock::now() - t0).count(), build.schema.count(),
                  build.counts.count(), build.grams.count());
    std::fprintf(stderr, "%s\n", line);
    migrations.push_back(line);
    Must(db.Exec("ANALYZE TABLE `issue`"), "analyze");
    after.push_back(MeasureAll(db, requests, c, runs, "after", true));

    morvane::GlobalDB.reset();
    if (std::getenv("BENCH_KEEP")) std::fprintf(stderr, "kept database %s\n", o.database.c_str());
    else admin->Exec("DROP DATABASE `" + o.database + "`", {});
  }

  for (const std::string& m : migrations) std::printf("%s\n", m.c_str());
  PrintTable("before: without the list indexes", requests, before, chosen, true, runs_before);
  PrintTable("after: with the list indexes", requests, after, chosen, true, runs);
  PrintTable("after: with the list indexes", requests, after, chosen, false, runs);
  return 0;
}
