#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "middleware/record_queue.hpp"

namespace morvane::middleware {
namespace {

using Record = RecordQueue::Record;

// A sink that holds the writer at its first batch until opened, and keeps
// what it was given.
struct GatedSink {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  std::vector<std::vector<std::string>> batches;

  RecordQueue::Sink Sink() {
    return [this](std::vector<Record>& batch) -> orm::Error {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [this] { return open; });
      std::vector<std::string> paths;
      for (const Record& r : batch) paths.push_back(r.Path);
      batches.push_back(std::move(paths));
      return {};
    };
  }
  void WaitEntered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return entered; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

Record Named(const std::string& path, std::size_t body = 0) {
  Record r;
  r.Path = path;
  r.Body = std::string(body, 'x');
  return r;
}

TEST(RecordQueue, WritesEveryRecordInOrderInBoundedBatches) {
  GatedSink sink;
  std::vector<std::string> pushed;
  {
    RecordQueue queue(sink.Sink(), 1000, 100, 1 << 20);
    queue.Push(Named("r0"));
    pushed.push_back("r0");
    sink.WaitEntered();  // the writer holds r0; the rest gathers behind it
    for (int i = 1; i < 251; ++i) {
      std::string name = "r";
      name += std::to_string(i);
      queue.Push(Named(name));
      pushed.push_back(name);
    }
    sink.Open();
    queue.Flush();
    std::vector<std::string> written;
    for (const auto& b : sink.batches) {
      EXPECT_LE(b.size(), 100u);
      written.insert(written.end(), b.begin(), b.end());
    }
    EXPECT_EQ(written, pushed);
    EXPECT_EQ(sink.batches.size(), 4u) << "r0, then 100, 100 and 50";
    const RecordQueue::Stats stats = queue.TakeStats();
    EXPECT_EQ(stats.pushes, 251u);
    EXPECT_EQ(stats.waits, 0u);
    EXPECT_EQ(stats.batches, 4u);
    EXPECT_EQ(stats.batched, 251u);
    EXPECT_EQ(stats.largest_batch, 100u);
    EXPECT_GT(stats.longest_write, std::chrono::nanoseconds(0)) << "the first batch was held in the sink";
    const RecordQueue::Stats again = queue.TakeStats();
    EXPECT_EQ(again.pushes, 0u) << "taking the figures starts them again";
    EXPECT_EQ(again.batches, 0u);
  }
}

TEST(RecordQueue, ABatchStopsAtItsByteBoundButTakesOneLargeRecord) {
  GatedSink sink;
  RecordQueue queue(sink.Sink(), 100, 100, 1000);
  queue.Push(Named("first"));
  sink.WaitEntered();
  queue.Push(Named("big", 5000));  // larger than the bound alone: a batch of its own
  queue.Push(Named("a", 600));
  queue.Push(Named("b", 600));  // would pass the bound with a
  sink.Open();
  queue.Flush();
  ASSERT_EQ(sink.batches.size(), 4u);
  EXPECT_EQ(sink.batches[1], std::vector<std::string>{"big"});
  EXPECT_EQ(sink.batches[2], std::vector<std::string>{"a"});
  EXPECT_EQ(sink.batches[3], std::vector<std::string>{"b"});
}

TEST(RecordQueue, AFullQueueMakesThePusherWaitInsteadOfDropping) {
  GatedSink sink;
  RecordQueue queue(sink.Sink(), 3, 10, 1 << 20);
  queue.Push(Named("held"));
  sink.WaitEntered();
  for (int i = 0; i < 3; ++i) queue.Push(Named(std::string("q").append(std::to_string(i))));  // full now
  std::atomic<bool> started{false}, done{false};
  std::thread late([&] {
    started = true;
    queue.Push(Named("late"));
    done = true;
  });
  // The push waits from about the moment its thread starts, which a loaded
  // machine may delay: the 100 ms are counted from there.
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "a push into a full queue returned before there was room";
  sink.Open();
  late.join();
  queue.Flush();
  std::size_t total = 0;
  for (const auto& b : sink.batches) total += b.size();
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(sink.batches.back().back(), "late");
  const RecordQueue::Stats stats = queue.TakeStats();
  EXPECT_EQ(stats.pushes, 5u);
  EXPECT_EQ(stats.waits, 1u) << "only the late push found the queue full";
  EXPECT_GE(stats.longest_wait, std::chrono::milliseconds(90));
  EXPECT_EQ(stats.waited, stats.longest_wait);
}

// Requests waiting for room get it in the order they came, so that none
// waits through many rounds of room while later ones pass it.
TEST(RecordQueue, WaitingPushersGetRoomInTheOrderTheyCame) {
  GatedSink sink;
  RecordQueue queue(sink.Sink(), 1, 1, 1 << 20);
  queue.Push(Named("held"));
  sink.WaitEntered();
  queue.Push(Named("full"));
  std::vector<std::thread> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.emplace_back([&queue, i] { queue.Push(Named("w" + std::to_string(i))); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // waits before the next comes
  }
  sink.Open();
  for (std::thread& t : waiting) t.join();
  queue.Flush();
  std::vector<std::string> written;
  for (const auto& b : sink.batches) written.insert(written.end(), b.begin(), b.end());
  EXPECT_EQ(written, (std::vector<std::string>{"held", "full", "w0", "w1", "w2", "w3"}));
}

// With two writers a later batch is written while an earlier one is held,
// and Flush still waits for the earlier one.
TEST(RecordQueue, WritersWriteAtOnceAndFlushWaitsForEveryEarlierRecord) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false, held = false;
  std::vector<std::string> written;
  RecordQueue queue(
      [&](std::vector<Record>& batch) -> orm::Error {
        std::unique_lock lock(mu);
        if (batch.front().Path == "first") {
          held = true;
          cv.notify_all();
          cv.wait(lock, [&] { return open; });
        }
        for (const Record& r : batch) written.push_back(r.Path);
        cv.notify_all();
        return {};
      },
      100, 10, 1 << 20, 2);
  queue.Push(Named("first"));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return held; }));
  }
  for (int i = 0; i < 5; ++i) queue.Push(Named("later" + std::to_string(i)));
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return written.size() == 5; }))
        << "the second writer did not write while the first was held";
  }
  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    queue.Flush();
    flushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // As many records written as were pushed before the flush, but not those.
  queue.Push(Named("after"));
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return written.size() == 6; }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(flushed) << "Flush returned while an earlier record was still being written";
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  flusher.join();
  std::lock_guard lock(mu);
  ASSERT_EQ(written.size(), 7u);
  EXPECT_EQ(written.back(), "first");
}

