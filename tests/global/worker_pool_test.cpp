/*
 * Exercises the worker pool with tasks made from lambdas, covering failures, queueing, an
 * unstarted pool and the set-up of the four global pools. Tasks report progress through a Signal,
 * so tests wait on events instead of sleeping. Several tests use a single worker on purpose,
 * because it makes the order of tasks, and so the expected results, fixed. The set-up test resets
 * the global pools between modes and restores the configuration at the end.
 */
#include "global/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <unistd.h>

#include "global/config.hpp"
#include "global/logger.hpp"

using namespace morvane;

namespace {

class FnTask : public Task {
 public:
  using Body = std::function<TaskError()>;
  FnTask(Body body, std::function<void(const TaskError&)> failed = {}) : body_(std::move(body)), failed_(std::move(failed)) {}
  TaskError Execute() override { return body_(); }
  // The failure handler is optional; a task built without one ignores its error.
  void OnFailure(const TaskError& e) override {
    if (failed_) failed_(e);
  }

 private:
  Body body_;
  std::function<void(const TaskError&)> failed_;
};

// A latch the tests wait on with a generous limit, so that a hang fails instead
// of blocking the run.
class Signal {
 public:
  // The count only grows, so a raise that happens before anyone waits is not lost.
  void Raise() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  // Returns false when the count is not reached within 30 seconds; a higher count also satisfies
  // the wait.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace

TEST(WorkerPool, SizeBelowOneIsRefused) {
  for (int64_t n : {0, -3}) {
    WorkerPool::Created made = WorkerPool::New(n);
    EXPECT_FALSE(made.pool);
    EXPECT_EQ(made.error.message(), "attempting to create worker pool with less than 1 worker");
  }
  WorkerPool::Created made = WorkerPool::New(2);
  ASSERT_TRUE(made.pool);
  EXPECT_EQ(made.pool->workers(), 2);
}

TEST(WorkerPool, FailuresReachOnFailureOnceAndTheWorkerGoesOn) {
  auto pool = WorkerPool::New(1).pool;
  pool->Start();
  // A second start must not add a worker: with two, the order of the recorded failures would no
  // longer be fixed.
  pool->Start();
  Signal done;
  std::vector<std::string> failures;
  std::mutex mu;
  auto record = [&](const TaskError& e) {
    std::lock_guard<std::mutex> lock(mu);
    failures.push_back(e.message());
  };
  pool->AddTaskNonBlocking(std::make_shared<FnTask>([&]() -> TaskError { done.Raise(); return TaskError("returned"); }, record));
  pool->AddTaskNonBlocking(std::make_shared<FnTask>([&]() -> TaskError { done.Raise(); throw std::runtime_error("thrown"); }, record));
  pool->AddTask(std::make_shared<FnTask>([&]() -> TaskError { done.Raise(); return {}; }, record));
  // The single worker raises the third signal only once it has reached the third task, by which
  // time both earlier failures have been handled.
  ASSERT_TRUE(done.WaitFor(3));
  pool->Stop();
  EXPECT_EQ(failures, (std::vector<std::string>{"returned", "thrown"}));
}

TEST(WorkerPool, HandingOverNeverWaitsForABusyWorker) {
  auto pool = WorkerPool::New(1).pool;
  pool->Start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Signal started, ran;
  pool->AddTaskNonBlocking(std::make_shared<FnTask>([&]() -> TaskError {
    started.Raise();
    released.wait();
    return {};
  }));
  // Waiting until the blocking task runs makes sure it has left the queue, so the pending count
  // below is 50 and not 51.
  ASSERT_TRUE(started.WaitFor(1));
  // The only worker is busy; these return at once and wait in the queue.
  for (int i = 0; i < 50; ++i)
    pool->AddTaskNonBlocking(std::make_shared<FnTask>([&]() -> TaskError { ran.Raise(); return {}; }));
  EXPECT_EQ(ran.count(), 0);
  EXPECT_EQ(pool->pending(), 50u);
  release.set_value();
  EXPECT_TRUE(ran.WaitFor(50));
}

TEST(WorkerPool, AnUnstartedPoolRunsNothing) {
  auto pool = WorkerPool::New(3).pool;
  std::atomic<int> runs{0};
  pool->AddTaskNonBlocking(std::make_shared<FnTask>([&]() -> TaskError { ++runs; return {}; }));
  EXPECT_FALSE(pool->started());
  EXPECT_EQ(pool->pending(), 1u);
  // Stopping a pool that was never started returns and drops the queued task without running it.
  pool->Stop();
  EXPECT_EQ(runs.load(), 0);
}

TEST(WorkerPool, InitWorkerPoolModes) {
  Server saved = GlobalConfig;
  GlobalConfig.Worker = {2, 2, 2, 2};
  InitWorkerPool(/*test_mode=*/true, /*cli_mode=*/false);
  ASSERT_TRUE(ActivityPool && RulePool && NotifyPool && WebhookPool);
  EXPECT_FALSE(ActivityPool->started()) << "test mode leaves the pools unstarted";
  // The pools are global, so they are cleared here; otherwise the check that command line mode
  // creates none would see the ones from test mode.
  ActivityPool.reset(), RulePool.reset(), NotifyPool.reset(), WebhookPool.reset();

  ::testing::internal::CaptureStdout();
  InitWorkerPool(false, /*cli_mode=*/true);
  GlobalLogger->Sync();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("No need to run worker in command line mode"), std::string::npos);
  EXPECT_FALSE(ActivityPool);

  InitWorkerPool(false, false);
  ASSERT_TRUE(WebhookPool);
  EXPECT_TRUE(ActivityPool->started() && RulePool->started() && NotifyPool->started() && WebhookPool->started());
  ActivityPool.reset(), RulePool.reset(), NotifyPool.reset(), WebhookPool.reset();
  GlobalConfig = saved;
}

TEST(WorkerPoolDeathTest, ARuleCountOfZeroEndsTheProcessWithAFailureStatus) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The entry goes to standard output; the child sends it to standard error,
  // where the death test reads it.
  auto init_with_rule_zero = [] {
    // The third number is the rule pool's size, so the first two pools are created before the zero
    // is refused.
    GlobalConfig.Worker = {1, 1, 0, 1};
    // Flushed before the descriptor is redirected, so that earlier buffered output does not end up
    // in the text the death test matches.
    std::fflush(stdout);
    ::dup2(2, 1);
    InitWorkerPool(false, false);
    // Reached only if InitWorkerPool returns; status 7 then fails the test, which expects 1.
    std::exit(7);
  };
  EXPECT_EXIT(init_with_rule_zero(), ::testing::ExitedWithCode(1),
              "NewWorkerPool rule err: attempting to create worker pool with less than 1 worker\t\\{\"numWorkers\":0\\}");
}
