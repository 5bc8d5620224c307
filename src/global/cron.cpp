/*
 * Turns schedule text into firing times and runs jobs at those times on background threads.
 * ParseCron reduces each of six fields to a 64-bit mask, and SpecSchedule::Next walks local
 * calendar time through those masks to find the next moment. Cron stores the next moment of each
 * entry; Run sleeps until the soonest one, starts a detached thread for each due job and asks the
 * schedule again. The entries, the flags and the count of running jobs are shared between threads
 * under mu_, and cv_ announces changes to them. InitCron only creates the global scheduler, so
 * Start must follow before a job fires.
 */
#include "global/cron.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "global/logger.hpp"
#include "global/paths.hpp"

namespace morvane {
namespace {

using std::chrono::seconds;
using LocalSeconds = date::local_seconds;

// The inclusive range of values a field accepts, with optional names for them.
struct Bounds {
  int min;
  int max;
  const char* const* names;  // names of min, min+1, ... or null
};

constexpr const char* kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// Marks a field part written as a bare "*" or "?". Field values end at 59, so bit 63 cannot
// collide with one.
constexpr uint64_t kStar = uint64_t{1} << 63;

// Keeps empty parts, so the result has at least one element. "1,,2" gives an empty middle part,
// which ParseValue then refuses.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// Tries the names without regard to case, then plain digits: "Feb" in the month field gives 1 + 1
// = 2. The value is not checked against the bounds here; ParseRange does that.
int ParseValue(const std::string& text, const Bounds& b, const std::string& expr) {
  if (b.names != nullptr) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int count = b.max - b.min + 1;
    // The day field runs from 0 to 7, which would count eight names, but the table holds seven;
    // without this the loop would read past its end.
    if (b.names == kDayNames) count = 7;
    for (int i = 0; i < count; ++i)
      if (lower == b.names[i]) return b.min + i;
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    throw std::invalid_argument("failed to parse int from " + text + ": " + expr);
  // Six digits always fit an int, so std::stoi cannot overflow.
  if (text.size() > 6) throw std::invalid_argument("value out of range: " + expr);
  return std::stoi(text);
}

// One comma-separated part: "*", "?", "n", "a-b", each optionally "/step".
uint64_t ParseRange(const std::string& expr, const Bounds& b) {
  std::vector<std::string> range_step = Split(expr, '/');
  if (range_step.size() > 2) throw std::invalid_argument("too many slashes: " + expr);
  std::vector<std::string> low_high = Split(range_step[0], '-');
  if (low_high.size() > 2) throw std::invalid_argument("too many hyphens: " + expr);
  int start, end;
  uint64_t extra = 0;
  if (low_high[0] == "*" || low_high[0] == "?") {
    if (low_high.size() != 1) throw std::invalid_argument("a range cannot start with *: " + expr);
    start = b.min;
    end = b.max;
    if (range_step.size() == 1) extra = kStar;
  } else {
    start = ParseValue(low_high[0], b, expr);
    end = low_high.size() == 2 ? ParseValue(low_high[1], b, expr) : start;
    // A single number with a step runs to the field's maximum: "5/15" in minutes gives 5, 20, 35
    // and 50.
    if (low_high.size() == 1 && range_step.size() == 2) end = b.max;
  }
  int step = 1;
  if (range_step.size() == 2) {
    // The empty bounds carry no names, so a step must be written in digits.
    step = ParseValue(range_step[1], Bounds{0, 0, nullptr}, expr);
    if (step <= 0) throw std::invalid_argument("step of range should be a positive number: " + expr);
  }
  // These three checks together keep each value within the field, which also keeps the shift below
  // within 0 to 59.
  if (start < b.min) throw std::invalid_argument("beginning of range (" + std::to_string(start) + ") below minimum (" + std::to_string(b.min) + "): " + expr);
  if (end > b.max) throw std::invalid_argument("end of range (" + std::to_string(end) + ") above maximum (" + std::to_string(b.max) + "): " + expr);
  if (start > end) throw std::invalid_argument("beginning of range (" + std::to_string(start) + ") beyond end of range (" + std::to_string(end) + "): " + expr);
  uint64_t bits = extra;
  for (int v = start; v <= end; v += step) bits |= uint64_t{1} << v;
  return bits;
}

uint64_t ParseField(const std::string& field, const Bounds& b) {
  uint64_t bits = 0;
  for (const std::string& part : Split(field, ',')) bits |= ParseRange(part, b);
  return bits;
}

bool Has(uint64_t bits, int v) { return (bits >> v) & 1; }

// A schedule held as one bit mask per field, bit v being set when value v matches. A null zone
// means universal time.
class SpecSchedule : public CronSchedule {
 public:
  uint64_t second = 0, minute = 0, hour = 0, dom = 0, month = 0, dow = 0;
  const date::time_zone* zone = nullptr;

