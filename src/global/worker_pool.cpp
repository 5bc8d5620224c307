/*
 * Runs background tasks on fixed sets of threads and creates the four global pools at start-up. A
 * task enters the deque under mu_, and Work takes it off under the same mutex but executes it with
 * the mutex released. Tasks handed over before Start wait in the queue. Once Stop has set quit_,
 * nothing clears it, so that pool takes no more tasks and cannot be started again.
 */
#include "global/worker_pool.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "global/paths.hpp"

namespace morvane {

WorkerPool::Created WorkerPool::New(int64_t count) {
  if (count < 1) return {nullptr, TaskError(kErrNoWorkers)};
  return {std::unique_ptr<WorkerPool>(new WorkerPool(count)), {}};
}

// The pools live until the process ends; its end is no stop worth reporting.
WorkerPool::~WorkerPool() { Stop(false); }

void WorkerPool::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ || quit_) return;
  started_ = true;
  StderrLine("starting simple worker pool");
  for (int64_t i = 0; i < num_workers_; ++i) threads_.emplace_back([this, i] { Work(i); });
}

void WorkerPool::Stop(bool report) {
  // The threads are moved out so that the joins happen without mu_. A worker needs mu_ to see
  // quit_, so joining under the lock would deadlock.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (quit_) return;
    quit_ = true;
    report_stop_ = report;
    tasks_.clear();
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

bool WorkerPool::started() const {
  std::lock_guard<std::mutex> lock(mu_);
  return started_;
}

size_t WorkerPool::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

void WorkerPool::AddTaskNonBlocking(std::shared_ptr<Task> task) {
  if (!task) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (quit_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::Work(int64_t number) {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The predicate is tested before the first sleep as well, so a task queued before this
      // worker waited is not missed.
      cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      if (quit_) {
        if (report_stop_) std::fprintf(stderr, "stopping worker %lld with quit channel\n", static_cast<long long>(number));
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    TaskError error;
    // An exception that left the thread function would end the whole process, so each one becomes
    // a TaskError.
    try {
      error = task->Execute();
    } catch (const std::exception& e) {
      error = TaskError(e.what());
    } catch (...) {
      error = TaskError("the task ended with an unknown exception");
    }
    if (error) {
      try {
        task->OnFailure(error);
      } catch (...) {
        // A failing failure handler must not end the worker.
      }
    }
  }
}

void InitWorkerPool(bool test_mode, bool cli_mode) {
  if (cli_mode) {
    GlobalLogger->Info("No need to run worker in command line mode");
    return;
  }
  struct Spec {
    const char* name;
    int64_t size;
    std::unique_ptr<WorkerPool>* pool;
  };
  const Worker& w = GlobalConfig.Worker;
  const Spec created[] = {{"activity", w.Activity, &ActivityPool},
                          {"rule", w.Rule, &RulePool},
                          {"notify", w.Notify, &NotifyPool},
                          {"webhook", w.Webhook, &WebhookPool}};
  // All four pools are made before any starts. With a notify size of 0, activity and rule already
  // exist, but the process exits with no worker running.
  for (const Spec& s : created) {
    WorkerPool::Created made = WorkerPool::New(s.size);
    if (!made.pool) {
      GlobalLogger->Error(std::string("NewWorkerPool ") + s.name + " err: " + made.error.message(), {{"numWorkers", s.size}});
      GlobalLogger->Sync();
      // A process that cannot run its background work has failed to start.
      std::exit(1);
    }
    *s.pool = std::move(made.pool);
  }
  // In test mode the pools accept tasks but run none, so queued tasks stay countable through
  // pending().
  if (test_mode) return;
  ActivityPool->Start();
  NotifyPool->Start();
  RulePool->Start();
  WebhookPool->Start();
}

}  // namespace morvane
