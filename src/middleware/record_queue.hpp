#pragma once

// Operation records are written off the request path: a request hands its
// record to a bounded queue and goes on; writer threads each take what has
// gathered and insert it in one statement, so that the inserts use several
// connections of the database (and so several of its threads) at once. When
// the queue is full the request waits for room, so that a burst slows
// requests down rather than losing records or growing memory without bound.
// Waiting requests get room in the order they came, so that under a load
// that the writers cannot keep up with each waits about as long as the others.
// A batch holds its records in the order they came; batches written at once
// may end in either order.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "orm/error.hpp"
#include "records/log.hpp"

namespace morvane::middleware {

class RecordQueue {
 public:
  using Record = model::MiddleOperationRecord;
  // Inserts one batch; an error is logged and the batch is not retried.
  using Sink = std::function<orm::Error(std::vector<Record>&)>;

  // `capacity` records wait at most; a batch holds at most `batch_records`
  // records and, past the first, at most `batch_bytes` of their texts;
  // `writers` threads write batches at once.
  RecordQueue(Sink sink, std::size_t capacity, std::size_t batch_records, std::size_t batch_bytes,
              std::size_t writers = 1);
  // Writes what is queued, then stops the writers.
  ~RecordQueue();
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Queues the record, waiting while the queue is full or others wait.
  void Push(Record record);
  // Returns once every record pushed before the call has been handed to the
  // sink.
  void Flush();

  // What the queue saw: how often and how long requests waited for room, and
  // the batches the writers reached and how long the sink took for them.
  struct Stats {
    std::uint64_t pushes = 0;
    std::uint64_t waits = 0;  // pushes that waited for room
    std::chrono::nanoseconds waited{0}, longest_wait{0};
    std::uint64_t batches = 0;
    std::uint64_t batched = 0;  // records in those batches
    std::size_t largest_batch = 0;
    std::chrono::nanoseconds writing{0}, longest_write{0};  // in the sink
  };
  // The figures since the last call, which starts them again.
  Stats TakeStats();

 private:
  // A request waiting for room; granted, a place in the queue is kept for it.
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };
  void Run();
  // Hands the room there is to the waiters in the order they came. Called
  // with mu_ held.
  void GrantRoom();

  Sink sink_;
  const std::size_t capacity_;
  const std::size_t batch_records_;
  const std::size_t batch_bytes_;
  std::mutex mu_;
  std::condition_variable has_work_;
  std::condition_variable written_;
  std::deque<Record> queue_;
  std::deque<Waiter*> waiters_;
  // Places kept for granted waiters that have not pushed yet.
  std::size_t reserved_ = 0;
  // Records are numbered as they come: those before taken_ have left the
  // queue; the batches being written are known by their first number.
  std::uint64_t pushed_ = 0;
  std::uint64_t taken_ = 0;
  std::multiset<std::uint64_t> writing_;
  bool stopping_ = false;
  Stats stats_;
  std::vector<std::thread> writers_;
};

// The process's queue, inserting into the database of GlobalDB: the record
// step pushes to it. The writer starts with the first record. The record's
// Response is the answer as sent (or a text that masking keeps as it is, such
// as the mask itself or "{}"): the writer masks its secrets before storing it.
void QueueOperationRecord(model::MiddleOperationRecord record);
// Waits until the records queued so far are written (a server stopping, tests
// reading the records).
void FlushOperationRecords();
// The process queue's figures since the last call (see RecordQueue::Stats).
RecordQueue::Stats TakeOperationRecordStats();

}  // namespace morvane::middleware
