/*
 * Turns job rows into entries of a cron scheduler and runs their actions when they fall due. A
 * write to a row ends in ProjectJobChanged, which reloads that job here and publishes a notice on
 * which the other servers reload it too. When an entry fires, RunProjectJob reads the row again,
 * checks that it is still due, claims the run, performs the action and writes the log and status.
 * The start_time text is the link between editing and scheduling: JobScheduleChange writes it and
 * ReadSchedule reads it back. The scheduler, its entries and its zone are shared between threads
 * under the runner's mutex.
 */
#include "service/automation/project_jobs.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "dao/project_job_dao.hpp"
#include "dao/transaction.hpp"
#include "dao/user.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/automation/job_claim.hpp"
#include "service/automation/rule_action.hpp"
#include "service/automation/rule_engine.hpp"
#include "service/automation/rule_log.hpp"
#include "service/project/dict_sync.hpp"
#include "service/shared/change_feed.hpp"
#include "service/shared/column_changes.hpp"
#include "service/shared/setting.hpp"
#include "service/shared/user_format.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

using model::ProjectAutorun;
using model::ProjectAutorunLog;
using std::chrono::seconds;
using LocalSeconds = date::local_seconds;

// A notice's subject: the writing server's id, ":" and the job's id.
constexpr std::string_view kTopicProjectJob = "project_autorun";
constexpr char kJobNoticeSeparator = ':';

// ---- times of day and dates

struct ClockTime {
  int hour = 0, minute = 0, second = 0;
};

