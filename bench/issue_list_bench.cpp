// The issue list as projects grow, with the issues written as an
// installation gets them: the p99 of each kind of list request on a project of
// 10,000 and 1,000,000 issues, and on one project of 10,000 among 100 that
// share 1,000,000 issues, each against the same request on 10,000 issues, in
// one run, measured right after the issues were written and once the
// background work has folded what they changed. Every request starts cold:
// the process's near caches (counts, window starts) are dropped before it, as
// a write elsewhere would drop them. The check whether the kept counts may be
// read, which the dropping makes again, is left out of the time: a server
// makes it at most every few seconds.
//
//   bench_issue_list [runs per request (default 500)] [runs right after (default 100)]
//
// Each case is a database of its own with the current schema (the counts'
// and runs' triggers in place) and the server's background work running, as a
// server runs it. The issues are written through the issue table in
// statements of 5,000 rows (INSERT ... SELECT from MariaDB's sequence table),
// as an import or another program writes them; each statement is also run on
// a copy of the table without the triggers, and both times are printed (the
// cost of keeping the counts and runs). Right after the last statement the
// first request of each kind is timed alone, then each kind's p99 of the runs
// right after; then the background work finishes (timed). Every case is
// filled and measured so, one after the other, and its database is kept.
// Then each case settles (below) and the p99 of 500 settled runs is taken,
// and last, case by case, the p99 of 5 runs without the counts and runs, the
// deletion of an empty project (with the case's issues elsewhere), and issue
// creations through the creation service with the triggers and without them
// (their time, and the processor time of this process and the database server
// for them).
//
// The settled runs are interleaved: for each kind of request, rounds of 25
// runs of each case in turn (each round after one untimed run), until each
// case has its 500. On a shared machine the time of every statement follows
// the machine's state of the moment (the other work on its cores), which
// changes from one minute to the next; cases timed one after the other gave
// the ratio of two such states, whichever case ran later being slower at
// either size. Interleaved, every case's runs are spread across the same
// minutes, and the ratios compare the cases under the same state. One case at
// a time is the process's database: a switch stops the background work,
// reads the dictionaries and projects of the other database and starts the
// work on it, as a server started on it would. Beside the settled table, the
// median processor time of the bench thread per first-page request, the same
// work at every size, tells how alike the cases' machine was.
//
// The p99 of 500 runs is the sixth slowest, a percentile that one stall of
// the machine does not set. Before the settled runs the server writes out the
// pages that the fills changed and purges their history, as a server at rest
// has done. BENCH_DIVIDE=N divides the sizes by N (a quick look);
// BENCH_CASES=10k,1M runs only the named cases (10k first: the base of the
// ratios); BENCH_KEEP=1 leaves the databases behind.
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
#include <cstdint>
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
#include "service/issue/issue_create.hpp"
#include "service/issue/issue_table.hpp"
#include "service/project/project_create.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"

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