// A burst pushed at once wakes one writer; what its batch leaves behind is
// taken by the others while it writes, whatever the order the writers wake in.
TEST(RecordQueue, WhatABatchLeavesIsWrittenByTheOtherWritersMeanwhile) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> written;
  RecordQueue queue(
      [&](std::vector<Record>& batch) -> orm::Error {
        std::unique_lock lock(mu);
        if (batch.front().Path == "a") cv.wait(lock, [&] { return open; });
        for (const Record& r : batch) written.push_back(r.Path);
        cv.notify_all();
        return {};
      },
      100, 2, 1 << 20, 3);
  const std::vector<std::string> paths{"a", "b", "c", "d", "e", "f", "g"};
  for (const std::string& p : paths) queue.Push(Named(p));
  {
    std::unique_lock lock(mu);
    // Everything but the held batch ("a", and "b" when it came in time).
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] {
      return written.size() >= paths.size() - 2 && std::find(written.begin(), written.end(), "g") != written.end();
    })) << "records behind a held batch waited for it";
    open = true;
  }
  cv.notify_all();
  queue.Flush();
  std::lock_guard lock(mu);
  std::vector<std::string> sorted = written;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, paths);
}

TEST(RecordQueue, StoppingWritesWhatIsQueued) {
  std::vector<std::string> written;
  {
    RecordQueue queue(
        [&](std::vector<Record>& batch) -> orm::Error {
          for (const Record& r : batch) written.push_back(r.Path);
          return {};
        },
        100, 7, 1 << 20);
    for (int i = 0; i < 20; ++i) queue.Push(Named(std::to_string(i)));
  }
  EXPECT_EQ(written.size(), 20u);
}

}  // namespace
}  // namespace morvane::middleware