// Takes one to four decimal digits, so the sum cannot overflow an int. A failure may leave a
// partial number in out: "12x" returns false with 12 in it.
bool Digits(std::string_view text, int& out) {
  if (text.empty() || text.size() > 4) return false;
  out = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// "hh:mm:ss" or "hh:mm".
bool ReadClock(std::string_view text, ClockTime& out) {
  std::vector<std::string_view> parts;
  // Empty parts are kept, so "12:" yields "12" and "", and the empty one is then refused by
  // Digits.
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  ClockTime c;
  if (!Digits(parts[0], c.hour) || !Digits(parts[1], c.minute)) return false;
  if (parts.size() == 3 && !Digits(parts[2], c.second)) return false;
  if (c.hour > 23 || c.minute > 59 || c.second > 59) return false;
  // Assigned after the last check, so a refused text leaves the caller's value as it was.
  out = c;
  return true;
}

std::string ClockText(const ClockTime& c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", c.hour, c.minute, c.second);
  return text;
}

// "YYYY-MM-DD" (a month or day may have one digit) as a day; nothing for a
// day that does not exist.
std::optional<date::local_days> ReadDay(std::string_view text) {
  const std::size_t first = text.find('-');
  const std::size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  int year = 0, month = 0, day = 0;
  const std::string_view month_text = text.substr(first + 1, second - first - 1), day_text = text.substr(second + 1);
  // The year is taken literally with one to four digits: "24-1-5" is a day of the year 24, not
  // 2024.
  if (!Digits(text.substr(0, first), year) || month_text.size() > 2 || !Digits(month_text, month) ||
      day_text.size() > 2 || !Digits(day_text, day)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // Digits alone do not make a date: 2023-02-30 gets this far and is refused here.
  if (!ymd.ok()) return std::nullopt;
  return date::local_days{ymd};
}

// "YYYY-MM-DD hh:mm:ss" (or "... hh:mm") as a local time.
std::optional<LocalSeconds> ReadDateTime(std::string_view text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::optional<date::local_days> day = ReadDay(text.substr(0, blank));
  if (!day) return std::nullopt;
  ClockTime c;
  if (!ReadClock(text.substr(blank + 1), c)) return std::nullopt;
  return LocalSeconds(*day) + std::chrono::hours(c.hour) + std::chrono::minutes(c.minute) + seconds(c.second);
}

// Flooring to whole days first keeps the remainder between 0 and 86399 seconds, also for moments
// before 1970.
ClockTime ClockOf(LocalSeconds at) {
  const auto since_midnight = at - date::floor<date::days>(at);
  const date::hh_mm_ss<seconds> hms(since_midnight);
  return {static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count())};
}

// Without a zone the count of seconds is carried over unchanged, so local time is then UTC; ToSys
// does the same in reverse.
LocalSeconds ToLocal(std::int64_t stamp, const date::time_zone* zone) {
  const date::sys_seconds at{seconds(stamp)};
  if (!zone) return LocalSeconds(at.time_since_epoch());
  return zone->to_local(at);
}

date::sys_seconds ToSys(LocalSeconds at, const date::time_zone* zone) {
  if (!zone) return date::sys_seconds(at.time_since_epoch());
  // Without a choice, to_sys throws for a local time that a clock change repeats or skips. This
  // takes the first of two repeated moments, and the moment of the change for a skipped one.
  return zone->to_sys(at, date::choose::earliest);
}

// A job's present schedule as far as its text tells it.
struct Parsed {
  // Set from a full date-time alone; the other three fields are then derived from it.
  std::optional<LocalSeconds> moment;
  std::optional<ClockTime> clock;
  // Here and in month_day, -1 means that the text does not tell the day.
  int weekday = -1;   // 0 Sunday .. 6 (7 is read as 0)
  int month_day = -1;
};

// Reads start_time under the job's kind; whatever cannot be read stays unset, and the callers
// decide whether they need it. A full date-time is accepted for every kind: "2024-03-15 08:30:00"
// gives that moment, 08:30:00, weekday 5 (Friday) and month day 15, so a job can change its kind
// and keep its time.
Parsed ReadSchedule(std::uint64_t kind, std::string_view text) {
  Parsed p;
  if (auto at = ReadDateTime(text)) {
    p.moment = at;
    p.clock = ClockOf(*at);
    const date::local_days day = date::floor<date::days>(*at);
    p.weekday = static_cast<int>(date::weekday(day).c_encoding());
    p.month_day = static_cast<int>(static_cast<unsigned>(date::year_month_day(day).day()));
    return p;
  }
  ClockTime c;
  // A bare time counts for the daily kind alone; a weekly or monthly text without its day tells
  // nothing.
  if (kind == 2 && ReadClock(text, c)) {
    p.clock = c;
    return p;
  }
  const std::size_t blank = text.find(' ');
  int day = 0;
  // The form is a day number, a blank and a time, as in "5 08:30:00".
  if ((kind == 3 || kind == 4) && blank != std::string_view::npos && Digits(text.substr(0, blank), day) &&
      ReadClock(text.substr(blank + 1), c)) {
    // Sunday may be written 0 or 7, and the remainder brings both to 0.
    if (kind == 3 && day <= 7) p.weekday = day % 7;
    if (kind == 4 && day >= 1 && day <= 31) p.month_day = day;
    // The time is kept only beside a valid day: "32 08:00:00" for a monthly job leaves both unset.
    if (p.weekday >= 0 || p.month_day >= 0) p.clock = c;
  }
  return p;
}

// ---- schedules

class Once : public CronSchedule {
 public:
  explicit Once(SysSeconds at) : at_(at) {}
  std::optional<SysSeconds> Next(SysSeconds after) const override {
    // Strictly later, as RunProjectJob relies on: asked from one second before its moment it
    // answers the moment, asked from the moment itself it answers nothing.
    if (at_ > after) return at_;
    return std::nullopt;
  }

 private:
  SysSeconds at_;
};

// Another schedule's firings up to the deadline.
class Until : public CronSchedule {
 public:
  // Takes over the inner schedule, which must not be null because Next uses it unchecked.
  Until(std::unique_ptr<CronSchedule> inner, SysSeconds end) : inner_(std::move(inner)), end_(end) {}
  std::optional<SysSeconds> Next(SysSeconds after) const override {
    std::optional<SysSeconds> next = inner_->Next(after);
    // The deadline itself is still allowed: a firing exactly at end_ runs, one a second later ends
    // the schedule.
    if (next && *next > end_) return std::nullopt;
    return next;
  }

 private:
  std::unique_ptr<CronSchedule> inner_;
  SysSeconds end_;
};

// ---- posted values

// A whole number posted as a number or as a text of digits.
std::optional<std::uint64_t> PostedNumber(const boost::json::value& v) {
  // Both integer kinds are tested because a parsed JSON number that fits is held as signed, while
  // values set in code may be unsigned. Negative numbers and fractions fall through to nothing.
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  if (v.is_string()) {
    const std::string_view text = v.get_string();
    int n = 0;
    // Digits limits a text to four digits, enough for kinds and days; a Unix time has to be posted
    // as a number.
    if (Digits(text, n)) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// The detail reads as key, blank and reason, for example "schedule_weekly_day is out of range".
Error BadKey(std::string_view key, std::string_view why) {
  return Error::Key("ParamError").Detail(std::string(key) + " " + std::string(why));
}

// An explicit null counts as not posted, so it keeps the present value instead of clearing it.
const boost::json::value* Posted(const boost::json::object& posted, std::string_view key) {
  const boost::json::value* v = posted.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

// A posted time wins, then the time of the present schedule; with neither, the key is required. A
// malformed posted time is an error and does not fall back to the present one.
Error PostedClock(const boost::json::object& posted, std::string_view key, const Parsed& present, ClockTime& out) {
  if (const auto* v = Posted(posted, key)) {
    if (!v->is_string() || !ReadClock(v->get_string(), out)) return BadKey(key, "is no time hh:mm:ss");
    return {};
  }
  if (!present.clock) return BadKey(key, "is required");
  out = *present.clock;
  return {};
}

// Follows the same order as PostedClock, with a present day below 0 meaning unknown. Both bounds
// are inclusive and must not be negative, since they are compared as unsigned numbers.
Error PostedDay(const boost::json::object& posted, std::string_view key, int present, int low, int high, int& out) {
  if (const auto* v = Posted(posted, key)) {
    std::optional<std::uint64_t> n = PostedNumber(*v);
    if (!n || *n < static_cast<std::uint64_t>(low) || *n > static_cast<std::uint64_t>(high))
      return BadKey(key, "is out of range");
    out = static_cast<int>(*n);
    return {};
  }
  if (present < 0) return BadKey(key, "is required");
  out = present;
  return {};
}

// ---- the runner

const date::time_zone* SettingZone() {
  std::string name = "Asia/Shanghai";
  // The default is put back here because the call may have changed name before it reported an
  // error.
  if (FetchSettingValue("date_timezone", name)) name = "Asia/Shanghai";
  try {
    return LoadZone(name);
  } catch (const std::exception&) {
    // A zone that cannot be loaded becomes null, which ToLocal and ToSys treat as UTC.
    return nullptr;
  }
}

// The name under which a run is claimed. It has to be the same text on every server, so it holds
// no server id, unlike the subject of a notice.
std::string JobName(std::uint64_t id) { return std::string(kTopicProjectJob) + ":" + std::to_string(id); }

// Queries the database directly rather than through the DAO. Callers use IsNotFound to tell a
// deleted job from a failed read.
orm::Error ReadJob(std::uint64_t id, ProjectAutorun& out) {
  if (!GlobalDB) return orm::Error::Refused("no database");
  orm::From<ProjectAutorun> q(*GlobalDB);
  return q.Where("id = ?", id).FindOne(out);
}

// Owns the scheduler and the map from jobs to its entries. A non-null cron_ is what "running"
// means, and the methods with Locked in their name, like Unschedule, expect mu_ to be held and
// cron_ to be set.
class Runner {
 public:
  Error Start() {
    std::lock_guard lock(mu_);
    // A second start is a success that changes nothing.
    if (cron_) return {};
    if (!GlobalDB) return Error("no database");
    // The claim table must exist before an entry can fire, so a failure here prevents the start.
    if (Error e = PrepareJobClaims()) return e;
    zone_ = GlobalCron ? GlobalCron->zone() : SettingZone();
    cron_ = std::make_unique<Cron>(zone_);
    // A failed load is logged and the scheduler still starts, without entries; a later Reload or
    // ReloadAll can fill it.
    if (Error e = ReloadAllLocked()) LogError("scheduling the project jobs failed:" + e.message());
    cron_->Start();
    return {};
  }

  void Stop() {
    std::unique_ptr<Cron> cron;
    {
      std::lock_guard lock(mu_);
      // Emptying cron_ under the lock turns later reloads into no-ops, and a new Start can build a
      // fresh scheduler.
      cron = std::move(cron_);
      entries_.clear();
    }
    // Stopped outside the lock: a running job takes mu_ through JobZone, so a stop that waited for
    // it while holding the lock would deadlock.
    if (cron) cron->Stop();
  }

  bool Running() {
    std::lock_guard lock(mu_);
    return cron_ != nullptr;
  }

  // The zone of a running scheduler.
  std::optional<const date::time_zone*> Zone() {
    std::lock_guard lock(mu_);
    if (!cron_) return std::nullopt;
    return zone_;
  }

  void Reload(std::uint64_t id) {
    std::lock_guard lock(mu_);
    if (!cron_) return;
    ProjectAutorun job;
    orm::Error e = ReadJob(id, job);
    // When the read fails the old entry stays, since the job may well be unchanged. A row that is
    // gone passes on and loses its entry below.
    if (e && !e.IsNotFound()) {
      LogError("reading the project job failed:" + e.message(), {{"autorun_id", id}});
      return;
    }
    // The old entry goes first even if the job is still enabled. For a disabled job ScheduleLocked
    // then adds nothing, so this removal is the whole effect.
    Unschedule(id);
    if (!e) ScheduleLocked(job);
  }

  Error ReloadAll() {
    std::lock_guard lock(mu_);
    if (!cron_) return {};
    return ReloadAllLocked();
  }

 private:
  Error ReloadAllLocked() {
    std::vector<ProjectAutorun> jobs;
    orm::From<ProjectAutorun> q(*GlobalDB);
    // Read before the old entries are dropped, so a failed query leaves the present schedule
    // working.
    if (orm::Error e = q.Where("enable = ?", std::uint64_t{1}).Find(jobs)) return Error(e.message());
    for (auto it = entries_.begin(); it != entries_.end();) {
      cron_->Remove(it->second);
      it = entries_.erase(it);
    }
    for (const auto& job : jobs) ScheduleLocked(job);
    return {};
  }

  void Unschedule(std::uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    cron_->Remove(it->second);
    entries_.erase(it);
  }

  // The job must have no entry yet: overwriting its number in entries_ would leave the old entry
  // firing with no way to remove it.
  void ScheduleLocked(const ProjectAutorun& job) {
    std::unique_ptr<CronSchedule> schedule = JobSchedule(job, zone_);
    if (!schedule) return;
    const std::uint64_t id = job.ID;
    // The callback keeps the id and not the job, so a run works from the row as it is then. The
    // due moment is handed on as Unix seconds, the form used in the claim.
    entries_[id] = cron_->AddSchedule(std::move(schedule), [id](SysSeconds due) {
      RunProjectJob(id, due.time_since_epoch().count());
    });
  }

  std::mutex mu_;
  std::unique_ptr<Cron> cron_;
  std::map<std::uint64_t, int> entries_;  // job id to the scheduler's entry
  const date::time_zone* zone_ = nullptr;
};

// Built on first use, which the language makes safe between threads, and shared by the free
// functions below.
Runner& TheRunner() {
  static Runner runner;
  return runner;
}

// Runs the job's action as the user who last changed it; `shown` receives the
// action as its log row shows it (without secrets).
utils::Error RunJobAction(const ProjectAutorun& job, std::string& shown) {
  // Set first so that the early returns below still leave something for the log row.
  shown = job.Action;
  boost::json::value action;
  try {
    // If parsing fails, action stays null and the check of the type below reports the error.
    action = orm::json::Parse(job.Action);
  } catch (const std::exception&) {
  }
  const boost::json::object* object = action.if_object();
  const boost::json::value* type_value = object ? object->if_contains("type") : nullptr;
  if (!type_value || !type_value->is_string()) return utils::Error("the action names no action type");
  const std::string type(type_value->get_string());
  if (!IsRuleAction(type)) return utils::Error("unknown action type: " + type);
  boost::json::object params;
  // Parameters may be an object or a text that holds one as JSON. In other cases, including a text
  // that does not parse, the action gets an empty object.
  if (const boost::json::value* p = object->if_contains("params")) {
    if (p->is_object()) {
      params = p->get_object();
    } else if (p->is_string()) {
      try {
        boost::json::value inner = orm::json::Parse(p->get_string());
        if (inner.is_object()) params = std::move(inner.as_object());
      } catch (const std::exception&) {
      }
    }
  }
  // The job's own limit bounds an outside request that sets none.
  if (type == "HttpRequest" && job.Timeout > 0 && !params.contains("time_out")) params["time_out"] = job.Timeout;
  const std::string arguments = orm::json::Serialize(params);
  shown = type + " " + RuleActionLogText(type, arguments);
  RuleActor actor;
  // A job that nobody has changed since its creation runs as its creator.
  actor.UserID = job.ModifierId != 0 ? job.ModifierId : job.CreateById;
  actor.ProjectID = job.ProjectID;
  actor.Lang = "en";
  // An exception becomes an ordinary error, so RunProjectJob still writes the log row and replaces
  // the running status.
  try {
    return RunRuleAction(type, arguments, actor);
  } catch (const std::exception& e) {
    return utils::Error(e.what());
  }
}

// A failed write is logged and does not stop the run. The table's caches are cleared in either
// case.
void WriteRunStatus(std::uint64_t id, std::uint64_t status, const std::string& last_err) {
  if (orm::Error e = dao::GetProjectAutorunDao().WriteRunStatus(id, status, last_err))
    LogError("writing the project job's run status failed:" + e.message(), {{"autorun_id", id}});
  dao::ClearTableCaches({ProjectAutorun::kTable});
}

}  // namespace

// ---- the schedule

const date::time_zone* JobZone() {
  // The running scheduler's zone comes first, so that edits and firings read the same start_time
  // in the same zone.
  if (auto zone = TheRunner().Zone()) return *zone;
  if (GlobalCron) return GlobalCron->zone();
  return SettingZone();
}

std::string JobDateTimeText(std::int64_t moment, const date::time_zone* zone) {
  // Zero stands for no moment and gives an empty text, not 1970. With a null zone, 86400 gives
  // "1970-01-02 00:00:00".
  if (moment == 0) return "";
  return date::format("%F %T", ToLocal(moment, zone));
}

// Turns the posted schedule keys into the columns schedule and start_time, leaving columns alone
// when none is posted. An error can come after schedule has been set, so the caller must drop
// columns on failure.
Error JobScheduleChange(const ProjectAutorun& job, const boost::json::object& posted, const date::time_zone* zone,
                        boost::json::object& columns) {
  static const std::vector<std::pair<std::string_view, std::uint64_t>> kKeys = {
      {"schedule_only_one_time", 1}, {"schedule_daily_time", 2},   {"schedule_weekly_day", 3},
      {"schedule_weekly_time", 3},   {"schedule_monthly_day", 4}, {"schedule_monthly_time", 4}};
  // Holds kinds rather than keys: a weekly day and a weekly time both add 3, so the pair still
  // names a single schedule.
  std::set<std::uint64_t> named;
  for (const auto& [key, kind] : kKeys)
    if (Posted(posted, key)) named.insert(kind);
  const boost::json::value* posted_kind = Posted(posted, "schedule");
  if (!posted_kind && named.empty()) return {};

  std::uint64_t kind = 0;
  // A posted kind decides by itself; keys that belong to other kinds are then ignored.
  if (posted_kind) {
    std::optional<std::uint64_t> n = PostedNumber(*posted_kind);
    if (!n || *n > 4) return BadKey("schedule", "is no schedule kind (1 to 4)");
    kind = *n;
  } else if (named.size() != 1) {
    return BadKey("schedule", "is required with the keys of several schedules");
  } else {
    kind = *named.begin();
  }
  columns["schedule"] = kind;
  // Kind 0 leaves start_time as it is, and JobSchedule gives no schedule for it.
  if (kind == 0) return {};

  // The old text is read under the old kind and fills what was not posted. With "5 08:30:00" on a
  // weekly job, posting weekly day 2 gives "2 08:30:00", and switching to monthly with day 10
  // gives "10 08:30:00".
  const Parsed present = ReadSchedule(job.Schedule, job.StartTime);
  std::string text;
  if (kind == 1) {
    if (const auto* v = Posted(posted, "schedule_only_one_time")) {
      // A number is a Unix time and is converted to the zone's clock; a text is taken as that
      // clock's time already.
      if (std::optional<std::uint64_t> stamp = v->is_string() ? std::nullopt : PostedNumber(*v)) {
        text = JobDateTimeText(static_cast<std::int64_t>(*stamp), zone);
      } else if (v->is_string()) {
        std::optional<LocalSeconds> at = ReadDateTime(v->get_string());
        if (!at) return BadKey("schedule_only_one_time", "is no date-time YYYY-MM-DD hh:mm:ss");
        text = date::format("%F %T", *at);
      }
      // Catches what the branches above left empty: a posted 0, a negative number, or a value that
      // is neither number nor text.
      if (text.empty()) return BadKey("schedule_only_one_time", "is no date-time YYYY-MM-DD hh:mm:ss");
    } else if (present.moment) {
      text = date::format("%F %T", *present.moment);
    } else {
      return BadKey("schedule_only_one_time", "is required");
    }
  } else if (kind == 2) {
    ClockTime c;
    if (Error e = PostedClock(posted, "schedule_daily_time", present, c)) return e;
    text = ClockText(c);
  } else {
    const bool weekly = kind == 3;
    ClockTime c;
    int day = 0;
    if (weekly) {
      if (Error e = PostedDay(posted, "schedule_weekly_day", present.weekday, 0, 7, day)) return e;
      if (Error e = PostedClock(posted, "schedule_weekly_time", present, c)) return e;
    } else {
      if (Error e = PostedDay(posted, "schedule_monthly_day", present.month_day, 1, 31, day)) return e;
      if (Error e = PostedClock(posted, "schedule_monthly_time", present, c)) return e;
    }
    // The form that ReadSchedule splits at the blank. A posted weekday 7 is stored as 7 and
    // becomes 0 when read.
    text = std::to_string(day) + " " + ClockText(c);
  }
  columns["start_time"] = text;
  return {};
}

// Gives null for a job that is not to be scheduled: disabled, of another kind than 1 to 4, or with
// a start_time that does not tell enough. Both ScheduleLocked and the check in RunProjectJob use
// it, so the two agree on when a job is due.
std::unique_ptr<CronSchedule> JobSchedule(const ProjectAutorun& job, const date::time_zone* zone) {
  if (job.Enable != 1) return nullptr;
  const Parsed p = ReadSchedule(job.Schedule, job.StartTime);
  std::unique_ptr<CronSchedule> schedule;
  if (job.Schedule == 1) {
    if (!p.moment) return nullptr;
    // A moment already past still makes a schedule, one that has no next firing.
    schedule = std::make_unique<Once>(ToSys(*p.moment, zone));
  } else if (job.Schedule >= 2 && job.Schedule <= 4) {
    if (!p.clock) return nullptr;
    std::string option = "1";
    if (job.Schedule == 3) {
      if (p.weekday < 0) return nullptr;
      option = std::to_string(p.weekday);
    } else if (job.Schedule == 4) {
      if (p.month_day < 0) return nullptr;
      option = std::to_string(p.month_day);
    }
    // ClockText brings the time to its full form first: a stored "8:5" is passed on as "08:05:00".
    const std::string expr = utils::ScheduleCronText(static_cast<int64_t>(job.Schedule), 0, ClockText(*p.clock), option);
    try {
      schedule = ParseCron(expr, zone);
    } catch (const std::exception& e) {
      // Caught here so that one unreadable job does not stop ReloadAllLocked from scheduling the
      // rest.
      LogError("the project job's schedule does not read:" + std::string(e.what()), {{"autorun_id", job.ID}});
      return nullptr;
    }
  } else {
    return nullptr;
  }
  // An EndTime of 0 means no deadline. The limit applies to one-time jobs as well.
  if (job.EndTime > 0) {
    schedule = std::make_unique<Until>(std::move(schedule), SysSeconds(seconds(static_cast<std::int64_t>(job.EndTime))));
  }
  return schedule;
}

// ---- the records

Error ListProjectJobs(std::uint64_t project_id, std::vector<ProjectAutorun>& out) {
  // Cleared before the check, so project 0 gives an empty list and no error.
  out.clear();
  if (project_id == 0) return {};
  return dao::GetProjectAutorunDao().GetsByProjectID(project_id, out);
}

Error AddProjectJob(ProjectAutorun& job) {
  // An id set by the caller is discarded; the id used after the insert is the new row's.
  job.ID = 0;
  if (Error e = CheckColumnsFit(ProjectAutorun::Meta(), &job)) return e;
  if (orm::Error e = dao::GetProjectAutorunDao().Insert(job)) {
    LogError("project_autorun insert failed:" + e.message(), {{"project_id", job.ProjectID}});
    return e;
  }
  // Announced after the insert, because the reload reads the row back from the database.
  ProjectJobChanged(job.ID);
  return {};
}

Error UpdateProjectJob(const ProjectAutorun& job, const boost::json::object& columns) {
  // The changes are applied to a copy, so the caller's job keeps its old values.
  ProjectAutorun written = job;
  orm::Map values;
  if (Error e = ColumnChanges(columns, written, values)) return e;
  // With nothing to write there is no reload and no notice either.
  if (values.empty()) return {};
  if (orm::Error e = dao::GetProjectAutorunDao().UpdateByMap(job.ID, values)) {
    LogError("project_autorun update failed:" + e.message(), {{"autorun_id", job.ID}});
    return e;
  }
  ProjectJobChanged(job.ID);
  return {};
}

Error DeleteProjectJobs(std::uint64_t project_id, const std::vector<std::uint64_t>& ids) {
  if (ids.empty() || project_id == 0) return {};
  // Jobs and their log rows go in one transaction, so a failure leaves both. The project condition
  // in both deletes keeps ids of other projects from being removed.
  orm::Error e = dao::WriteTransaction({ProjectAutorun::kTable, ProjectAutorunLog::kTable}, [&](orm::Session& s) -> orm::Error {
    if (orm::Error err = orm::From<ProjectAutorun>(s).Where("project_id = ?", project_id).Where("id IN (?)", orm::In(ids)).Delete())
      return err;
    return orm::From<ProjectAutorunLog>(s)
        .Where("project_id = ?", project_id)
        .Where("autorun_id IN (?)", orm::In(ids))
        .Delete();
  });
  if (e) {
    LogError("project_autorun delete failed:" + e.message(), {{"project_id", project_id}});
    return e;
  }
  // The reload finds no row and drops the entry. An id that belonged to another project still has
  // its row and is simply scheduled again.
  for (std::uint64_t id : ids) ProjectJobChanged(id);
  return {};
}

response::ProjectAutorun FormatJob(const ProjectAutorun& job) {
  response::ProjectAutorun out = FormatAutorun(job);
  // An empty object stands for no user, and stays when the job was never changed or the user
  // cannot be read.
  out.UpdateUser = boost::json::object();
  if (job.ModifierId == 0) return out;
  model::User user;
  if (orm::Error e = dao::GetUserMainDao().Get(job.ModifierId, user)) {
    LogError("dao.GetUserMainDao.Get:" + e.message(), {{"autorun", job.ID}});
  } else if (user.ID != 0) {
    out.UpdateUser = orm::json::Put(FormatUser(user));
  }
  return out;
}

// ---- the runs

Error StartProjectJobs() { return TheRunner().Start(); }

void StopProjectJobs() { TheRunner().Stop(); }

bool ProjectJobsRunning() { return TheRunner().Running(); }

// To be called after the write is stored, since both this server and those that get the notice
// read the row again.
void ProjectJobChanged(std::uint64_t job_id) {
  TheRunner().Reload(job_id);
  const std::string subject = std::string(DictSyncServerId()) + kJobNoticeSeparator + std::to_string(job_id);
  // A lost notice is only logged: the change is stored, and a server with the old schedule checks
  // the row before it runs.
  if (Error err = PublishChange(kTopicProjectJob, subject))
    LogError("writing the project job change notice failed:" + err.message(), {{"autorun_id", job_id}});
}

void WatchProjectJobChanges() {
  static std::once_flag once;
  // Repeated calls must not register the handlers twice, or one notice would reload the job twice.
  std::call_once(once, [] {
    OnChange(kTopicProjectJob, [](std::string_view subject) -> Error {
      const std::size_t at = subject.find(kJobNoticeSeparator);
      // This server's own notices are skipped because ProjectJobChanged has already reloaded the
      // job. The split is at the first colon, so server ids must not contain one.
      if (at == std::string_view::npos || subject.substr(0, at) == DictSyncServerId()) return {};
      TheRunner().Reload(utils::ParseId(subject.substr(at + 1)));
      return {};
    });
    // A resync names no job, so the whole schedule is read again.
    OnResync([]() -> Error { return TheRunner().ReloadAll(); });
  });
}

// True means that this server performed the run, even if the action failed; false means that it
// was not due, was claimed elsewhere or could not be read or claimed.
bool RunProjectJob(std::uint64_t job_id, std::int64_t due) {
  ProjectAutorun job;
  if (orm::Error e = ReadJob(job_id, job)) {
    if (!e.IsNotFound()) LogError("reading the project job failed:" + e.message(), {{"autorun_id", job_id}});
    return false;
  }
  // The job as it stands now must still be due then: a change that another
  // server has not heard of yet does not run the old schedule.
  std::unique_ptr<CronSchedule> schedule = JobSchedule(job, JobZone());
  const SysSeconds at{seconds(due)};
  // Next looks strictly later, so it is asked from one second before: for due 1000, Next(999) must
  // be 1000. A job since disabled, moved or past its deadline fails this and is dropped.
  if (!schedule || schedule->Next(at - seconds(1)) != at) return false;
  bool won = false;
  // Claimed after the check, so an outdated schedule uses up no claim. The claim stays when the
  // action fails, so this due moment is not tried again.
  if (Error e = ClaimJobRun(JobName(job_id), due, won)) {
    LogError("claiming the project job's run failed:" + e.message(), {{"autorun_id", job_id}});
    return false;
  }
  if (!won) return false;

  // The previous error is written back unchanged, so it stays readable while the job runs.
  WriteRunStatus(job.ID, kJobRunning, job.LastErr);
  std::string shown;
  const utils::Error err = RunJobAction(job, shown);
  // Some errors carry only a translation key, which then serves as the text.
  const std::string err_text = err ? (err.message().empty() ? err.key() : err.message()) : "";

  ProjectAutorunLog log;
  log.ProjectID = job.ProjectID;
  log.AutorunID = job.ID;
  log.AutorunName = std::string(utils::Utf8Prefix(job.Name, 40));
  log.Action = shown;
  log.Status = err ? kJobFailed : kJobSucceeded;
  // Capped for the log row alone: a limit of 300 is logged as 255, while the action was given 300.
  log.Timeout = std::min<std::uint64_t>(job.Timeout, 255);
  log.ErrMsg = std::string(utils::Utf8Prefix(err_text, 128));
  if (orm::Error e = GlobalDB->Insert(log)) LogError("project_autorun_log insert failed:" + e.message(), {{"autorun_id", job.ID}});
  dao::ClearTableCaches({ProjectAutorunLog::kTable});
  // Replaces the running status even if the log row could not be inserted, and stores the error
  // text uncut.
  WriteRunStatus(job.ID, log.Status, err_text);
  if (err) LogError("project job " + std::to_string(job.ID) + " failed:" + err_text, {{"project_id", job.ProjectID}});
  return true;
}

}  // namespace morvane::service