  // Tries matching local times in ascending order and keeps the earliest real moment after the
  // given one. An expression that parses but names no real date, such as 30 February, ends the day
  // loop with an empty result.
  std::optional<SysSeconds> Next(SysSeconds after) const override {
    LocalSeconds local_after = ToLocal(after);
    // When the clocks are about to be put back, local times already passed
    // happen again: start the search a few hours early then.
    constexpr auto kMargin = std::chrono::hours(3);
    LocalSeconds from = local_after;
    // The test is true before a change in either direction. The extra candidates do no harm, since
    // moments not later than the given one are dropped below.
    if (zone != nullptr && zone->get_info(after).end - after <= kMargin) from -= kMargin;
    date::local_days day = date::floor<date::days>(from);
    date::local_days last_day = day + date::days(366 * 5);
    std::optional<SysSeconds> best;
    LocalSeconds best_local{};
    for (; day <= last_day; day += date::days(1)) {
      if (best && LocalSeconds(day) > best_local + kMargin) break;
      if (!DayMatches(day)) continue;
      for (int h = 0; h < 24; ++h) {
        if (!Has(hour, h)) continue;
        for (int m = 0; m < 60; ++m) {
          if (!Has(minute, m)) continue;
          for (int s = 0; s < 60; ++s) {
            if (!Has(second, s)) continue;
            LocalSeconds candidate = day + std::chrono::hours(h) + std::chrono::minutes(m) + seconds(s);
            if (candidate < from) continue;
            // The first hit need not be the earliest moment. If 03:00 goes back to 02:00 and it is
            // 02:40 for the first time, 02:30 matches only in its second pass, while 02:50 still
            // comes in the first. So the search goes on for the margin beyond the best local time
            // before it returns.
            if (best && candidate > best_local + kMargin) return best;
            for (SysSeconds sys : ToSys(candidate)) {
              if (sys > after && (!best || sys < *best)) {
                best = sys;
                best_local = candidate;
              }
            }
          }
        }
      }
    }
    return best;
  }

 private:
  LocalSeconds ToLocal(SysSeconds t) const {
    if (zone == nullptr) return LocalSeconds(t.time_since_epoch());
    return zone->to_local(t);
  }

  // The moments at which the clocks of the zone show the local time: none in a
  // gap, two when the clocks are put back.
  std::vector<SysSeconds> ToSys(LocalSeconds local) const {
    if (zone == nullptr) return {SysSeconds(local.time_since_epoch())};
    date::local_info info = zone->get_info(local);
    switch (info.result) {
      case date::local_info::unique:
        // The offset is local minus universal time, so it is subtracted: 09:00 at +8 hours is
        // 01:00 universal time.
        return {SysSeconds(local.time_since_epoch() - info.first.offset)};
      case date::local_info::ambiguous:
        return {SysSeconds(local.time_since_epoch() - info.first.offset),
                SysSeconds(local.time_since_epoch() - info.second.offset)};
      // A local time skipped by the clocks has no moment, so a job set for 02:30 does not fire on
      // a day when 02:00 jumps to 03:00.
      default:
        return {};
    }
  }

  bool DayMatches(date::local_days day) const {
    date::year_month_day ymd(day);
    if (!Has(month, static_cast<int>(static_cast<unsigned>(ymd.month())))) return false;
    bool dom_match = Has(dom, static_cast<int>(static_cast<unsigned>(ymd.day())));
    bool dow_match = Has(dow, static_cast<int>(date::weekday(day).c_encoding()));
    // With a star in either day field both must match, so "13 * *" means the 13th only. Without
    // one, either is enough: "13 * 5" fires on each 13th and also on each Friday.
    if ((dom & kStar) || (dow & kStar)) return dom_match && dow_match;
    return dom_match || dow_match;
  }
};

// Counts its delay from the time it is given, not from fixed points on the clock.
class EverySchedule : public CronSchedule {
 public:
  explicit EverySchedule(seconds d) : delay(d) {}
  std::optional<SysSeconds> Next(SysSeconds after) const override { return after + delay; }
  seconds delay;
};

// Durations written as numbers with units, for example "1h30m", "90s", "1.5h".
seconds ParseDuration(const std::string& text) {
  if (text.empty()) throw std::invalid_argument("failed to parse duration: empty");
  double total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    if (start == i) throw std::invalid_argument("failed to parse duration " + text);
    double value = std::stod(text.substr(start, i - start));
    size_t unit_start = i;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.') ++i;
    std::string unit = text.substr(unit_start, i - unit_start);
    double scale;
    if (unit == "h") scale = 3600;
    else if (unit == "m") scale = 60;
    else if (unit == "s") scale = 1;
    else if (unit == "ms") scale = 1e-3;
    else if (unit == "us" || unit == "µs") scale = 1e-6;
    else if (unit == "ns") scale = 1e-9;
    else throw std::invalid_argument("failed to parse duration " + text + ": unknown unit \"" + unit + "\"");
    total += value * scale;
  }
  // Whole seconds, and at least one.
  auto whole = static_cast<long long>(total);
  // The fraction is dropped, so "2.9s" gives 2. The minimum of one keeps "500ms" from becoming a
  // zero delay, with which Next would not move forward.
  return seconds(std::max<long long>(whole, 1));
}

}  // namespace

