/*
 * Polls a database table of change notices and passes their subjects to the handlers registered
 * for a topic. Reads overlap in time, and remembered ids keep a notice that was already handled
 * from being handled again. When notices may have been missed, the resync handlers run first. A
 * background thread polls at an interval, and callers can force a read themselves; one mutex
 * serializes these reads. Register handlers before starting the feed, because the first successful
 * read already runs the resyncs.
 */
#include "service/shared/change_feed.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dao/server_table.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"

namespace morvane::service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kPruneEvery{60};

std::int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

// Locks are taken in the order life_mu_, poll_mu_, handlers_mu_. Handlers run with the last two
// held, so they must not register handlers or poll the feed.
class Feed {
 public:
  void On(std::string_view topic, ChangeHandler handler) {
    std::lock_guard lock(handlers_mu_);
    handlers_[std::string(topic)].push_back(std::move(handler));
  }

  void OnResync(ResyncHandler handler) {
    std::lock_guard lock(handlers_mu_);
    resyncs_.push_back(std::move(handler));
  }

  bool Running() const { return running_.load(std::memory_order_acquire); }

  bool Fresh(Clock::time_point now) const {
    const std::int64_t ok = last_ok_.load(std::memory_order_acquire);
    return ok != 0 && now - Clock::time_point(Clock::duration(ok)) <= kFeedMaxLag;
  }

  // A stopped feed counts as current. A running one that lags is read on the caller's thread, and
  // the answer is true only if that leaves it fresh.
  bool Current() {
    if (!Running() || Fresh(Clock::now())) return true;
    return !Poll(true) && Fresh(Clock::now());
  }

  // One read. `catch_up`: a caller that found the feed behind; when another
  // read finished while it waited, that read serves.
  Error Poll(bool catch_up = false) {
    std::unique_lock lock(poll_mu_, std::defer_lock);
    // The wait is bounded, so a caller is not stuck behind a slow read or handler.
    if (!lock.try_lock_for(kFeedMaxLag)) return Error("the change notices are being read for too long");
    // Checked again under the lock, since the read that held it may have brought the feed up to
    // date.
    if (catch_up && Fresh(Clock::now())) return {};
    Error err = PollLocked();
    // Only the change between working and failing is logged, so a long outage does not write an
    // entry per poll.
    if (err && !failing_) {
      failing_ = true;
      if (auto logger = GlobalLogger) logger->Error("reading the change notices failed:" + err.message());
    } else if (!err && failing_) {
      failing_ = false;
      if (auto logger = GlobalLogger) logger->Info("the change notices are read again");
    }
    return err;
  }

  void Start() {
    std::lock_guard life(life_mu_);
    if (Running()) return;
    if (Error err = PrepareChangeNotices(); err && GlobalLogger)
      GlobalLogger->Error("creating the change notice table failed:" + err.message());
    {
      std::lock_guard lock(poll_mu_);
      // A restart knows nothing of what happened while the feed was stopped, so it forgets its
      // position and asks for a full resync.
      need_resync_ = true;
      since_ = 0;
      last_db_now_ = 0;
      seen_.clear();
      last_prune_ = {};
      last_ok_.store(0, std::memory_order_release);
    }
    {
      std::lock_guard lock(stop_mu_);
      stop_ = false;
    }
    running_.store(true, std::memory_order_release);
    // The first read runs before the thread exists, so handlers have normally caught up when Start
    // returns. If it fails, the loop tries again.
    Poll();
    thread_ = std::thread([this] { Loop(); });
  }

