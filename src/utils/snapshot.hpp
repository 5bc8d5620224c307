#pragma once

// A value that many threads read and that is replaced now and then as a
// whole: readers take the current immutable snapshot and read it without any
// lock; a writer swaps in a new one. The lock is held only to copy or replace
// the pointer, so a reader never sees a value change under its feet and never
// waits for a writer's work.

#include <memory>
#include <mutex>

namespace morvane::utils {

template <class T>
class Snapshot {
 public:
  Snapshot() : value_(std::make_shared<const T>()) {}

  std::shared_ptr<const T> load() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }
  void store(std::shared_ptr<const T> next) {
    std::lock_guard<std::mutex> lock(mu_);
    value_.swap(next);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> value_;
};

}  // namespace morvane::utils
