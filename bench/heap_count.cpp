/*
 * Replaces the global operator new and delete with malloc and free, adding each block to a live
 * total that threads share and raising a peak from it.
 */
#include "heap_count.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void Count(void* p) {
  if (!p) return;
  // The usable size, not the requested one, is counted, because Uncount can read the same figure
  // back from the pointer alone.
  const std::int64_t now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                           static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load();
  // A failed exchange reloads `peak`, so the loop ends once another thread has stored a peak at
  // least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void Uncount(void* p) {
  if (p) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}

}  // namespace

namespace morvane::bench {

std::int64_t HeapLive() { return g_live.load(); }
std::int64_t HeapPeak() { return g_peak.load(); }
void ResetHeapPeak() { g_peak.store(g_live.load()); }

}  // namespace morvane::bench

void* operator new(std::size_t n) {
  // malloc(0) may return null, which would be mistaken for exhaustion here.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  Count(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  // Must precede the free: the block's size cannot be read afterwards.
  Uncount(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
