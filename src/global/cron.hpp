#pragma once

// A cron scheduler of our own: six-field expressions (seconds first), the "@"
// descriptors, and one time zone for every job.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace date {
class time_zone;
}

namespace morvane {

using SysSeconds = std::chrono::sys_seconds;

// When a schedule fires next, strictly after a given time.
class CronSchedule {
 public:
  virtual ~CronSchedule() = default;
  // Empty when the schedule never fires again (within five years).
  virtual std::optional<SysSeconds> Next(SysSeconds after) const = 0;
};

// Parses "sec min hour day-of-month month day-of-week" (each field "*", "?",
// numbers, names, ranges "a-b", steps "/n" and lists "a,b"), or one of
// "@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight",
// "@hourly" and "@every <duration>" (for example "@every 1h30m"). Times are
// matched in zone; null means universal time. Throws std::invalid_argument with
// the reason for an expression it does not accept.
std::unique_ptr<CronSchedule> ParseCron(const std::string& expr_text, const date::time_zone* zone);

// Looks a zone up by name in the system's time-zone database; "" and "UTC"
// give universal time (null), "Local" the machine's zone. Throws
// std::runtime_error for an unknown name.
const date::time_zone* LoadZone(const std::string& name);

class Cron {
 public:
  using Job = std::function<void()>;
  // A job told the moment it was due (not the later moment it started).
  using TimedJob = std::function<void(SysSeconds due)>;
  using Clock = std::function<SysSeconds()>;

  explicit Cron(const date::time_zone* zone, Clock clock = {});
  ~Cron();
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Adds a job and returns its identifier; throws std::invalid_argument for an
  // expression that does not parse.
  int AddFunc(const std::string& expr_text, Job job);
  // Adds a job on a schedule of the caller's own (one moment, a cron
  // expression with a deadline, ...) and returns its identifier.
  int AddSchedule(std::unique_ptr<CronSchedule> schedule, TimedJob job);
  // Removes a job: it fires no more (a run that has started goes on). False
  // for an unknown identifier.
  bool Remove(int id);
  // Runs the scheduler on a thread of its own; each firing runs the job on a
  // thread of its own. Later calls do nothing.
  void Start();
  // Ends the scheduler thread and waits for running jobs.
  void Stop();

  const date::time_zone* zone() const { return zone_; }
  // The next firing time of a job, empty for an unknown identifier.
  std::optional<SysSeconds> NextOf(int id) const;

 private:
  struct Entry {
    int id;
    std::unique_ptr<CronSchedule> schedule;
    TimedJob job;
    std::optional<SysSeconds> next;
  };
  SysSeconds Now() const;
  void Run();

  const date::time_zone* zone_;
  Clock clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
  int next_id_ = 1;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
  int active_jobs_ = 0;
};

// The process-wide scheduler; absent when its zone cannot be loaded.
inline std::unique_ptr<Cron> GlobalCron;

// Makes GlobalCron in the zone named by the setting "date_timezone"
// ("Asia/Shanghai" without the setting); zone_setting is that setting's value
// when the settings table has one. The scheduler is not started.
void InitCron(const std::optional<std::string>& zone_setting);

// Writes "CRON: ", the local date and time and the text to standard error.
void CronLog(const std::string& text);

}  // namespace morvane