std::unique_ptr<CronSchedule> ParseCron(const std::string& input, const date::time_zone* zone) {
  std::string expr_text = input;
  while (!expr_text.empty() && std::isspace(static_cast<unsigned char>(expr_text.back()))) expr_text.pop_back();
  while (!expr_text.empty() && std::isspace(static_cast<unsigned char>(expr_text.front()))) expr_text.erase(expr_text.begin());
  if (expr_text.empty()) throw std::invalid_argument("empty expression");
  if (expr_text[0] == '@') {
    const std::string every = "@every ";
    if (expr_text.rfind(every, 0) == 0) return std::make_unique<EverySchedule>(ParseDuration(expr_text.substr(every.size())));
    static const std::pair<const char*, const char*> kDescriptors[] = {
        {"@yearly", "0 0 0 1 1 *"}, {"@annually", "0 0 0 1 1 *"}, {"@monthly", "0 0 0 1 * *"},
        {"@weekly", "0 0 0 * * 0"}, {"@daily", "0 0 0 * * *"},    {"@midnight", "0 0 0 * * *"},
        {"@hourly", "0 0 * * * *"}};
    for (const auto& [name, expansion] : kDescriptors)
      if (expr_text == name) return ParseCron(expansion, zone);
    throw std::invalid_argument("unrecognized descriptor: " + expr_text);
  }
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < expr_text.size()) {
    while (i < expr_text.size() && std::isspace(static_cast<unsigned char>(expr_text[i]))) ++i;
    size_t start = i;
    while (i < expr_text.size() && !std::isspace(static_cast<unsigned char>(expr_text[i]))) ++i;
    if (i > start) fields.push_back(expr_text.substr(start, i - start));
  }
  if (fields.size() != 6)
    throw std::invalid_argument("expected exactly 6 fields, found " + std::to_string(fields.size()) + ": " + expr_text);
  auto s = std::make_unique<SpecSchedule>();
  s->second = ParseField(fields[0], {0, 59, nullptr});
  s->minute = ParseField(fields[1], {0, 59, nullptr});
  s->hour = ParseField(fields[2], {0, 23, nullptr});
  s->dom = ParseField(fields[3], {1, 31, nullptr});
  s->month = ParseField(fields[4], {1, 12, kMonthNames});
  s->dow = ParseField(fields[5], {0, 7, kDayNames});
  // 7 is Sunday as well.
  if (Has(s->dow, 7)) s->dow = (s->dow & ~(uint64_t{1} << 7)) | 1;
  s->zone = zone;
  return s;
}

const date::time_zone* LoadZone(const std::string& name) {
  if (name.empty() || name == "UTC") return nullptr;
  try {
    if (name == "Local") return date::current_zone();
    return date::locate_zone(name);
  } catch (const std::exception& e) {
    throw std::runtime_error("unknown time zone " + name);
  }
}

// Joins the whole line before writing it, since job threads call this without holding the lock.
void CronLog(const std::string& text) { std::cerr << "CRON: " + LocalDateTime() + " " + text + "\n" << std::flush; }

Cron::Cron(const date::time_zone* zone, Clock clock) : zone_(zone), clock_(std::move(clock)) {}

// Job threads use this object's mutex and counter, so it must not go away before Stop has waited
// for them.
Cron::~Cron() { Stop(); }

SysSeconds Cron::Now() const {
  if (clock_) return clock_();
  return std::chrono::time_point_cast<seconds>(std::chrono::system_clock::now());
}