// The statement that writes the issues [from, to] of a case into `table`:
// `projects` projects (ids 1..projects) share them in turn; project 1 has the
// users, sprints, labels and the category. Issue g gets the id g, so that
// project 1's issue i has the id i times the number of projects.
std::string FillSql(const Case& c, const char* table, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t per = c.issues / c.projects;  // issues of one project
  std::string words = "ELT(1 + (`i` * 7) % 40";
  for (const char* w : kWords) words += std::string(", '") + w + "'";
  words += ")";
  std::string words2 = "ELT(1 + (`i` * 13 + 5) % 40";
  for (const char* w : kWords) words2 += std::string(", '") + w + "'";
  words2 += ")";
  // g: the global number; p: the project; i: the number within the project.
  const std::string source = "(SELECT `seq` AS `g`, 1 + `seq` % " + std::to_string(c.projects) + " AS `p`, CAST((`seq` - 1) DIV " +
                             std::to_string(c.projects) + " + 1 AS SIGNED) AS `i` FROM seq_" + std::to_string(from) + "_to_" +
                             std::to_string(to) + ") AS `s`";
  const std::string current = "`i` > " + std::to_string(per - 50);
  // Dates as DATETIME arithmetic: a million issues ten minutes apart reach beyond 2038.
  const std::string start = "FROM_UNIXTIME(" + std::to_string(kBase) + ")";
  return std::string("INSERT INTO `") + table +
      "` (`id`, `no`, `summary`, `pkey`, `org_id`, `project_id`, `create_by_id`, `modifier_id`, `reporter_id`, "
      "`assignee_id`, `assistants_id_arr`, `description`, `type_key`, `priority_key`, `resolve_key`, `status_key`, "
      "`complex_key`, `start_date_time`, `due_date_time`, `plan_due_date_time`, `duration`, `module_id`, `milestone_id`, "
      "`sprint_id`, `label_id_arr`, `fix_version_id_arr`, `effect_version_id_arr`, `attachment_id_arr`, `weight`, "
      "`backlog_weight`, `sprint_weight`, `level`, `master_id`, `have_children`, `followed_count`, `comment_count`, "
      "`progress`, `depend_id_arr`, `gant_sprint_weight`, `is_gant_hide`, `is_start_milestone`, `is_end_milestone`, "
      "`environment`, `source`, `created_at`, `updated_at`) SELECT `g`, "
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
}

// The statements' times with the triggers (the issue table) and without them
// (a copy of it without triggers), in seconds, whole and for the last tenth.
struct FillTimes {
  double with = 0, without = 0, last_with = 0, last_without = 0;
};

constexpr std::uint64_t kFillBatch = 5000;

FillTimes Fill(orm::Db& db, const Case& c) {
  FillTimes t;
  Must(db.Exec("CREATE TABLE `issue_plain` LIKE `issue`"), "copy of the issue table");
  for (std::uint64_t from = 1; from <= c.issues; from += kFillBatch) {
    const std::uint64_t to = std::min(c.issues, from + kFillBatch - 1);
    // The statements that write into the last tenth of the issues (at least the last one).
    const bool last = to > c.issues - c.issues / 10;
    auto t0 = Clock::now();
    Must(db.Exec(FillSql(c, "issue", from, to)), "fill issues");
    auto t1 = Clock::now();
    Must(db.Exec(FillSql(c, "issue_plain", from, to)), "fill the copy");
    auto t2 = Clock::now();
    const double with = std::chrono::duration<double>(t1 - t0).count();
    const double without = std::chrono::duration<double>(t2 - t1).count();
    t.with += with;
    t.without += without;
    if (last) {
      t.last_with += with;
      t.last_without += without;
    }
  }
  Must(db.Exec("DROP TABLE `issue_plain`"), "drop the copy");
  // Subtasks among the current sprint: every fifth issue is the parent of the
  // next four. Project 1's issue i has the id i times the number of projects.
  const std::uint64_t per = c.issues / c.projects;
  const std::string first = std::to_string(per - 50);
  const std::string scale = std::to_string(c.projects);
  Must(db.Exec("UPDATE `issue` SET `master_id` = (`weight` - `weight` % 5) * " + scale + ", `level` = 2 WHERE "
               "`project_id` = 1 AND `sprint_id` = 1 AND `weight` % 5 <> 0 AND `weight` - `weight` % 5 > " + first),
       "subtasks");
  Must(db.Exec("UPDATE `issue` SET `have_children` = 1 WHERE `project_id` = 1 AND `sprint_id` = 1 AND `weight` % 5 = 0"),
       "parents");
  return t;
}

std::uint64_t PutProject(orm::Db& db, const std::string& name, const std::string& key) {
  model::Project p;
  p.Name = name;
  p.Key = key;
  p.Archived = 2;
  p.OrgID = 1;
  Must(db.Insert(p), "project");
  return p.ID;
}

