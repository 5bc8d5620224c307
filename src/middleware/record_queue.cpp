#include "middleware/record_queue.hpp"

#include <algorithm>
#include <utility>

#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "utils/mask.hpp"

namespace morvane::middleware {

namespace {

std::size_t TextBytes(const model::MiddleOperationRecord& r) {
  return r.Body.size() + r.Response.size() + r.RequestHeader.size() + r.ResponseHeader.size() + r.Path.size() +
         r.Query.size() + r.Agent.size() + r.ErrorMessage.size();
}

}  // namespace

RecordQueue::RecordQueue(Sink sink, std::size_t capacity, std::size_t batch_records, std::size_t batch_bytes,
                         std::size_t writers)
    : sink_(std::move(sink)),
      capacity_(capacity == 0 ? 1 : capacity),
      batch_records_(batch_records == 0 ? 1 : batch_records),
      batch_bytes_(batch_bytes) {
  for (std::size_t i = 0; i < std::max<std::size_t>(writers, 1); ++i) writers_.emplace_back([this] { Run(); });
}

RecordQueue::~RecordQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  has_work_.notify_all();
  for (std::thread& w : writers_) w.join();
}

void RecordQueue::Push(Record record) {
  // A writer is woken only for a record that finds the queue empty: those
  // that come while it wakes join its batch, and a writer that leaves records
  // behind wakes the next (see Run), so that a burst costs a wake-up per
  // batch rather than one per record.
  bool wake = false;
  {
    std::unique_lock lock(mu_);
    // Behind those who wait already, even when there is room for one more:
    // their room is on its way.
    if (!waiters_.empty() || queue_.size() + reserved_ >= capacity_) {
      const auto since = std::chrono::steady_clock::now();
      Waiter me;
      waiters_.push_back(&me);
      me.cv.wait(lock, [&me] { return me.granted; });
      --reserved_;
      const std::chrono::nanoseconds waited = std::chrono::steady_clock::now() - since;
      ++stats_.waits;
      stats_.waited += waited;
      stats_.longest_wait = std::max(stats_.longest_wait, waited);
    }
    wake = queue_.empty();
    queue_.push_back(std::move(record));
    ++pushed_;
    ++stats_.pushes;
  }
  if (wake) has_work_.notify_one();
}

void RecordQueue::GrantRoom() {
  while (!waiters_.empty() && queue_.size() + reserved_ < capacity_) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->granted = true;
    ++reserved_;
    w->cv.notify_one();
  }
}

void RecordQueue::Flush() {
  std::unique_lock lock(mu_);
  const std::uint64_t target = pushed_;
  // Every record numbered below the target has left the queue, and no batch
  // that holds one is still being written (batches that began earlier hold
  // the lower numbers).
  written_.wait(lock, [this, target] { return taken_ >= target && (writing_.empty() || *writing_.begin() >= target); });
}

RecordQueue::Stats RecordQueue::TakeStats() {
  std::lock_guard lock(mu_);
  return std::exchange(stats_, Stats{});
}

void RecordQueue::Run() {
  std::vector<Record> batch;
  for (;;) {
    std::multiset<std::uint64_t>::iterator mine;
    bool more = false;
    {
      std::unique_lock lock(mu_);
      has_work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything is written
      mine = writing_.insert(taken_);
      std::size_t bytes = 0;
      while (!queue_.empty() && batch.size() < batch_records_) {
        std::size_t next = TextBytes(queue_.front());
        if (!batch.empty() && bytes + next > batch_bytes_) break;
        bytes += next;
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
        ++taken_;
      }
      more = !queue_.empty();
      GrantRoom();
    }
    // What is left is another writer's batch, written at the same time.
    if (more) has_work_.notify_one();
    const auto since = std::chrono::steady_clock::now();
    if (orm::Error err = sink_(batch); err && GlobalLogger) {
      GlobalLogger->Error("create operation record error:", {{"err", err.message()}});
    }
    const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - since;
    {
      std::lock_guard lock(mu_);
      writing_.erase(mine);
      ++stats_.batches;
      stats_.batched += batch.size();
      stats_.largest_batch = std::max(stats_.largest_batch, batch.size());
      stats_.writing += took;
      stats_.longest_write = std::max(stats_.longest_write, took);
    }
    written_.notify_all();
    batch.clear();
  }
}

namespace {

// At most this many records wait; a record is at most about 25 KB (its body
// and answer are cut at 10 KB each), so the queue holds a few MB at most.
constexpr std::size_t kQueueCapacity = 512;
// When the records come faster than the database stores them, the queue
// fills and a request waits until a writer takes the next batch, which it
// does once it has stored its last one: small batches make room often, so
// that each such wait is short (with batches of 128 records of about 9 KB a
// wait lasted as long as one whole insert, tens of ms). Past a dozen records
// a larger batch hardly stores them faster. A small batch also keeps the
// writers' statements, and so their connections' buffers, small.
constexpr std::size_t kBatchRecords = 16;
constexpr std::size_t kBatchBytes = 256 * 1024;
// An insert of records (their answers of up to 10 KB each) keeps one thread
// of the database busy; a single writer bounds every server's requests to
// what one such thread stores. Under 32 connections reading issues, four
// writers stored about 3,500 records/s here and eight about 4,500.
constexpr std::size_t kWriters = 8;

// Inserts the records one by one; the last refusal is returned, each logged.
orm::Error InsertEach(std::vector<model::MiddleOperationRecord>& batch) {
  orm::Error last;
  for (model::MiddleOperationRecord& record : batch) {
    if (orm::Error err = GlobalDB->Insert(record)) {
      if (GlobalLogger && last) GlobalLogger->Error("create operation record error:", {{"err", last.message()}});
      last = std::move(err);
    }
  }
  return last;
}

RecordQueue& ProcessQueue() {
  // Never destroyed: the writer may still be needed by requests finishing
  // while the process exits; FlushOperationRecords writes what is left.
  static RecordQueue* queue = new RecordQueue(
      [](std::vector<model::MiddleOperationRecord>& batch) -> orm::Error {
        if (!GlobalDB) return {};
        // The answers' secrets are masked here rather than on the request's
        // way out: scanning a whole answer is the largest part of what a
        // record costs the server, and the request does not wait for it.
        for (model::MiddleOperationRecord& record : batch) record.Response = utils::MaskBody(record.Response);
        orm::Error err = GlobalDB->Insert(batch);
        if (!err || batch.size() < 2) return err;
        // The statement stored none of them: a record that the database
        // refuses must not take the others of its batch with it.
        return InsertEach(batch);
      },
      kQueueCapacity, kBatchRecords, kBatchBytes, kWriters);
  return *queue;
}

}  // namespace

void QueueOperationRecord(model::MiddleOperationRecord record) { ProcessQueue().Push(std::move(record)); }

void FlushOperationRecords() { ProcessQueue().Flush(); }

RecordQueue::Stats TakeOperationRecordStats() { return ProcessQueue().TakeStats(); }

}  // namespace morvane::middleware