  void Stop() {
    std::lock_guard life(life_mu_);
    if (!Running()) return;
    {
      std::lock_guard lock(stop_mu_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    // Joining waits for a running poll to end. Stop must therefore not be called from a handler,
    // which could be running on this very thread.
    if (thread_.joinable()) thread_.join();
    running_.store(false, std::memory_order_release);
  }

 private:
  void Loop() {
    std::unique_lock lock(stop_mu_);
    while (!stop_) {
      // The lock is released during the poll so that Stop can set its flag meanwhile; the flag is
      // then seen by the wait's predicate, even if the notification came too early.
      lock.unlock();
      Poll();
      lock.lock();
      stop_cv_.wait_for(lock, kFeedPollInterval, [this] { return stop_; });
    }
  }

  Error PollLocked() {
    const Clock::time_point started = Clock::now();
    if (!GlobalDB) return Error("no database");
    // Beside the pool's limit: busy request threads never hold the read back.
    orm::Session s = GlobalDB->Unlimited();
    std::int64_t db_now = 0;
    std::vector<dao::ChangeNotice> rows;
    if (orm::Error err = dao::ReadChangeNotices(s, since_, kFeedOverlapSeconds, static_cast<std::int64_t>(kFeedMaxRows),
                                                db_now, rows))
      return Error(err.message());

    // Rows may be gone: more than one read takes, or older than they are kept.
    if (rows.size() >= kFeedMaxRows) need_resync_ = true;
    // Notices older than kFeedKeepSeconds are pruned, so a long gap between reads may have lost
    // some. If they were kept 600 seconds with an overlap of 10, a gap above 580 would ask for a
    // resync.
    if (last_db_now_ != 0 && db_now - last_db_now_ > kFeedKeepSeconds - 2 * kFeedOverlapSeconds) need_resync_ = true;
    {
      std::lock_guard lock(handlers_mu_);
      if (need_resync_) {
        for (const auto& resync : resyncs_)
          if (Error err = resync()) return err;
        // Reached only when the resyncs have all succeeded; after an error the flag stays set and
        // the next read runs them all again.
        need_resync_ = false;
      }
      for (const dao::ChangeNotice& n : rows) {
        if (!seen_.emplace(n.id, n.created_at).second) continue;
        auto it = handlers_.find(n.topic);
        if (it == handlers_.end()) continue;
        for (const auto& handle : it->second) {
          if (Error err = handle(n.subject)) {
            // Forgetting the id lets the next read deliver the notice again. It then goes to all
            // handlers of the topic, including those that had succeeded, so handlers must bear
            // repeated calls.
            seen_.erase(n.id);
            return err;
          }
        }
      }
    }
    // The position moves only after the handlers have succeeded; the early returns above leave it,
    // so the same rows are read again. With database time 1000 and an overlap of 10, the next read
    // starts at 990.
    since_ = db_now - kFeedOverlapSeconds;
    last_db_now_ = db_now;
    // Ids are kept slightly longer than the overlap reaches: for a start of 990, those created at
    // 989 or later stay. Dropping them sooner would let a reread notice run its handlers twice.
    std::erase_if(seen_, [this](const auto& kv) { return kv.second < since_ - 1; });
    // The start of the read is stored and not its end, because a notice written while the read ran
    // may not be in its result.
    last_ok_.store(Ticks(started), std::memory_order_release);

    if (started - last_prune_ >= kPruneEvery) {
      // Set before pruning, so a failed prune waits for the next turn; its error does not make the
      // read fail.
      last_prune_ = started;
      if (orm::Error err = dao::PruneChangeNotices(s, kFeedKeepSeconds); err && GlobalLogger)
        GlobalLogger->Error("pruning the change notices failed:" + err.message());
    }
    return {};
  }

  std::mutex handlers_mu_;
  std::map<std::string, std::vector<ChangeHandler>, std::less<>> handlers_;
  std::vector<ResyncHandler> resyncs_;

  std::timed_mutex poll_mu_;
  // Guarded by poll_mu_.
  bool need_resync_ = true;
  std::int64_t since_ = 0;       // database seconds the next read starts at; 0 before the first
  std::int64_t last_db_now_ = 0;
  std::unordered_map<std::uint64_t, std::int64_t> seen_;  // id to created_at, for the overlap
  Clock::time_point last_prune_{};
  bool failing_ = false;

  // The steady-clock ticks of the start of the last successful read; 0: none.
  std::atomic<std::int64_t> last_ok_{0};
  std::atomic<bool> running_{false};

  std::mutex life_mu_;  // Start and Stop
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread thread_;
};

Feed& TheFeed() {
  static Feed feed;
  return feed;
}

}  // namespace

void OnChange(std::string_view topic, ChangeHandler handler) { TheFeed().On(topic, std::move(handler)); }

void OnResync(ResyncHandler handler) { TheFeed().OnResync(std::move(handler)); }

Error PrepareChangeNotices() {
  if (orm::Error err = dao::PrepareChangeNoticeTable()) return Error(err.message());
  return {};
}

// The notice is written through the caller's session, so inside a transaction it stands or falls
// with the caller's other writes. The table must already exist.
orm::Error PublishChange(orm::Session& session, std::string_view topic, std::string_view subject) {
  return dao::InsertChangeNotice(session, topic, subject);
}

// Creates the table if needed, so it works without a started feed, but GlobalDB must be set.
Error PublishChange(std::string_view topic, std::string_view subject) {
  if (Error err = PrepareChangeNotices()) return err;
  return PublishChange(*GlobalDB, topic, subject);
}

void StartChangeFeed() { TheFeed().Start(); }

void StopChangeFeed() { TheFeed().Stop(); }

bool ChangeFeedRunning() { return TheFeed().Running(); }

bool ChangeFeedCurrent() { return TheFeed().Current(); }

Error PollChangeFeed() { return TheFeed().Poll(); }

}  // namespace morvane::service
