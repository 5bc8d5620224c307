#pragma once

// Pools of worker threads that run queued tasks in the background, one pool per
// family of event handlers.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morvane {

// The failure of a task (or of making a pool): empty on success, else its text.
class TaskError {
 public:
  TaskError() = default;
  explicit TaskError(std::string message) : failed_(true), message_(std::move(message)) {}
  explicit operator bool() const { return failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

// A unit of background work. Execute returns success or a failure; a returned
// failure, or an exception thrown by Execute, is handed to OnFailure.
class Task {
 public:
  virtual ~Task() = default;
  virtual TaskError Execute() = 0;
  virtual void OnFailure(const TaskError& error) = 0;
};

inline constexpr const char* kErrNoWorkers = "attempting to create worker pool with less than 1 worker";

// A fixed number of workers serving one first-in first-out queue. Handing a
// task over never blocks: tasks wait in the queue until a worker is free, so
// the caller never waits and no thread is spent per waiting task.
class WorkerPool {
 public:
  struct Created {
    std::unique_ptr<WorkerPool> pool;
    TaskError error;
  };
  // A count below 1 gives no pool and kErrNoWorkers.
  static Created New(int64_t count);

  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The first call starts the workers; later calls do nothing.
  void Start();
  // Raises the stop signal: workers end after their current task (each says so
  // on standard error when report is set); tasks still queued are dropped.
  // Waits for the workers. Later calls do nothing.
  void Stop(bool report = true);

  void AddTaskNonBlocking(std::shared_ptr<Task> task);
  // Kept for callers that name it; it does not block either.
  void AddTask(std::shared_ptr<Task> task) { AddTaskNonBlocking(std::move(task)); }

  int64_t workers() const { return num_workers_; }
  bool started() const;
  // Tasks waiting for a worker.
  size_t pending() const;

 private:
  explicit WorkerPool(int64_t count) : num_workers_(count) {}
  void Work(int64_t number);

  int64_t num_workers_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Task>> tasks_;
  bool started_ = false;
  bool quit_ = false;
  bool report_stop_ = true;
  std::vector<std::thread> threads_;
};

inline std::unique_ptr<WorkerPool> ActivityPool;
inline std::unique_ptr<WorkerPool> RulePool;
inline std::unique_ptr<WorkerPool> NotifyPool;
inline std::unique_ptr<WorkerPool> WebhookPool;

// Makes the four pools from GlobalConfig.Worker and starts them, except in test
// mode; makes none in command-line mode. A size below 1 ends the process with
// status 0 after an error entry.
void InitWorkerPool(bool test_mode, bool cli_mode);

}  // namespace morvane
