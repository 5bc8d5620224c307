#include "global/memory.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>  // defines __GLIBC__ under glibc
#include <mutex>
#include <utility>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvane {

void KeepFreedMemory() {
#if defined(__GLIBC__)
  // By default glibc maps each block above a threshold of its own and, when
  // such a block is freed, raises the threshold to its size and the trimming
  // bound to twice that. The rows of a large chart (tens of MB of small and
  // large blocks) then end above or below those bounds from one request to
  // the next, and either way are returned to the system and faulted in
  // afresh. Setting the bounds fixes them: 32 MB is the largest mapping
  // threshold glibc takes.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  // Small blocks freed beyond the thread cache wait in glibc's fast lists
  // until a larger free merges them all, walking each again. Destroying the
  // rows of a large answer (tens of thousands of small strings and lists)
  // paid that walk for most of its blocks; without the fast lists each block
  // is merged with its neighbours as it is freed.
  mallopt(M_MXFAST, 0);
  // glibc gives threads up to eight heaps per core; each keeps the free
  // blocks that its threads' answers left, in between blocks still in use,
  // so that after a load of 32 connections (about 55 threads) more than half
  // of the process's memory was free but could not be given back. One heap
  // per core holds what the load needs with far less of it stranded.
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
#endif
}

bool GiveBackFreedMemory() {
#if defined(__GLIBC__)
  // Every heap (arena) of the process, not only the main one: the free
  // blocks inside a heap are given back page by page, as well as its top.
  return malloc_trim(0) == 1;
#else
  return false;
#endif
}

namespace {

// CPU time (user and system) of the process so far.
std::chrono::microseconds ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

struct IdleMemoryReturn::Watch {
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::atomic<int> returns{0};
  std::thread thread;
};

IdleMemoryReturn::IdleMemoryReturn(std::chrono::milliseconds quiet, std::function<void()> before_return)
    : watch_(std::make_unique<Watch>()) {
  Watch* w = watch_.get();
  w->thread = std::thread([w, quiet, before_return = std::move(before_return)] {
    // Idle: less than 2% of a core over the last period. Memory is given
    // back once per stretch of work: after the first idle period that
    // follows a busy one. The trickle of an idle process (this thread, timers)
    // never makes a period busy, so it never adds up to another return.
    const auto idle_cpu = std::chrono::duration_cast<std::chrono::microseconds>(quiet) / 50;
    auto before = ProcessCpu();
    bool worked = false;
    std::unique_lock lock(w->mu);
    while (!w->cv.wait_for(lock, quiet, [w] { return w->stopping; })) {
      const auto now = ProcessCpu();
      if (now - before >= idle_cpu) {
        worked = true;
      } else if (worked) {
        if (before_return) {
          lock.unlock();
          before_return();
          lock.lock();
        }
        GiveBackFreedMemory();
        w->returns.fetch_add(1, std::memory_order_relaxed);
        worked = false;
      }
      // What a return itself took is not work to return memory for.
      before = ProcessCpu();
    }
  });
}

IdleMemoryReturn::~IdleMemoryReturn() {
  {
    std::lock_guard lock(watch_->mu);
    watch_->stopping = true;
  }
  watch_->cv.notify_all();
  watch_->thread.join();
}

int IdleMemoryReturn::Returns() const { return watch_->returns.load(std::memory_order_relaxed); }

}  // namespace morvane
