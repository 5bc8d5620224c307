#pragma once

// How the process's allocator keeps the memory that large answers free, and
// when it gives that memory back.

#include <chrono>
#include <functional>
#include <memory>

namespace morvane {

// Keeps blocks of up to 32 MB in the heap and up to 128 MB freed at the top
// of each heap, where glibc's own moving thresholds hand the memory of a large
// answer back to the system after each request, so that the next one faults
// every page of it in again; merges small freed blocks at once instead of
// keeping them in glibc's fast lists; and keeps one heap per core rather than
// eight (see memory.cpp). The first start-up
// stage calls it before anything else; the benchmarks call it at their start
// as well. Without glibc it does nothing.
void KeepFreedMemory();

// Hands the freed memory of every heap back to the system (all of it but
// what the heaps' own bookkeeping needs); returns whether any was. Without
// glibc it does nothing.
bool GiveBackFreedMemory();

// While it lives, a thread of its own watches the process's CPU time and,
// once the process has spent less than 2% of a core over `quiet` after it
// was busy, gives back the freed memory (GiveBackFreedMemory): what a load
// kept for its next requests is returned soon after the load ends, and
// not again until the process has worked again. `before_return`, when given,
// runs on that thread just before each return, to free what the load kept
// elsewhere (idle database connections and their buffers). The serving
// process keeps one while it serves.
class IdleMemoryReturn {
 public:
  explicit IdleMemoryReturn(std::chrono::milliseconds quiet = std::chrono::seconds(5),
                            std::function<void()> before_return = {});
  ~IdleMemoryReturn();
  IdleMemoryReturn(const IdleMemoryReturn&) = delete;
  IdleMemoryReturn& operator=(const IdleMemoryReturn&) = delete;

  // How many times the memory has been given back so far.
  int Returns() const;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace morvane
