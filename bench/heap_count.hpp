// Heap bytes counted by this program's own operator new and delete (in
// heap_count.cpp), for a benchmark that measures memory. The operators live
// in a file of their own: inlined into the containers that call them, their
// std::free on memory from operator new reads to GCC as a mismatched pair.

#pragma once

#include <cstdint>

namespace morvane::bench {

// Bytes live on the heap now.
std::int64_t HeapLive();
// The most bytes live since the last ResetHeapPeak().
std::int64_t HeapPeak();
// Starts the peak again from what is live now.
void ResetHeapPeak();

// The peak of live heap bytes during `fn`, above what was live before it.
template <class Fn>
std::int64_t PeakDuring(Fn fn) {
  const std::int64_t base = HeapLive();
  ResetHeapPeak();
  fn();
  return HeapPeak() - base;
}

}  // namespace morvane::bench