// The expression is parsed before anything is added, so a bad one leaves the entries unchanged.
// The wrapper drops the due time, which a plain Job does not take.
int Cron::AddFunc(const std::string& expr_text, Job job) {
  return AddSchedule(ParseCron(expr_text, zone_), [job = std::move(job)](SysSeconds) { job(); });
}

// Works before or after Start. An entry whose time passes before Start fires once as soon as the
// scheduler runs. The schedule's Next is called with mu_ held, so it must not call back into this
// Cron.
int Cron::AddSchedule(std::unique_ptr<CronSchedule> schedule, TimedJob job) {
  std::lock_guard<std::mutex> lock(mu_);
  int id = next_id_++;
  std::optional<SysSeconds> next = schedule->Next(Now());
  entries_.push_back(Entry{id, std::move(schedule), std::move(job), next});
  CronLog("added, entry=" + std::to_string(id) + ", next=" + (next ? date::format("%F %T", *next) + " UTC" : "never"));
  // Run may be asleep until a later firing, or without limit when nothing is due, so it must look
  // at the entries again.
  cv_.notify_all();
  return id;
}

bool Cron::Remove(int id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  CronLog("removed, entry=" + std::to_string(id));
  cv_.notify_all();
  return true;
}

// Also empty for a known entry whose schedule has no further firing.
std::optional<SysSeconds> Cron::NextOf(int id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry& e : entries_)
    if (e.id == id) return e.next;
  return std::nullopt;
}

void Cron::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return;
  running_ = true;
  // Cleared so that the scheduler can be started again after Stop; the entries are still there.
  stop_ = false;
  CronLog("start");
  thread_ = std::thread([this] { Run(); });
}

// Must not be called from a job: that run is itself counted in active_jobs_, so the wait would not
// end.
void Cron::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    stop_ = true;
  }
  cv_.notify_all();
  // The lock is released by now, because Run needs it to wake and see stop_. Joining first also
  // means that no new job can start while the running ones are awaited.
  if (thread_.joinable()) thread_.join();
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return active_jobs_ == 0; });
  running_ = false;
}

// Holds mu_ except while waiting, so entries cannot be added or removed during a pass over them.
// Each wake-up starts the loop afresh, which makes early or needless wake-ups harmless.
void Cron::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    std::optional<SysSeconds> soonest;
    for (const Entry& e : entries_)
      if (e.next && (!soonest || *e.next < *soonest)) soonest = e.next;
    if (!soonest) {
      cv_.wait(lock);
      continue;
    }
    SysSeconds now = Now();
    if (*soonest > now) {
      // Wake at the next firing, a new job or the stop signal.
      cv_.wait_for(lock, *soonest - now);
      continue;
    }
    for (Entry& e : entries_) {
      if (!e.next || *e.next > now) continue;
      // Counted before the thread exists and under the lock, so Stop cannot see zero while a job
      // is about to start.
      ++active_jobs_;
      // The job and its due time are copied, so Remove may erase the entry during the run. Runs of
      // one job can overlap when it lasts longer than its interval.
      std::thread([this, job = e.job, due = *e.next] {
        // Whatever a job throws ends that run only, never the process.
        try {
          job(due);
        } catch (const std::exception& ex) {
          CronLog(std::string("job failed: ") + ex.what());
        } catch (...) {
          CronLog("job failed: unknown failure");
        }
        // The count drops and the signal goes out under the lock, so Stop cannot return, and the
        // object cannot be destroyed, before notify_all has finished.
        std::lock_guard<std::mutex> done(mu_);
        --active_jobs_;
        cv_.notify_all();
      }).detach();
      // Counted from now rather than from the due time, so missed firings are not made up. A job
      // set for every second that was due at 10:00:00 and is seen at 10:00:05 runs once and is
      // next due at 10:00:06.
      e.next = e.schedule->Next(now);
      CronLog("run, entry=" + std::to_string(e.id) +
              ", next=" + (e.next ? date::format("%F %T", *e.next) + " UTC" : "never"));
    }
  }
}

// The default zone applies only when the setting is absent; a setting that is present but empty
// gives universal time. GlobalLogger must exist already, as a failure is reported through it.
void InitCron(const std::optional<std::string>& zone_setting) {
  std::string name = zone_setting.value_or("Asia/Shanghai");
  const date::time_zone* zone = nullptr;
  try {
    zone = LoadZone(name);
  } catch (const std::exception& e) {
    GlobalLogger->Error(std::string("InitCron load timezone error:") + e.what());
    return;
  }
  GlobalCron = std::make_unique<Cron>(zone);
  std::cout << "global CronObj start" << std::endl;
}

}  // namespace morvane
