#pragma once

// A value that many threads read and that is replaced now and then as a
// whole: readers take the current immutable snapshot and read it without any
// lock; a writer swaps in a new one. Only the pointer is copied or replaced
// atomically, so a reader never sees a value change under its feet and never
// waits for a writer's work. The atomic shared pointer guards its pointer
// with a lock bit that a reader spins on for the few instructions of a copy,
// where a mutex, taken by every request that reads the value, put the
// threads that met on it to sleep and woke them again (two system calls).

#include <atomic>
#include <memory>

namespace morvane::utils {

template <class T>
class Snapshot {
 public:
  Snapshot() : value_(std::make_shared<const T>()) {}

  std::shared_ptr<const T> load() const { return value_.load(std::memory_order_acquire); }
  // The value replaced is released after the swap, outside the pointer's lock.
  void store(std::shared_ptr<const T> next) { value_.store(std::move(next), std::memory_order_release); }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
};

}  // namespace morvane::utils