void Seed(orm::Db& db, const Case& c) {
  model::Org org;
  org.Name = "Bench";
  Must(db.Insert(org), "org");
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
  for (std::uint64_t k = 1; k <= c.projects; ++k) PutProject(db, "Project " + std::to_string(k), "P" + std::to_string(k));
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
  enum Kind { kTable, kSubtask, kGroup, kFilterCounts } kind = kTable;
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
  // The live counts of the project list's two saved filters of the user.
  r.push_back({"filter counts", [](service::IssueQuery&, const Case&) {}, Request::kFilterCounts});
  return r;
}

struct Result {
  double p99 = 0, p50 = 0, first = 0;  // first: the first request of its kind right after the writes
  double cpu50 = 0;  // the median processor time of this thread per request, ms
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
  } else if (r.kind == Request::kFilterCounts) {
    for (const char* conditions :
         {R"([{"name":"assignee_id","operator":"=","value":"@AssignMy@","group":[]}])",
          R"([{"name":"assignee_id","operator":"=","value":"@AssignMy@","group":[]},)"
          R"({"logic":"and","name":"status_key","operator":"in","value":"@MyUnFinish@","group":[]}])"}) {
      model::IssueFilter filter;
      std::vector<model::IssueCondition> tree;
      if (orm::json::Decode(conditions, tree)) std::exit(1);
      filter.Conditions = model::JsonCondition(std::move(tree));
      n += q.GetCountByFilter(filter);
    }
    json = std::to_string(n) + "  ";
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
// request, the run (-1 for the first one right after the writes, followed by
// a line "#", time, text for each of its statements), its start (ms since the first case began), its time, the
// time of its statements (as the client waited for each), their number, the
// slowest one's time and text, how long this process and the database server
// (MORVANE_BENCH_MARIADB_PID) were ready to run but waited for a core
// meanwhile, and this thread's processor time and page faults. It tells a
// stall inside a statement from one outside them, and a stall of the machine
// (a wait for a core, a slower core) from one of the work. Only the
// statements of the thread that serves the requests are noted: the server's
// background work runs its own on the same handle meanwhile.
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
  db.SetTrace([requests = std::this_thread::get_id()](const orm::TraceEvent& e) {
    if (std::this_thread::get_id() != requests) return;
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
// The time that the threads of a process have run on a core, in ms (the
// kernel's scheduler statistics); 0 when it does not tell.
double RunTime(const std::string& pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long run = 0;
    if (in >> run) ns += static_cast<double>(run);
  }
  return ns / 1e6;
}
double ServerRunWait() {
  static const char* pid = std::getenv("MORVANE_BENCH_MARIADB_PID");
  return g_trace && pid ? RunWait(pid) : 0;
}
double OwnRunWait() { return g_trace ? RunWait("self") : 0; }
// This thread's processor time, ms.
double OwnProcessorTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
// This thread's processor time (ms) and minor page faults.
std::pair<double, long> OwnWork() {
  if (!g_trace) return {0, 0};
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return {OwnProcessorTime(), ru.ru_minflt};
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

// The timed runs of one request on one case, gathered over one or more calls
// of TimeRuns: each run's time and this thread's processor time for it, ms.
struct Runs {
  std::vector<double> ms, cpu;
  std::int64_t total = -1;
};

// `runs` cold runs of the request, after one that warms the server's pages
// (the case's pages may have left the server's memory since its last runs).
void TimeRuns(const Request& r, const Case& c, int runs, Runs& into) {
  dao::NearDropAll();
  const std::int64_t total = Serve(r, c);
  if (into.total < 0) into.total = total;
  for (int k = 0; k < runs; ++k) {
    dao::NearDropAll();
    // Dropping every near entry also forgets whether the kept counts may be
    // read; a write elsewhere does not, and a server checks that at most every
    // few seconds, so the check is made again before the clock starts.
    (void)dao::IssueListIndexReady();
    g_statements.clear();
    const double own_wait = OwnRunWait(), server_wait = ServerRunWait();
    const std::pair<double, long> work = OwnWork();
    const double cpu0 = OwnProcessorTime();
    const auto t0 = Clock::now();
    Serve(r, c);
    into.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    into.cpu.push_back(OwnProcessorTime() - cpu0);
    TraceRun(r, c, static_cast<int>(into.ms.size()) - 1, t0, into.ms.back(), own_wait, server_wait, work);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Result Summary(Runs runs) {
  Result out;
  out.total = runs.total;
  std::vector<double>& ms = runs.ms;
  std::sort(ms.begin(), ms.end());
  out.p50 = ms[ms.size() / 2];
  const std::size_t at = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(ms.size()))) - 1;
  out.p99 = ms[std::min(at, ms.size() - 1)];
  out.cpu50 = Median(std::move(runs.cpu));
  return out;
}

Result Measure(const Request& r, const Case& c, int runs) {
  Runs got;
  TimeRuns(r, c, runs, got);
  return Summary(std::move(got));
}

// "a / b" as a ratio ("1.23x"), or "-" when b is no time to compare with.
std::string Ratio(double a, double b) {
  if (!(b > 0)) return "-";
  char out[32];
  std::snprintf(out, sizeof out, "%.2fx", a / b);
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
      std::snprintf(cell, sizeof cell, "%.2f (%s)", at(c), Ratio(at(c), base).c_str());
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
void Settle(orm::Db& db, const std::vector<Request>& requests, const Case& c) {
  const auto t0 = Clock::now();
  for (const char* t : {"issue", "issue_tally", "issue_runs", "issue_run_count"})
    Must(db.Exec(std::string("ANALYZE TABLE `") + t + "`"), "analyze");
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

void PrintResult(const char* when, const Case& c, const Request& r, const Result& x) {
  std::fprintf(stderr, "  %-6s %-7s %-13s p50 %8.2f ms  p99 %8.2f ms  (%lld)\n", when, c.name, r.name, x.p50, x.p99,
               static_cast<long long>(x.total));
}

std::vector<Result> MeasureAll(const std::vector<Request>& requests, const Case& c, int runs, const char* when) {
  std::vector<Result> row;
  for (const Request& r : requests) {
    row.push_back(Measure(r, c, runs));
    PrintResult(when, c, r, row.back());
  }
  return row;
}

// The cases' databases, kept from their fill to the end of the run. One at a
// time is the process's database (GlobalDB, which the services and the
// background work use); the connections of the others wait here.
struct Kept {
  const Case* c = nullptr;
  orm::Options o;
  std::unique_ptr<orm::Db> admin;  // the server connection that drops the database at the end
  std::unique_ptr<orm::Db> db;     // null while it is the process's database
};

struct Kit {
  std::vector<Kept> kept;
  std::size_t current = SIZE_MAX;  // the case whose database is the process's one
  int switches = 0;
  double switching = 0;  // seconds spent in the switches
};

// Hands the process's database back to its case, with the background work stopped.
void Park(Kit& kit) {
  dao::StopIssueListWork();
  if (kit.current < kit.kept.size()) kit.kept[kit.current].db = std::move(morvane::GlobalDB);
  kit.current = SIZE_MAX;
}

// Makes case i's database the process's one, as a server that starts on it
// has it: the dictionaries and projects read from it, and the background work
// (which works on the process's database) started on it.
void Use(Kit& kit, std::size_t i) {
  if (kit.current == i) return;
  const auto t0 = Clock::now();
  Park(kit);
  morvane::GlobalDB = std::move(kit.kept[i].db);
  kit.current = i;
  service::LoadAllDictData();
  service::InitProjectDictData();
  dao::StartIssueListWork();
  ++kit.switches;
  kit.switching += std::chrono::duration<double>(Clock::now() - t0).count();
}

// The settled runs of every case, interleaved: for each kind of request,
// rounds of kRound runs of each case in turn until each case has `runs`, so
// that every case's percentiles are over runs spread across the same minutes.
constexpr int kRound = 25;

std::vector<std::vector<Result>> SettledRuns(Kit& kit, const std::vector<Request>& requests, int runs) {
  std::vector<std::vector<Result>> out(kit.kept.size());
  for (const Request& r : requests) {
    std::vector<Runs> got(kit.kept.size());
    for (int done = 0; done < runs; done += kRound)
      for (std::size_t i = 0; i < kit.kept.size(); ++i) {
        Use(kit, i);
        TimeRuns(r, *kit.kept[i].c, std::min(kRound, runs - done), got[i]);
      }
    for (std::size_t i = 0; i < kit.kept.size(); ++i) {
      out[i].push_back(Summary(std::move(got[i])));
      PrintResult("settled", *kit.kept[i].c, r, out[i].back());
    }
  }
  return out;
}

// The first request of each kind, one after the other, cold.
std::vector<double> FirstRequests(const std::vector<Request>& requests, const Case& c) {
  std::vector<double> ms;
  for (const Request& r : requests) {
    dao::NearDropAll();
    (void)dao::IssueListIndexReady();
    g_statements.clear();
    const double own_wait = OwnRunWait(), server_wait = ServerRunWait();
    const std::pair<double, long> work = OwnWork();
    const auto t0 = Clock::now();
    Serve(r, c);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    TraceRun(r, c, -1, t0, ms.back(), own_wait, server_wait, work);
    // Every statement of a first request, each on a line of its own after it.
    if (g_trace)
      for (const Traced& s : g_statements) std::fprintf(g_trace, "#\t%.3f\t%.300s\n", s.ms, s.sql.c_str());
  }
  return ms;
}

// Waits until the background work has folded every change and written every
// run; false after ten minutes.
bool WaitForTheWork(orm::Db& db) {
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::minutes(10)) {
    const double left = ServerNumber(
        db, "SELECT (SELECT COUNT(*) FROM `issue_tally_change`) + (SELECT COUNT(*) FROM `issue_gram_change`) + "
            "(SELECT COUNT(*) FROM `issue_list_state` WHERE `id` = 1 AND `grams_kind` = 0)");
    if (left == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The median time of deleting an empty project, in ms.
double EmptyProjectDeletion(orm::Db& db, int runs) {
  std::vector<double> ms;
  for (int k = 0; k < runs; ++k) {
    const std::uint64_t id = PutProject(db, "Empty " + std::to_string(k), "E" + std::to_string(k));
    const auto t0 = Clock::now();
    if (service::Error e = service::DeleteProject(id)) {
      std::fprintf(stderr, "project deletion failed: %s\n", e.message().c_str());
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return Median(ms);
}

// The median time of one issue created through the creation service, in ms,
// over rounds of `n` creations; `cpu` gains the processor time that this
// process and the database server (MORVANE_BENCH_MARIADB_PID) spent on them,
// which a busy machine's waits for a core leave out.
double Creations(int n, int& serial, double& cpu) {
  static const char* server = std::getenv("MORVANE_BENCH_MARIADB_PID");
  const double cpu0 = RunTime("self") + (server ? RunTime(server) : 0);
  std::vector<double> ms;
  for (int k = 0; k < n; ++k) {
    morvane::model::IssueAdd add;
    add.ProjectId = 1;
    add.Summary = "Created issue " + std::to_string(++serial) + " login header";
    add.TypeKey = "task";
    add.StatusKey = "todo";
    add.PriorityKey = "normal";
    add.AssigneeId = 4;
    model::Issue out;
    const auto t0 = Clock::now();
    if (morvane::utils::Error e = service::IssueAdd(1, "en", add, out)) {
      std::fprintf(stderr, "issue creation failed: %s\n", e.message().c_str());
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  cpu += RunTime("self") + (server ? RunTime(server) : 0) - cpu0;
  return Median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
  const int runs_after = argc > 2 ? std::atoi(argv[2]) : 100;
  if (runs < 1 || runs_after < 1) {
    std::fprintf(stderr, "usage: %s [runs per request] [runs right after]\n", argv[0]);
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
  const Case cases[] = {{"10k", 10000 / divide, 1}, {"1M", 1000000 / divide, 1}, {"1M/100", 1000000 / divide, 100}};
  // BENCH_CASES=10k,1M runs only the named cases (the first should be 10k, the base of the ratios).
  const std::string only = bench::Env("BENCH_CASES", "");
  const std::vector<Request> requests = Requests();
  std::vector<const Case*> chosen;
  for (const Case& c : cases)
    if (only.empty() || ("," + only + ",").find("," + std::string(c.name) + ",") != std::string::npos) chosen.push_back(&c);
  std::vector<std::vector<Result>> right_after, settled, without;
  std::vector<std::vector<std::string>> lines(chosen.size());  // each case's lines, printed together
  char line[512];
  // Every case is filled and measured right after its writes first, one
  // after the other; its database is kept to the end.
  Kit kit;
  for (const Case* chosen_case : chosen) {
    const Case& c = *chosen_case;
    Kept fresh;
    fresh.c = &c;
    // A database of its own for each case.
    fresh.admin = bench::OpenBenchDatabase("mvb_list_" + std::to_string(&c - cases) + "_", fresh.o);
    if (!fresh.admin) return 1;
    fresh.db = bench::OpenDatabase(fresh.o);
    if (!fresh.db) return 1;
    orm::Db& db = *fresh.db;
    TraceTo(db);
    auto tables = model::AllTables();
    Must(orm::Migrate(db, std::vector<const orm::RecordMeta*>(tables.begin(), tables.end())), "migrate");
    Must(dao::EnsureIssueListIndex(db), "issue list indexes");
    orm::ServerVersion version;
    if (!orm::GetServerVersion(db, version)) morvane::GlobalConfig.Mysql.Version = version.AsDecimal();
    Seed(db, c);
    kit.kept.push_back(std::move(fresh));
    // The server's background work, as a server runs it.
    Use(kit, kit.kept.size() - 1);
    auto t0 = Clock::now();
    const FillTimes fill = Fill(db, c);
    std::snprintf(line, sizeof line,
                  "%-7s writes of %llu issues in statements of %llu rows: %.1f s with the counts and runs, %.1f s without "
                  "(%s); the last tenth %.1f s and %.1f s (%s)",
                  c.name, static_cast<unsigned long long>(c.issues), static_cast<unsigned long long>(kFillBatch), fill.with,
                  fill.without, Ratio(fill.with, fill.without).c_str(), fill.last_with, fill.last_without,
                  Ratio(fill.last_with, fill.last_without).c_str());
    std::fprintf(stderr, "%s (fill %.1f s)\n", line, std::chrono::duration<double>(Clock::now() - t0).count());
    lines[kit.kept.size() - 1].push_back(line);

    // Right after the writes: the first request of each kind, then the runs.
    const std::vector<double> first = FirstRequests(requests, c);
    right_after.push_back(MeasureAll(requests, c, runs_after, "after"));
    for (std::size_t k = 0; k < first.size(); ++k) right_after.back()[k].first = first[k];
    t0 = Clock::now();
    const bool done = WaitForTheWork(db);
    std::snprintf(line, sizeof line, "%-7s background work done %.1f s after the requests right after%s", c.name,
                  std::chrono::duration<double>(Clock::now() - t0).count(), done ? "" : " (NOT DONE)");
    std::fprintf(stderr, "%s\n", line);
    lines[kit.kept.size() - 1].push_back(line);
  }

  // Settled: every case settles, then their runs are taken in turn.
  for (std::size_t i = 0; i < kit.kept.size(); ++i) {
    Use(kit, i);
    Settle(*morvane::GlobalDB, requests, *kit.kept[i].c);
  }
  kit.switches = 0;
  kit.switching = 0;
  settled = SettledRuns(kit, requests, runs);
  std::fprintf(stderr, "settled runs: %d switches between the cases, %.1f s in them\n", kit.switches, kit.switching);

  for (std::size_t i = 0; i < kit.kept.size(); ++i) {
    const Case& c = *kit.kept[i].c;
    Use(kit, i);
    orm::Db& db = *morvane::GlobalDB;
    dao::SetIssueListIndexUse(false);
    without.push_back(MeasureAll(requests, c, 5, "without"));
    dao::SetIssueListIndexUse(true);

    const double deletion = EmptyProjectDeletion(db, 5);
    // Creations through the service with the triggers and without them, in
    // alternate rounds (the counts are of no more use in this case), each
    // round's median, and the median of those: a stall of the machine sets
    // neither. Beside the time, the processor time of the creations (this
    // process and the database server together) per creation: on a busy
    // machine the time holds waits for a core that the processor time does not.
    dao::StopIssueListWork();
    int serial = 0;
    constexpr int kRounds = 9, kPerRound = 60;
    std::vector<double> with_triggers, without_triggers;
    double with_cpu = 0, without_cpu = 0;
    for (int round = 0; round < kRounds; ++round) {
      Must(dao::EnsureIssueListIndex(db, nullptr, false), "triggers");
      with_triggers.push_back(Creations(kPerRound, serial, with_cpu));
      for (const char* t : {"issue_list_insert", "issue_list_update", "issue_list_delete"})
        Must(db.Exec(std::string("DROP TRIGGER `") + t + "`"), "drop trigger");
      without_triggers.push_back(Creations(kPerRound, serial, without_cpu));
    }
    const double with_ms = Median(with_triggers), without_ms = Median(without_triggers);
    with_cpu /= kRounds * kPerRound;
    without_cpu /= kRounds * kPerRound;
    std::snprintf(line, sizeof line,
                  "%-7s deleting an empty project: %.2f ms; creating an issue through the service: %.3f ms with the "
                  "triggers, %.3f ms without (%s); processor time %.3f ms and %.3f ms (%s)",
                  c.name, deletion, with_ms, without_ms, Ratio(with_ms, without_ms).c_str(), with_cpu, without_cpu,
                  Ratio(with_cpu, without_cpu).c_str());
    std::fprintf(stderr, "%s\n", line);
    lines[i].push_back(line);

    Park(kit);
    Kept& k = kit.kept[i];
    k.db.reset();
    if (std::getenv("BENCH_KEEP")) std::fprintf(stderr, "kept database %s\n", k.o.database.c_str());
    else k.admin->Exec("DROP DATABASE `" + k.o.database + "`", {});
  }

  for (const std::vector<std::string>& of_case : lines)
    for (const std::string& l : of_case) std::printf("%s\n", l.c_str());
  std::printf("first request of each kind right after the writes, ms (ratio to the settled p99 of the same case)\n");
  std::printf("%-13s", "request");
  for (const Case* c : chosen) std::printf(" %18s", c->name);
  std::printf("\n");
  for (std::size_t k = 0; k < requests.size(); ++k) {
    std::printf("%-13s", requests[k].name);
    for (std::size_t c = 0; c < chosen.size(); ++c) {
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.2f (%s)", right_after[c][k].first,
                    Ratio(right_after[c][k].first, settled[c][k].p99).c_str());
      std::printf(" %18s", cell);
    }
    std::printf("\n");
  }
  PrintTable("right after the writes", requests, right_after, chosen, true, runs_after);
  PrintTable("settled", requests, settled, chosen, true, runs);
  // The same work at every size: when it takes longer in one case, the machine was slower for it.
  std::printf("processor time of the bench thread per first-page request, settled, median:");
  for (std::size_t c = 0; c < chosen.size(); ++c)
    std::printf("%s %s %.3f ms%s%s%s", c ? "," : "", chosen[c]->name, settled[c][0].cpu50, c ? " (" : "",
                c ? Ratio(settled[c][0].cpu50, settled[0][0].cpu50).c_str() : "", c ? ")" : "");
  std::printf("\n");
  PrintTable("settled", requests, settled, chosen, false, runs);
  PrintTable("without the counts and runs", requests, without, chosen, true, 5);
  return 0;
}
